/*
 * Turns argument text into numbers, rectangles and colours, checks rectangles against a picture
 * and wraps text to a width. The basic parsers report failure only by their result and write their
 * output as the last step, so a refused text leaves the caller's value as it was. The option forms
 * call them and add the message for the user. ChooseRect differs: it fills its rectangle before
 * testing it.
 */
#include "tools/common/cli/cli_args.h"

#include <cmath>
#include <cstdlib>

namespace velune::tools {

bool ParseInt32(const std::string& text, int32_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses an empty text or a lone sign, which the loop below would otherwise let through as 0.
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // Testing after each digit keeps the 64-bit sum from overflowing, however long the text. 2^31
    // itself must pass here because "-2147483648" needs it; the range test after the loop refuses
    // it without the minus.
    if (magnitude > int64_t{1} << 31) return false;
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result > INT32_MAX || result < INT32_MIN) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

bool ParseDecimal(const std::string& text, double* value) {
  const auto digits = [&](size_t* i) {
    const size_t from = *i;
    while (*i < text.size() && text[*i] >= '0' && text[*i] <= '9') ++*i;
    return *i - from;
  };
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits(&i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits(&i);
  }
  // Digits on both sides of the point count together: ".5" gives 0 + 1 and "5." gives 1 + 0, while
  // "." gives 0 and is refused.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits(&i) == 0) return false;
  }
  if (i != text.size()) return false;
  // The text is plain decimal now; strtod reads it (the tools keep the C
  // locale, whose decimal point is '.').
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // "1e999" has the right form but overflows to infinity, so it is refused only here.
  if (end != text.c_str() + text.size() || !std::isfinite(number)) return false;
  *value = number;
  return true;
}

bool ParseRect(const std::string& text, FilterRect* rect) {
  int32_t parts[4];
  size_t start = 0;
  for (int k = 0; k < 4; ++k) {
    const size_t comma = text.find(',', start);
    const bool last = k == 3;
    // A comma must follow each of the first three parts and none the fourth: "1,2,3" fails at k =
    // 2, "1,2,3,4,5" at k = 3.
    if (last != (comma == std::string::npos)) return false;
    const std::string part = text.substr(start, last ? std::string::npos : comma - start);
    if (!ParseInt32(part, &parts[k])) return false;
    start = comma + 1;
  }
  *rect = FilterRect{parts[0], parts[1], parts[2], parts[3]};
  return true;
}

bool ParseDrawColor(const std::string& given, DrawColor* color) {
  std::string text = given;
  // At most one prefix is removed, before the length test: "0x1234" shrinks to four digits and is
  // refused.
  if (!text.empty() && text[0] == '#') text.erase(0, 1);
  else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  if (text.size() != 6) return false;
  uint8_t rgb[3];
  for (size_t k = 0; k < 3; ++k) {
    int byte = 0;
    for (size_t d = 0; d < 2; ++d) {
      const char c = text[2 * k + d];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return false;
      // For "ff8000" the pairs give 255, 128 (8 * 16 + 0) and 0, stored below as 0, 128, 255, 0.
      byte = byte * 16 + digit;
    }
    rgb[k] = static_cast<uint8_t>(byte);
  }
  *color = DrawColor{{rgb[2], rgb[1], rgb[0], 0}};
  return true;
}

// The column counts text only, not the indent, so a full line takes indent + width columns. The
// first line gets no indent: OptionsHelp has already filled that space.
std::string WrapText(const std::string& text, size_t indent, size_t width) {
  std::string out;
  size_t column = 0;
  size_t start = 0;
  while (start < text.size()) {
    const size_t space = text.find(' ', start);
    const size_t end = space == std::string::npos ? text.size() : space;
    const size_t length = end - start;
    // The 1 is the space before the word: at width 10 and column 5, four letters still fit and
    // five wrap. An overlong word at column 0 adds no empty line.
    if (column > 0 && column + 1 + length > width) {
      out += "\n" + std::string(indent, ' ');
      column = 0;
    }
    if (column > 0) {
      out += ' ';
      ++column;
    }
    out.append(text, start, length);
    column += length;
    start = end + 1;
  }
  return out + "\n";
}

bool RectInside(const FilterRect& rect, int32_t width, int32_t height) {
  return rect.left >= 0 && rect.top >= 0 && rect.left <= rect.right && rect.top <= rect.bottom &&
         rect.right <= width && rect.bottom <= height;
}

std::string RectText(const FilterRect& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + "," +
         std::to_string(rect.bottom);
}

bool ParseRectOption(const std::string& text, FilterRect* rect, std::string* error) {
  if (ParseRect(text, rect)) return true;
  *error = "expected L,T,R,B, four 32-bit integers";
  return false;
}

bool ParseRectOption(const std::string& text, std::optional<FilterRect>* rect, std::string* error) {
  FilterRect parsed{};
  // The address of a plain FilterRect selects the other overload; the optional is set only once
  // parsing has succeeded.
  if (!ParseRectOption(text, &parsed, error)) return false;
  *rect = parsed;
  return true;
}

bool ParseDrawColorOption(const std::string& text, DrawColor* color, std::string* error) {
  if (ParseDrawColor(text, color)) return true;
  *error = "expected RRGGBB, #RRGGBB or 0xRRGGBB (six hexadecimal digits)";
  return false;
}

bool ChooseRect(const std::optional<FilterRect>& given, int32_t width, int32_t height, FilterRect* rect,
                std::string* error) {
  *rect = given ? *given : FilterRect{0, 0, width, height};
  // The whole-picture default passes the same test, so a negative width or height fails here too.
  if (RectInside(*rect, width, height)) return true;
  *error = "rectangle " + RectText(*rect) + " is not inside the " + std::to_string(width) + "x" +
           std::to_string(height) + " picture";
  return false;
}

}  // namespace velune::tools
