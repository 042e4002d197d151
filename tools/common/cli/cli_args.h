// Command-line parsing shared by the tools: strict number, rectangle and
// colour parsing, and a table-driven option parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/host_types.h"

namespace velune::tools {

// A whole decimal int32: an optional sign and digits, nothing else.
bool ParseInt32(const std::string& text, int32_t* value);

// A finite decimal number, by the same rule: an optional sign, digits with
// an optional fraction (".5", "5." and "5.25"), an optional decimal exponent,
// nothing else (no hexadecimal, no "inf" or "nan", no white space).
bool ParseDecimal(const std::string& text, double* value);

// "L,T,R,B": four int32 values separated by commas.
bool ParseRect(const std::string& text, FilterRect* rect);

// "RRGGBB", "#RRGGBB" or "0xRRGGBB": six hexadecimal digits, red first, as
// the GEGL and frei0r paths write colours too. The result is in the byte
// order of Pixel32 (blue, green, red), byte 3 zero.
bool ParseDrawColor(const std::string& text, DrawColor* color);

// Whether the rectangle lies inside a picture of width x height pixels. An
// empty rectangle (right == left or bottom == top) inside the picture is
// accepted; one with right < left or bottom < top is not.
bool RectInside(const FilterRect& rect, int32_t width, int32_t height);
std::string RectText(const FilterRect& rect);

// The option forms of ParseRect and ParseDrawColor: false with a one-line
// reason for the user when the value is malformed.
bool ParseRectOption(const std::string& text, FilterRect* rect, std::string* error);
// --rect L,T,R,B of a tool's options into rect.
bool ParseRectOption(const std::string& text, std::optional<FilterRect>* rect, std::string* error);
bool ParseDrawColorOption(const std::string& text, DrawColor* color, std::string* error);

// The rectangle a run filters: the given one, or else the whole picture.
// False with the reason when it does not lie inside the picture.
bool ChooseRect(const std::optional<FilterRect>& given, int32_t width, int32_t height, FilterRect* rect,
                std::string* error);

// One option of a tool. Options with a metavar take a value, either as the
// next argument or after "="; the others are flags and get an empty value.
// apply returns false with a one-line reason on a bad value.
template <typename Options>
struct OptionDef {
  const char* name;     // "--range"
  const char* metavar;  // "N", or nullptr for a flag
  const char* help;
  bool (*apply)(Options& options, const std::string& value, std::string* error);
};

// Parses argv[first..argc): options from the table (an array or a vector of
// OptionDef<Options>), every other argument a positional (so is a negative
// number such as "-1", and so are all arguments after "--"). False with a
// one-line reason on an unknown option, a missing value or a bad value.
template <typename Options, typename Table>
bool ParseOptions(int argc, char** argv, int first, const Table& table, Options& options,
                  std::vector<std::string>* positionals, std::string* error) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool negativeNumber = arg.size() >= 2 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' || negativeNumber) {
      positionals->push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const OptionDef<Options>* option = nullptr;
    for (const auto& candidate : table) {
      if (name == candidate.name) option = &candidate;
    }
    if (option == nullptr) {
      *error = "unknown option " + name;
      return false;
    }
    std::string value;
    if (option->metavar == nullptr) {
      if (equals != std::string::npos) {
        *error = "option " + name + " takes no value";
        return false;
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = "option " + name + " needs a value (" + option->metavar + ")";
      return false;
    }
    std::string reason;
    if (!option->apply(options, value, &reason)) {
      *error = "bad value for " + name + ": '" + value + "' (" + reason + ")";
      return false;
    }
  }
  return true;
}

// text broken into lines of at most width columns (words longer than that
// stand alone), every line after the first indented by indent spaces, each
// ending in a newline.
std::string WrapText(const std::string& text, size_t indent, size_t width);

// The options part of a usage text that fits 80 columns: each option's
// name and value in a column of 30, its help beside it, wrapped beneath;
// help of a longer name starts on the next line.
template <typename Table>
std::string OptionsHelp(const Table& table) {
  constexpr size_t kColumn = 30;
  std::string text;
  for (const auto& option : table) {
    std::string left = std::string("  ") + option.name;
    if (option.metavar != nullptr) left += std::string(" ") + option.metavar;
    if (left.size() < kColumn) left.resize(kColumn, ' ');
    else left += "\n" + std::string(kColumn, ' ');
    text += left + WrapText(option.help, kColumn, 80 - kColumn);
  }
  return text;
}

}  // namespace velune::tools
