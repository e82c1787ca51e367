#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace qvx::replay {

// Runs `run` in a child process started afresh, for checks whose boot and start leave
// process-wide state. `run` answers what went wrong, empty when nothing did; what it answers,
// or a race the thread sanitizer reports in the child, fails the calling test.
inline void expectNothingWrongInAFreshProcess(const std::function<std::string()>& run) {
  const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failures = run();
        if (!failures.empty()) {
          std::fputs(failures.c_str(), stderr);
          std::fflush(stderr);
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
  GTEST_FLAG_SET(death_test_style, previousStyle);
}

}  // namespace qvx::replay
