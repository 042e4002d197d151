// The process's committed private memory, summed over its address space
// (Wine leaves PrivateUsage of GetProcessMemoryInfo at 0, so it is counted
// here): the soak test's memory figure and the DLL timer's peak.
#pragma once

#include <windows.h>

#include <cstdint>

namespace velune::wintest {

inline uint64_t CommittedPrivateBytes() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

inline double CommittedPrivateMiB() { return static_cast<double>(CommittedPrivateBytes()) / 1048576.0; }

}  // namespace velune::wintest
