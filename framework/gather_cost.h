// The choice both fast renderers make for each band of rows: spread every
// source that reaches the band, or gather at every pixel of it. The spread's
// cost is estimated from the source counts; the gather's is measured on a
// sample of the band's pixels, each allowed to look only as far as gathering
// could still be the cheaper way.
#pragma once

#include <cstdint>

namespace velune {

struct GatherEstimate {
  bool cheaper = false;
  double averageLooks = -1;  // the looks of a sampled gather on average; -1 when not cheaper
};

namespace detail {
// The pixels sampled per band: enough to tell a dense band from a sparse one.
constexpr int kGatherSamples = 32;
// The sample positions come from a linear congruential generator (the
// constants of Numerical Recipes), seeded by the band's first row through
// Knuth's multiplicative hash, so that every run of a band samples alike.
constexpr uint32_t kBandHash = 2654435761u;
constexpr uint32_t kSeedOffset = 12345u;
constexpr uint32_t kLcgMultiplier = 1664525u;
constexpr uint32_t kLcgIncrement = 1013904223u;
// The generator's low bits are poor; positions use the bits above these.
constexpr unsigned kLcgLowBits = 8;
// Budgets beyond this are as good as unlimited (and would not fit int64_t).
constexpr double kUnlimitedLooks = 9.0e18;
}  // namespace detail

// looksAt(y, x, budget): the looks a gather at pixel (y, x) takes, stopping
// once they reach budget. spreadCost: the estimated looks of spreading.
template <typename LooksAt>
GatherEstimate EstimateGather(int32_t rowBegin, int32_t rowEnd, int32_t width, double spreadCost, LooksAt&& looksAt) {
  using namespace detail;
  const int32_t bandRows = rowEnd - rowBegin;
  const double pixels = static_cast<double>(bandRows) * width;
  double looked = 0;
  uint32_t seed = static_cast<uint32_t>(rowBegin) * kBandHash + kSeedOffset;
  for (int n = 0; n < kGatherSamples; ++n) {
    seed = seed * kLcgMultiplier + kLcgIncrement;
    const int32_t y = rowBegin + static_cast<int32_t>((seed >> kLcgLowBits) % static_cast<uint32_t>(bandRows));
    seed = seed * kLcgMultiplier + kLcgIncrement;
    const int32_t x = static_cast<int32_t>((seed >> kLcgLowBits) % static_cast<uint32_t>(width));
    // A sample may use what is left of the budget within which gathering
    // could still win, and no more.
    const double allowed = spreadCost * kGatherSamples / pixels - looked + 1;
    const int64_t budget = allowed >= kUnlimitedLooks ? INT64_MAX : static_cast<int64_t>(allowed);
    looked += static_cast<double>(looksAt(y, x, budget));
    if (looked * pixels / kGatherSamples > spreadCost) return GatherEstimate{};
  }
  return GatherEstimate{true, looked / kGatherSamples};
}

}  // namespace velune
