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

// Opaque black with about 0.5 % lights in small clusters of several colours.
std::vector<Pixel32> MakeNight(int32_t width = kWidth, int32_t height = kHeight);

// A smooth photo-like gradient with noise and no black pixel: nearly every
// pixel is a light source. Drawn on several threads: at 192 megapixels it is
// the slow one.
std::vector<Pixel32> MakeBright(int32_t width = kWidth, int32_t height = kHeight);

// Uniform opaque mid grey: every pixel a source of the same colour.
std::vector<Pixel32> MakeGrey(int32_t width, int32_t height);

// The three by name, for the timers' command lines.
enum class Picture { kGrey, kBright, kNight };

// "grey", "bright" or "night"; returns false for any other text.
bool ParsePicture(const std::string& name, Picture* picture);

// The picture of that kind; throws std::bad_alloc when it does not fit.
std::vector<Pixel32> MakePicture(Picture picture, int32_t width, int32_t height);

}  // namespace velune::bench
