/*
 * Reduces each buffer's rectangle to one byte span for the overlap test, and checks an element
 * count by division before multiplying.
 */
#include "framework/buffer_checks.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace velune {

bool BuffersOverlap(const RenderTarget& target) {
  if (target.width <= 0 || target.height <= 0) return false;
  const ptrdiff_t first = target.Index(0, 0);
  const ptrdiff_t lastRow = target.Index(target.height - 1, 0);
  // Rows may run towards lower indices, so the two ends are sorted before the width is added.
  const ptrdiff_t lo = std::min(first, lastRow);
  const ptrdiff_t hi = std::max(first, lastRow) + target.width;  // exclusive, in pixels
  const uintptr_t s = reinterpret_cast<uintptr_t>(target.source);
  const uintptr_t d = reinterpret_cast<uintptr_t>(target.destination);
  // Offsets from the buffers' own starts, in bytes, taken as signed.
  const intptr_t sLo = static_cast<intptr_t>(s) + lo * 4, sHi = static_cast<intptr_t>(s) + hi * 4;
  const intptr_t dLo = static_cast<intptr_t>(d) + lo * 4, dHi = static_cast<intptr_t>(d) + hi * 4;
  return sLo < dHi && dLo < sHi;
}

size_t BufferCount(uint64_t a, uint64_t b, size_t elementSize) {
  const uint64_t limit = static_cast<uint64_t>(PTRDIFF_MAX) / elementSize;
  // Dividing keeps the test itself from overflowing: with a limit of 268435455 and a = 65536, b
  // may reach 4095, and 4096 throws.
  if (a != 0 && b > limit / a) throw std::bad_alloc();
  return static_cast<size_t>(a * b);
}

}  // namespace velune
