// Asks the host executable for its drawing colour through its export
// PBF_QueryClientInfo (query kind 1, a 4-byte buffer).
#include <windows.h>

#include "framework/filter_base.h"

namespace velune {

namespace {
using QueryClientInfoProc = int32_t(VL_STDCALL*)(int32_t kind, void* buffer);
constexpr int32_t kQueryDrawColor = 1;
}  // namespace

bool QueryHostDrawColor(DrawColor* color) {
  char path[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0) return false;
  // Older systems leave a cut path unterminated.
  path[MAX_PATH - 1] = '\0';
  // The host is loaded already: this only takes one more reference on it.
  HMODULE host = LoadLibraryA(path);
  if (host == nullptr) return false;
  const FARPROC proc = GetProcAddress(host, "PBF_QueryClientInfo");
  if (proc != nullptr) {
    DrawColor answer{};
    reinterpret_cast<QueryClientInfoProc>(reinterpret_cast<void*>(proc))(kQueryDrawColor, answer.bytes);
    *color = answer;
  }
  FreeLibrary(host);
  return proc != nullptr;
}

// The Windows build always asks the host.
void SetNativeHostDrawColor(const DrawColor*) {}

}  // namespace velune
