// The native build has no host executable to ask: whoever stands in for the
// host (a tool or a test) sets the colour before constructing filters.
#include "framework/filter_base.h"

namespace velune {

namespace {
bool g_hasColor = false;
DrawColor g_color{};
}  // namespace

void SetNativeHostDrawColor(const DrawColor* color) {
  g_hasColor = color != nullptr;
  if (color != nullptr) g_color = *color;
}

bool QueryHostDrawColor(DrawColor* color) {
  if (!g_hasColor) return false;
  *color = g_color;
  return true;
}

}  // namespace velune
