// The best pixel of every patch of marked pixels on a team equals a flood
// fill's on one thread, whatever the bands: random masks from sparse to
// full, keys with many equals (the first in row order must win), 1-pixel
// rows and columns, patches that cross every band's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "framework/patches.h"
#include "framework/worker_team.h"

namespace velune {
namespace {

using Kept = std::vector<std::pair<int32_t, int32_t>>;

size_t At(int32_t w, int32_t y, int32_t x) {
  return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
}

// The flood fill: each patch from its first pixel in row order, its best
// the greatest key, the first among equals.
Kept FloodFill(int32_t w, int32_t h, const std::vector<uint8_t>& mask, const std::vector<uint32_t>& key) {
  Kept kept;
  std::vector<uint8_t> seen(mask.size());
  std::vector<size_t> stack;
  for (size_t start = 0; start < mask.size(); ++start) {
    if (mask[start] == 0 || seen[start] != 0) continue;
    size_t best = start;
    seen[start] = 1;
    stack.assign(1, start);
    while (!stack.empty()) {
      const size_t n = stack.back();
      stack.pop_back();
      if (key[n] > key[best] || (key[n] == key[best] && n < best)) best = n;
      const auto y = static_cast<int32_t>(n / static_cast<size_t>(w));
      const auto x = static_cast<int32_t>(n % static_cast<size_t>(w));
      for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
        for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
          const size_t m = At(w, yy, xx);
          if (mask[m] == 0 || seen[m] != 0) continue;
          seen[m] = 1;
          stack.push_back(m);
        }
    }
    kept.emplace_back(static_cast<int32_t>(best / static_cast<size_t>(w)),
                      static_cast<int32_t>(best % static_cast<size_t>(w)));
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

Kept OnTeam(int32_t w, int32_t h, const std::vector<uint8_t>& mask, const std::vector<uint32_t>& key,
            int32_t threads) {
  WorkerTeam team(threads);
  Kept kept;
  BestOfEachPatch(
      w, h, team,
      [&](int32_t y, const auto& emit) {
        const uint8_t* row = &mask[At(w, y, 0)];
        for (int32_t x = 0; x < w;) {
          if (row[static_cast<size_t>(x)] == 0) {
            ++x;
            continue;
          }
          int32_t end = x;
          while (end < w && row[static_cast<size_t>(end)] != 0) ++end;
          emit(x, end);
          x = end;
        }
      },
      [&](int32_t y, int32_t x) { return key[At(w, y, x)]; },
      [&](int32_t y, int32_t x) { kept.emplace_back(y, x); });
  std::sort(kept.begin(), kept.end());
  return kept;
}

TEST(BestOfEachPatch, EqualsAFloodFillOnAnyTeamAndMask) {
  std::mt19937 random(7);
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 57}, {64, 1}, {7, 5}, {31, 40}, {200, 90}};
  for (const auto& [w, h] : sizes) {
    for (double density : {0.0, 0.05, 0.3, 0.55, 0.8, 1.0}) {
      for (uint32_t keys : {1u, 3u, 1000u}) {
        std::vector<uint8_t> mask(At(w, h, 0));
        std::vector<uint32_t> key(mask.size());
        std::bernoulli_distribution on(density);
        std::uniform_int_distribution<uint32_t> value(0, keys - 1);
        for (size_t i = 0; i < mask.size(); ++i) {
          mask[i] = on(random) ? 1 : 0;
          key[i] = value(random);
        }
        const Kept expected = FloodFill(w, h, mask, key);
        for (int32_t threads : {1, 2, 5, 15})
          EXPECT_EQ(OnTeam(w, h, mask, key, threads), expected)
              << w << "x" << h << " density " << density << " keys " << keys << " threads " << threads;
      }
    }
  }
}

// One patch snaking down through every band (a column joined by diagonal
// steps, with its best near the bottom and an equal key further down).
TEST(BestOfEachPatch, APatchAcrossEveryBandHasOneBest) {
  const int32_t w = 9, h = 120;
  std::vector<uint8_t> mask(At(w, h, 0));
  std::vector<uint32_t> key(mask.size(), 1);
  for (int32_t y = 0; y < h; ++y) mask[At(w, y, y % 2 == 0 ? 3 : 4)] = 1;
  key[At(w, 100, 3)] = 5;
  key[At(w, 110, 3)] = 5;
  const Kept expected{{100, 3}};
  EXPECT_EQ(FloodFill(w, h, mask, key), expected);
  for (int32_t threads : {1, 4, 15}) EXPECT_EQ(OnTeam(w, h, mask, key, threads), expected) << threads;
}

}  // namespace
}  // namespace velune
