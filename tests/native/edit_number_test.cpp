// The unsigned reading of the dialogs' edit boxes.
#include "framework/edit_number.h"

#include <gtest/gtest.h>

#include <string>

namespace velune {
namespace {

struct Case {
  const char* text;
  uint32_t expected;
};

TEST(EditTextToUnsigned, FollowsTheDialogManagersUnsignedRule) {
  const Case cases[] = {
      {"10", 10},
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"-5", 0},            // a sign is not a digit
      {"+5", 0},
      {"   42", 42},        // leading spaces skipped
      {"\t42", 0},          // only spaces are skipped
      {"42abc", 42},        // digits up to the first other character
      {"42 7", 42},
      {" ", 0},
      {"0042", 42},
      {"2147483647", 2147483647u},
      {"2147483648", 2147483648u},
      {"4294967295", 4294967295u},
      {"4294967296", 0},    // above the unsigned maximum
      {"99999999999999999999", 0},
      {"000000000000000000004294967295", 4294967295u},  // zeros do not count
      {"\x82\x4f", 0},      // a full-width digit (code page 932) is not a digit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditTextToUnsigned(c.text), c.expected) << '"' << c.text << '"';
  }
  EXPECT_EQ(EditTextToUnsigned(nullptr), 0u);
}

TEST(EditTextToField, KeepsTheThirtyTwoBits) {
  EXPECT_EQ(EditTextToField("2147483647"), 2147483647);
  EXPECT_EQ(EditTextToField("2147483648"), INT32_MIN);
  EXPECT_EQ(EditTextToField("4294967295"), -1);
  EXPECT_EQ(EditTextToField("4294967296"), 0);
  EXPECT_EQ(EditTextToField("-5"), 0);
}

TEST(EditTextToUnsigned, LongDigitRunOverflowsWithoutWrapping) {
  // A run long enough to wrap a 64-bit accumulator must still give 0.
  const std::string digits(400, '9');
  EXPECT_EQ(EditTextToUnsigned(digits.c_str()), 0u);
  const std::string wrapped = "18446744073709551616";  // 2^64
  EXPECT_EQ(EditTextToUnsigned(wrapped.c_str()), 0u);
}

}  // namespace
}  // namespace velune
