// The lenient decimal conversion on any text, against a plain model of the
// rule: leading white space, one optional sign, the digits up to the first
// other character, no digits giving 0; the digits accumulate modulo 2^32.
// Also: "%d" formatting of any 32-bit value converts back to that value.
#include <string>

#include "fuzz/fuzz_common.h"
#include "settings/settings.h"

using namespace velune;

namespace {

int32_t Model(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' ||
                             text[i] == '\f' || text[i] == '\r'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) & 0xFFFFFFFFu;
  if (negative) value = (0x100000000ull - value) & 0xFFFFFFFFu;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text ends at the first NUL, as a C string does.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  VL_CHECK(LenientToInt(text.c_str()) == Model(text));

  if (size >= 4) {
    fuzz::Input in(data, size);
    const int32_t v = in.I32();
    char buffer[kValueBuffer];
    FormatDecimal(v, buffer);
    VL_CHECK(LenientToInt(buffer) == v);
    VL_CHECK(std::to_string(v) == buffer);
  }
  return 0;
}
