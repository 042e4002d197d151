/*
 * Runs two filters of a plug-in DLL on tiny test images and packs what it sees into a process exit
 * code. RunRenderChild parses the colours, sets the host colour on either side of loading the DLL,
 * then calls Glows for each filter and probe pair. Nothing is rendered unless the arguments, the
 * load and the export lookup all succeed.
 */
#include "tests/win/child_render.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/host_types.h"
#include "plugin/exports.h"

namespace velune::test {

namespace {


bool ParseColor(const char* text, uint32_t* rgb) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  // Rejects empty text, trailing characters and overflow, which strtoul reports as ULONG_MAX; *rgb
  // is then left untouched.
  if (end == text || *end != '\0' || value > 0xFFFFFFu) return false;
  *rgb = static_cast<uint32_t>(value);
  return true;
}

Pixel32 Opaque(uint32_t rgb) {
  // Lowest byte first: 0x112233 becomes {0x33, 0x22, 0x11, 255}.
  return Pixel32{static_cast<uint8_t>(rgb), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb >> 16), 255};
}

bool Glows(ExecuteFn execute, int32_t filter, uint32_t probe) {
  constexpr int32_t kSide = 9;
  constexpr size_t kCentre = kSide * (kSide / 2) + kSide / 2;
  std::vector<Pixel32> source(kSide * kSide, Pixel32{0, 0, 0, 255});
  // Starts at zero, so a pixel the filter never writes counts as dark.
  std::vector<Pixel32> destination(kSide * kSide, Pixel32{0, 0, 0, 0});
  source[kCentre] = Opaque(probe);
  const FilterRect rect{0, 0, kSide, kSide};
  execute(filter, 0, source.data(), destination.data(), 0, &rect, 0, kSide, 0, nullptr, 0);
  for (size_t i = 0; i < destination.size(); ++i) {
    const Pixel32 p = destination[i];
    // The centre, index 9 * 4 + 4 = 40, holds the probe itself and proves no spread; alpha is
    // ignored.
    if (i != kCentre && (p.r != 0 || p.g != 0 || p.b != 0)) return true;
  }
  return false;
}

}  // namespace

int RunRenderChild(int argc, char** argv, SetHostColorFn setHostColor) {
  uint32_t load = 0, later = 0, probes[2] = {0, 0};
  // The argc test comes first, so argv[3] to argv[6] are read only when they exist.
  if (argc != 7 || !ParseColor(argv[3], &load) || !ParseColor(argv[4], &later) || !ParseColor(argv[5], &probes[0]) ||
      !ParseColor(argv[6], &probes[1])) {
    return kChildFailed;
  }
  setHostColor(load);
  HMODULE plugin = LoadLibraryA(argv[2]);
  if (plugin == nullptr) return kChildFailed + 1;
  setHostColor(later);
  const auto execute =
      ExportAs<ExecuteFn>(GetProcAddress(plugin, "PBF_Execute"));
  if (execute == nullptr) {
    FreeLibrary(plugin);
    return kChildFailed + 2;
  }
  int result = 0;
  for (int32_t filter = 0; filter < 2; ++filter) {
    for (int probe = 0; probe < 2; ++probe) {
      // Filter 1 with probe 0 sets bit 2, value 4; all four bits give 15, well below kChildFailed.
      if (Glows(execute, filter, probes[probe])) result |= 1 << (2 * filter + probe);
    }
  }
  FreeLibrary(plugin);
  return result;
}

}  // namespace velune::test
