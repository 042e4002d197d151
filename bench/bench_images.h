// The pictures of the benchmark, generated the same way on every run: night
// and bright at 3000 × 2000, and at any size for the large-picture cases,
// with uniform grey beside them.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host_types.h"

namespace velune::bench {

constexpr int32_t kWidth = 3000;
constexpr int32_t kHeight = 2000;

// Opaque black with about 0.5 % lights in small clusters of several colours.
std::vector<Pixel32> MakeNight(int32_t width = kWidth, int32_t height = kHeight);

// A smooth photo-like gradient with noise and no black pixel: nearly every
// pixel is a light source.
std::vector<Pixel32> MakeBright(int32_t width = kWidth, int32_t height = kHeight);

// Uniform opaque mid grey: every pixel a source of the same colour.
std::vector<Pixel32> MakeGrey(int32_t width, int32_t height);

}  // namespace velune::bench
