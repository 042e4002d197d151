// The records and the callback that cross the boundary between the host paint
// program and the filters. On the 32-bit Windows build every field is 32 bits
// wide and the layout is the host's; the native build keeps the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define VL_STDCALL __attribute__((stdcall))
#else
#define VL_STDCALL
#endif

namespace velune {

// One pixel: blue, green, red, alpha (0 transparent, 255 opaque).
struct Pixel32 {
  uint8_t b;
  uint8_t g;
  uint8_t r;
  uint8_t a;
};
static_assert(sizeof(Pixel32) == 4, "a pixel is four bytes");

inline bool operator==(Pixel32 x, Pixel32 y) {
  return x.b == y.b && x.g == y.g && x.r == y.r && x.a == y.a;
}
inline bool operator!=(Pixel32 x, Pixel32 y) { return !(x == y); }

// The rectangle to process; right and bottom are exclusive.
struct FilterRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// The host's progress callback: position, maximum, the host's own value.
using ProgressProc = int32_t(VL_STDCALL*)(int32_t position, int32_t maximum, uintptr_t userData);

// Filled by PBF_Execute from its arguments 2 to 11. Note the last two fields:
// the host passes the callback before its value, the record keeps them the
// other way round.
struct ExecuteParams {
  uintptr_t hostValue1;
  const Pixel32* source;
  Pixel32* destination;
  uintptr_t hostValue4;
  const FilterRect* rect;
  uintptr_t hostValue6;
  int32_t pitch;
  uintptr_t hostValue8;
  uintptr_t userData;
  ProgressProc progress;
};

// Filled by PBF_Setup from its arguments 2 to 5.
struct SetupParams {
  void* parentWindow;
  uintptr_t hostValue2;
  uintptr_t hostValue3;
  uintptr_t hostValue4;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ExecuteParams) == 40, "ten 32-bit fields");
static_assert(offsetof(ExecuteParams, userData) == 32, "userData is the ninth field");
static_assert(sizeof(SetupParams) == 16, "four 32-bit fields");
#endif

// The host's drawing colour, in the byte order of Pixel32. Byte 3 is unused.
struct DrawColor {
  uint8_t bytes[4];
};

}  // namespace velune
