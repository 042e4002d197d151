// The parameterised fixture of the filter tests: every test runs once through
// the plain passes and once through the filter's own run (Route).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/render_fixture.h"

namespace velune::fixture {

template <typename Settings>
class RouteTest : public ::testing::TestWithParam<Route> {
 protected:
  void Run(Canvas& c, const Settings& settings, const DrawColor& colour = kNoColour) {
    EXPECT_EQ(RunRoute(c, settings, colour, GetParam()), 0);
  }
};

inline std::string RouteTestName(const ::testing::TestParamInfo<Route>& info) { return RouteName(info.param); }

// Pixel for pixel, every colour channel of now at least that of before and the
// alpha the same (before may be empty: the first of a series).
inline void ExpectNoDarker(const std::vector<Pixel32>& now, const std::vector<Pixel32>& before) {
  for (size_t k = 0; k < before.size(); ++k) {
    ASSERT_GE(now[k].b, before[k].b) << k;
    ASSERT_GE(now[k].g, before[k].g) << k;
    ASSERT_GE(now[k].r, before[k].r) << k;
    ASSERT_EQ(now[k].a, before[k].a) << k;
  }
}

// The same picture from two placements of one rectangle, and nothing written
// around the second.
inline void ExpectSamePicture(const Canvas& first, const Canvas& second) {
  EXPECT_EQ(first.Inside(), second.Inside());
  EXPECT_EQ(second.OutsideWritten(), 0);
}

}  // namespace velune::fixture
