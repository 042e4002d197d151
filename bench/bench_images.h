// The two pictures of the benchmark, generated the same way on every run.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/host_types.h"

namespace velune::bench {

constexpr int32_t kWidth = 3000;
constexpr int32_t kHeight = 2000;

// Opaque black with about 0.5 % lights in small clusters of several colours.
std::vector<Pixel32> MakeNight();

// A smooth photo-like gradient with noise and no black pixel: nearly every
// pixel is a light source.
std::vector<Pixel32> MakeBright();

}  // namespace velune::bench
