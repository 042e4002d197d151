// The command line shared by the two render timers, the native one over the
// render calls (render_timer) and the Windows one over the DLL (dll_timer):
//
//   ... PICTURE WIDTHxHEIGHT RUNS CASE...
//
// PICTURE is grey, bright or night (bench_images.h); each CASE is
// flare:RANGE or twincle-PATTERN:RANGE (PATTERN cross, sunny, snow or
// diagonal), with Value 10 and every light pixel a source. Both timers draw
// the picture once, then print one line per case: its name and the fastest of
// RUNS renders in milliseconds (the Windows timer adds the peak memory).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/shared/bench_images.h"
#include "settings/settings.h"

namespace velune::bench {

struct TimerCase {
  std::string name;
  bool twincle = false;
  int32_t range = 0;
  int32_t pattern = kSunnyCross;
};

struct TimerArgs {
  Picture picture = Picture::kGrey;
  int32_t width = 0;
  int32_t height = 0;
  int runs = 1;
  std::vector<TimerCase> cases;
};

inline bool ParsePositive(const std::string& text, int32_t* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::atoi(text.c_str());
  return *value > 0;
}

inline bool ParseTimerCase(const std::string& text, TimerCase* out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || !ParsePositive(text.substr(colon + 1), &out->range)) return false;
  const std::string filter = text.substr(0, colon);
  out->name = text;
  out->twincle = filter != "flare";
  if (!out->twincle) return true;
  const char* const patterns[] = {"twincle-cross", "twincle-sunny", "twincle-snow", "twincle-diagonal"};
  for (int32_t p = 0; p < 4; ++p) {
    if (filter == patterns[p]) {
      out->pattern = p;
      return true;
    }
  }
  return false;
}

// Parses argv[first..]; on failure returns false with the reason in *error.
inline bool ParseTimerArgs(int argc, char** argv, int first, TimerArgs* args, std::string* error) {
  if (argc - first < 4) {
    *error = "too few arguments";
    return false;
  }
  if (!ParsePicture(argv[first], &args->picture)) {
    *error = std::string("unknown picture ") + argv[first] + " (grey, bright or night)";
    return false;
  }
  const std::string size = argv[first + 1];
  const size_t x = size.find('x');
  if (x == std::string::npos || !ParsePositive(size.substr(0, x), &args->width) ||
      !ParsePositive(size.substr(x + 1), &args->height)) {
    *error = "bad size " + size + " (WIDTHxHEIGHT)";
    return false;
  }
  int32_t runs = 0;
  if (!ParsePositive(argv[first + 2], &runs)) {
    *error = std::string("bad run count ") + argv[first + 2];
    return false;
  }
  args->runs = runs;
  for (int i = first + 3; i < argc; ++i) {
    TimerCase c;
    if (!ParseTimerCase(argv[i], &c)) {
      *error = std::string("bad case ") + argv[i] + " (flare:RANGE or twincle-PATTERN:RANGE)";
      return false;
    }
    args->cases.push_back(c);
  }
  return true;
}

}  // namespace velune::bench
