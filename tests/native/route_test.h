// The parameterised fixture of the filter tests: every test runs once through
// the plain passes and once through the filter's own run (Route).
#pragma once

#include <gtest/gtest.h>

#include <string>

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

}  // namespace velune::fixture
