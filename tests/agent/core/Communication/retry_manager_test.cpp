/*
 * Checks how BeaconRetryManager turns failed sends into a retry, a longer wait or a deactivation.
 * The tests pass errors to handle() on a manager that allows two retries, then compare what came
 * out: the returned state, the intervals, the log lines and the manager's own retry readings. The
 * fixture shares its logger, interval recorder and removal store with that manager. take() empties
 * the recorded intervals, so those checks depend on where in the sequence they stand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "tests/agent/core/Communication/communication_fakes.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

const std::string kURL = "https://beacon.example/mbeacon";

// Carries no HTTP status, so after it errorCode() is unset and the reason falls back to
// "unknown_error".
CommunicationError transportError() {
  return CommunicationError(platform::NSError("NSURLErrorDomain", -1004));
}
CommunicationError serverError(bool deactivate = false) {
  return CommunicationError(APIResponseError::serverError({500, deactivate, 7, "x"}));
}
CommunicationError tooManyRequests(double delay) {
  return CommunicationError(APIResponseError::tooManyRequests(delay));
}

class RetryManagerTest : public ::testing::Test {
 protected:
  struct State {
    // Spelled out: with the aggregate form, GCC's optimiser warns that a reason in a table of
    // states may be destroyed uninitialised.
    State(int count, std::optional<std::string> reason, std::optional<int> errorCode)
        : count(count), reason(std::move(reason)), errorCode(errorCode) {}
    int count;
    std::optional<std::string> reason;
    std::optional<int> errorCode;
    bool operator==(const State&) const = default;
  };
  // Makes three separate reads, which belong together only while no other thread calls handle().
  // The concurrent test reads count and reason through retryInfo() instead.
  State state() const {
    return {retries_->currentNumberOfRetries(), retries_->retryReason(), retries_->errorCode()};
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordedIntervals> intervals_ = std::make_shared<RecordedIntervals>();
  std::shared_ptr<RemovalRecorder> store_ = std::make_shared<RemovalRecorder>();
  // Stays below the other three members: members are initialised in order of declaration, and this
  // initialiser reads them.
  std::shared_ptr<BeaconRetryManager> retries_ =
      std::make_shared<BeaconRetryManager>(store_, 2, intervals_, logger_);
};

TEST_F(RetryManagerTest, RetriesTwiceThenDeactivates) {
  const std::string handling =
      "severe: Handling error (" + transportError().errorDescription() + ").";
  EXPECT_EQ(retries_->handle(transportError(), kURL), CommunicationState::idle);
  EXPECT_EQ(retries_->handle(transportError(), kURL), CommunicationState::idle);
  // Both retries are used up by now, so the third failure deactivates for 7200 seconds instead of
  // waiting once more.
  EXPECT_EQ(retries_->handle(transportError(), kURL), CommunicationState::deactivated);
  EXPECT_EQ(logger_->lines(),
            (std::vector<std::string>{
                handling + "Retrying in 30.0 seconds.", handling + "Retrying in 60.0 seconds.",
                handling +
                    "Maximum number of retries reached. Deactivating the agent for 7200.0 seconds."}));
  EXPECT_EQ(intervals_->take(), (std::vector<double>{30.0, 60.0, 7200.0}));
  // Deactivation leaves the same state as clearRetryCount(): no count, reason or code.
  EXPECT_EQ(state(), (State{0, std::nullopt, std::nullopt}));
  EXPECT_TRUE(store_->removed.empty());
}

TEST_F(RetryManagerTest, WhatTheNextRequestReports) {
  struct Case {
    std::vector<CommunicationError> errors;
    State after;
    std::vector<double> intervals;
  };
  // A 429 keeps the count at 0 yet leaves a reason and a code. A server error with the deactivate
  // flag skips the remaining retry: after 30 seconds comes 7200, not 60, and the code 500 outlives
  // the reason. In the last row two failures have used up the limit, so the 429 deactivates and
  // its own 120 seconds are not used.
  const std::vector<Case> cases = {
      {{serverError()}, {1, "500", 500}, {30.0}},
      {{transportError()}, {1, "unknown_error", std::nullopt}, {30.0}},
      {{tooManyRequests(120)}, {0, "unknown_error", 429}, {120.0}},
      {{serverError(), serverError(true)}, {0, std::nullopt, 500}, {30.0, 7200.0}},
      {{CommunicationError(APIResponseError::invalidBody)}, {0, std::nullopt, std::nullopt}, {7200.0}},
      {{CommunicationError(APIResponseError::unexpectedHttpResponse(502))},
       {0, std::nullopt, std::nullopt}, {7200.0}},
      {{CommunicationError(ConfigurationError::sanitizing(APIResponseError::invalidAppId))},
       {0, std::nullopt, std::nullopt}, {7200.0}},
      {{transportError(), transportError(), tooManyRequests(120)},
       {0, std::nullopt, std::nullopt}, {30.0, 60.0, 7200.0}},
  };
  for (const auto& c : cases) {
    // The rows share one manager, so each starts by clearing what the last one left. Clearing
    // records an interval of 120 itself, which the next line takes out so that the row's own
    // intervals stand alone.
    retries_->clearRetryCount();
    EXPECT_EQ(intervals_->take(), std::vector<double>{120.0});
    for (const auto& error : c.errors) retries_->handle(error, kURL);
    EXPECT_EQ(state(), c.after) << c.errors.back().errorDescription();
    const auto info = retries_->retryInfo();
    EXPECT_EQ(info.retryCount, c.after.count);
    EXPECT_EQ(info.retryReason, c.after.reason);
    EXPECT_EQ(intervals_->take(), c.intervals) << c.errors.back().errorDescription();
  }
}

TEST_F(RetryManagerTest, TooManyRequestsDropsThatURLsEventsAndASuccessClearsEverything) {
  EXPECT_EQ(retries_->handle(tooManyRequests(120), kURL), CommunicationState::idle);
  EXPECT_EQ(store_->removed, std::vector<std::string>{kURL});
  EXPECT_EQ(logger_->lines(),
            (std::vector<std::string>{
                "info: Removing requests for beaconUrl==" + kURL + " from data source.",
                "severe: Handling error (429 received, will retry after 120.0 sec).Retrying in "
                "120.0 seconds."}));
  EXPECT_EQ(retries_->errorCode(), 429);
  retries_->clearRetryCount();
  EXPECT_EQ(state(), (State{0, std::nullopt, std::nullopt}));
  // The first 120 is the delay given with the 429; the second comes from clearRetryCount().
  EXPECT_EQ(intervals_->take(), (std::vector<double>{120.0, 120.0}));
}

TEST_F(RetryManagerTest, ConcurrentFailuresAreCountedOnceEach) {
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    // Both threads spin on `go`, so that their calls to handle() overlap as far as possible.
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      retries_->handle(transportError(), kURL);
    });
  }
  std::thread reader([&] {
    while (!done) {
      const auto info = retries_->retryInfo();
      // A count above 0 without its reason would mean that retryInfo() had mixed the state before
      // and after a failure.
      EXPECT_TRUE(info.retryCount == 0 || info.retryReason == "unknown_error");
      (void)retries_->errorCode();
    }
  });
  go = true;
  for (auto& thread : threads) thread.join();
  // Set only after both workers are joined, so the reader keeps polling during their calls.
  done = true;
  reader.join();
  EXPECT_EQ(retries_->currentNumberOfRetries(), 2);
  // A lost update would show as a count of 1 or as 30.0 twice.
  EXPECT_EQ(intervals_->take(), (std::vector<double>{30.0, 60.0}));
}

}  // namespace
}  // namespace qvx
