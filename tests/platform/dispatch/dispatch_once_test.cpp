/*
 * Tests the run-once guards: one block among racing threads, and a variant that can be reset.
 */
#include "platform/dispatch/dispatch_once.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(DispatchOnce, RunsOnceAcrossThreadsAndWaitsForTheFirstCall) {
  DispatchOnce once;
  std::atomic<int> runs{0};
  std::atomic<int> sawUnfinished{0};
  // Deliberately not atomic: each thread reads it right after callOnce, so the guard must both
  // wait for the running block and make its write visible.
  int value = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      once.callOnce([&] {
        ++runs;
        value = 42;
      });
      if (value != 42) ++sawUnfinished;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sawUnfinished, 0);
  EXPECT_TRUE(once.hasRun());
}

TEST(DispatchOnce, ResetRunsTheBlockAgainAndThrowingDoesNotCount) {
  ResettableDispatchOnce once;
  int runs = 0;
  // A block that throws passes its exception on and leaves the guard open, so the next call still
  // runs.
  EXPECT_THROW(once.callOnce([] { throw std::runtime_error("first try"); }), std::runtime_error);
  once.callOnce([&] { ++runs; });
  once.callOnce([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  once.reset();
  EXPECT_FALSE(once.hasRun());
  once.callOnce([&] { ++runs; });
  once.callOnce([&] { ++runs; });
  // One run before the reset and one after it; the repeated call in each pair adds nothing.
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace platform
