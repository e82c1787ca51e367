#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/fresh_process.h"

namespace qvx::replay {

// Runs `run` in a child process started afresh, for checks whose boot and start leave
// process-wide state. `run` answers what went wrong, empty when nothing did; what it answers,
// or a race the thread sanitizer reports in the child, fails the calling test.
inline void expectNothingWrongInAFreshProcess(const std::function<std::string()>& run) {
  qvx::testing::inFreshProcess([&run] {
    const std::string failures = run();
    if (!failures.empty()) ADD_FAILURE() << failures;
  });
}

}  // namespace qvx::replay
