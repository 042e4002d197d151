// The pictures of the benchmarks, generated the same way on every run and on
// every platform (the native and the Windows timers draw the same bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/host_types.h"

namespace velune::bench {

constexpr int32_t kWidth = 3000;
constexpr int32_t kHeight = 2000;

enum class Picture {
  kGrey,    // uniform mid grey, opaque
  kBright,  // a smooth photo-like gradient with noise and no black pixel: nearly every pixel is a light source
  kNight,   // opaque black with about 0.5 % lights in small clusters of several colours
};

// The picture's name on the timers' command lines: "grey", "bright" or
// "night". Returns false for any other text.
bool ParsePicture(const std::string& name, Picture* picture);

// Draws the picture into pixels (width x height, pitch = width). The bright
// picture is drawn on several threads: it is the slow one at 192 megapixels.
void DrawPicture(Picture picture, int32_t width, int32_t height, Pixel32* pixels);

// The night and bright pictures at kWidth x kHeight.
std::vector<Pixel32> MakeNight();
std::vector<Pixel32> MakeBright();

}  // namespace velune::bench
