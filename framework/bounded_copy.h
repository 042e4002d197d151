// The one text copy rule of the module: exactly n bytes of dest are written.
// The source's bytes are copied up to and including its NUL, and the rest of
// the n bytes are filled with NUL; a source of n or more characters yields its
// first n characters and no terminator.
#pragma once

#include <cstdint>

namespace velune {

inline void BoundedCopy(char* dest, const char* src, uint32_t n) {
  uint32_t i = 0;
  for (; i < n; ++i) {
    dest[i] = src[i];
    if (src[i] == '\0') {
      ++i;
      break;
    }
  }
  for (; i < n; ++i) dest[i] = '\0';
}

}  // namespace velune
