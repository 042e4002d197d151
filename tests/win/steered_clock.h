// A clock the test steers for a loaded module: the module's imports of
// QueryPerformanceCounter are pointed at a counter of the test's, which either
// stands still or moves a fixed step at every reading. The worker team starts
// its helpers once the work it has timed, done and expected, pays for them:
// with the clock standing still no run is ever worth them, and with a step of
// a few milliseconds every run of more than a few tasks is, whatever the
// machine's speed or load. So a test proves the helpers' life (started,
// joined, nothing left behind) without betting on how fast the machine is.
//
// Only the module's import table is changed (the usual way a host hooks a
// plug-in's imports); the module's code and bytes are its own, and the
// frequency it reads stays the system's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace velune::wintest {

namespace steered_clock_detail {

inline volatile LONGLONG g_ticks = 1;
inline volatile LONGLONG g_step = 0;

inline BOOL WINAPI SteeredCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  count->QuadPart = InterlockedExchangeAdd64(&g_ticks, g_step) + g_step;
  return TRUE;
}

// Points every import of QueryPerformanceCounter in the module (found by name,
// or where the module keeps no names, by its present address from) at to;
// returns the entries changed.
inline int PointImports(HMODULE module, const void* from, void* to) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  int changed = 0;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    const auto* names = d->OriginalFirstThunk != 0
                            ? reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk)
                            : nullptr;
    for (size_t n = 0; slot[n].u1.Function != 0; ++n) {
      bool match = false;
      if (names != nullptr) {
        if (!IMAGE_SNAP_BY_ORDINAL(names[n].u1.Ordinal)) {
          const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[n].u1.AddressOfData);
          match = std::strcmp(reinterpret_cast<const char*>(byName->Name), "QueryPerformanceCounter") == 0;
        }
      } else {
        match = from != nullptr && slot[n].u1.Function == reinterpret_cast<uintptr_t>(from);
      }
      if (!match) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slot[n].u1.Function, sizeof(slot[n].u1.Function), PAGE_READWRITE, &old)) continue;
      slot[n].u1.Function = reinterpret_cast<uintptr_t>(to);
      VirtualProtect(&slot[n].u1.Function, sizeof(slot[n].u1.Function), old, &old);
      ++changed;
    }
  }
  return changed;
}

}  // namespace steered_clock_detail

// Steers the module's clock until GiveBack or the object's end, whichever
// comes first (the module must still be loaded then). steered() is false
// when the module reads no QueryPerformanceCounter (a test relying on the
// clock must then fail).
class SteeredClock {
 public:
  explicit SteeredClock(HMODULE module)
      : module_(module),
        system_(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryPerformanceCounter"))) {
    StandStill();
    steered_ = steered_clock_detail::PointImports(module_, system_, Steered()) > 0;
  }
  ~SteeredClock() { GiveBack(); }
  SteeredClock(const SteeredClock&) = delete;
  SteeredClock& operator=(const SteeredClock&) = delete;

  bool steered() const { return steered_; }
  // The system's clock again; before the module is unloaded.
  void GiveBack() {
    if (steered_ && system_ != nullptr) steered_clock_detail::PointImports(module_, Steered(), system_);
    steered_ = false;
  }
  // Every reading gives the same time: no work ever seems to take any.
  void StandStill() { InterlockedExchange64(&steered_clock_detail::g_step, 0); }
  // Every reading is the last one plus milliseconds.
  void Step(int64_t milliseconds) {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    InterlockedExchange64(&steered_clock_detail::g_step, static_cast<LONGLONG>(f.QuadPart * milliseconds / 1000 + 1));
  }

 private:
  static void* Steered() { return reinterpret_cast<void*>(&steered_clock_detail::SteeredCounter); }

  HMODULE module_;
  void* system_;
  bool steered_ = false;
};

}  // namespace velune::wintest
