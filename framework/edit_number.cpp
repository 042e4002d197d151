/*
 * Gathers the digits in 64 bits, then hands the 32-bit result on unsigned or bit for bit as
 * signed.
 */
#include "framework/edit_number.h"

#include <cstring>

namespace velune {

uint32_t EditTextToUnsigned(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Tested at each digit, so the next multiplication by ten cannot overflow.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

int32_t EditTextToField(const char* text) {
  const uint32_t bits = EditTextToUnsigned(text);
  int32_t field;
  std::memcpy(&field, &bits, sizeof field);
  return field;
}

}  // namespace velune
