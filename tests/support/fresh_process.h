#pragma once

// Running a check in a process of its own. Some things happen once in a process: hooks exchanged
// into platform classes stay for good, and the first installation decides which classes get them.
// A check of such a first time sees, after an earlier test of the same program, a process no app
// starts from; it therefore runs in a child started afresh from the test binary, which runs the
// test from its start (its fixture set up again) up to the check. Failed expectations inside the
// child are printed on its standard error and fail the test in the parent.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace qvx::testing {

inline void inFreshProcess(const std::function<void()>& check) {
  const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::testing::TestPartResultArray failures;
        {
          ::testing::ScopedFakeTestPartResultReporter reporter(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
          check();
        }
        for (int i = 0; i < failures.size(); ++i) {
          const auto& failure = failures.GetTestPartResult(i);
          std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() ? failure.file_name() : "?",
                       failure.line_number(), failure.message());
        }
        std::fflush(stderr);
        std::_Exit(failures.size() == 0 ? 0 : 1);
      },
      // A race the thread sanitizer reports in the child fails the check as well.
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("ThreadSanitizer")));
  GTEST_FLAG_SET(death_test_style, previousStyle);
}

}  // namespace qvx::testing
