#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qvx::replay::fresh_registry {

// The replay registry is made once per process and never emptied, and other tests put test
// doubles into it: a check of the registrations as they build the graph runs in a child process
// started afresh from the test binary, on an empty registry. A watchdog ends a child that
// deadlocks. The child fails when any check in it failed.
inline void inFreshRegistry(const std::function<void()>& body) {
  const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(10);
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, previousStyle);
}

}  // namespace qvx::replay::fresh_registry
