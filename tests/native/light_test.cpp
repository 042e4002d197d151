/*
 * Pins down, by value, which pixels count as light under each replace mode and how light adds to a
 * pixel.
 */
#include <gtest/gtest.h>

#include "framework/light.h"

namespace velune {
namespace {

TEST(IsLightSource, WholeImageNeedsVisibleNonBlack) {
  const DrawColor none{{0, 0, 0, 0}};
  // Opaque black and transparent white both fail, yet one channel at 1 with alpha 1 passes.
  EXPECT_FALSE(IsLightSource({0, 0, 0, 255}, 1, none));
  EXPECT_TRUE(IsLightSource({0, 0, 1, 1}, 1, none));
  EXPECT_FALSE(IsLightSource({255, 255, 255, 0}, 1, none));
}

TEST(IsLightSource, EveryOtherReplaceComparesWithTheDrawingColour) {
  // Alpha 99 matches no pixel below, so a pass shows that alpha is ignored.
  const DrawColor color{{10, 20, 30, 99}};
  for (int32_t replace : {0, 2, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_TRUE(IsLightSource({10, 20, 30, 0}, replace, color)) << replace;
    EXPECT_FALSE(IsLightSource({10, 20, 31, 255}, replace, color)) << replace;
    EXPECT_FALSE(IsLightSource({11, 20, 30, 255}, replace, color)) << replace;
    EXPECT_FALSE(IsLightSource({10, 21, 30, 255}, replace, color)) << replace;
  }
}

TEST(AddLight, SaturatesPerChannelAndMakesOpaque) {
  struct Case {
    Pixel32 in;
    uint32_t red, green, blue;
    Pixel32 out;
  };
  // Pixels list blue first, the amounts red first. 4294967040 is 2^32 - 256: adding a byte still
  // fits 32 bits, but its low byte is 0, so sums must be clamped before narrowing.
  const Case cases[] = {
      {{250, 10, 100, 0}, 10, 0, 10, {255, 10, 110, 255}},
      {{1, 2, 3, 4}, 0, 0, 0, {1, 2, 3, 255}},
      {{0, 200, 0, 255}, 60, 0, 0, {0, 200, 60, 255}},
      {{0, 0, 0, 0}, 255, 255, 255, {255, 255, 255, 255}},
      {{200, 200, 200, 7}, 4294967040u, 4294967040u, 4294967040u, {255, 255, 255, 255}},
      {{0, 0, 0, 0}, 4294967040u, 256, 1000, {255, 255, 255, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(AddLight(c.in, c.red, c.green, c.blue), c.out);
}

}  // namespace
}  // namespace velune
