/*
 * Feeds hand-made results into the manager's error handling and checks which reaction follows: a
 * timed retry, suspension of the session, or capture switched off for a while. Reactions are read
 * from the manager's timed directives, the controller's queues and recorded calls, and the
 * captured log. Since managers count failures, a test that needs a fresh count makes a new one and
 * empties what the last one queued. The final test covers the sending of stored sessions that are
 * not the current one.
 */
#include <gtest/gtest.h>

#include <regex>

#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/values/http_date_formatter.h"
#include "tests/agent/classic/Communication/comm_manager_fixture.h"

namespace qvx::testing {
namespace {

using platform::NSHTTPURLResponse;

// An HTTP answer treated as a failure: it has a response whose headers can be read, and a positive
// status.
std::shared_ptr<QVXCommunicationResult> answered(int status, platform::HTTPHeaderFields headers = {}) {
  auto result = QVXCommunicationResult::allBad();
  result->setResponse(std::make_shared<NSHTTPURLResponse>(
      *platform::URL::string("http://127.0.0.1/mbeacon"), status, "HTTP/1.1", std::move(headers)));
  result->setStatusCode(status);
  result->setCommError(true);
  return result;
}

// A failure without an HTTP answer. The negative error code doubles as the status code, and the
// sign is how the tests tell the two kinds apart.
std::shared_ptr<QVXCommunicationResult> failed(int32_t code) {
  auto result = QVXCommunicationResult::allBad();
  result->setError(platform::NSError("NSURLErrorDomain", code));
  result->setStatusCode(code);
  result->setCommError(true);
  return result;
}

class CommErrorTest : public CommManagerTest {
 protected:
  // `code` is the directive that failed, and a filed retry carries the same one.
  void fail(const std::shared_ptr<QVXCommunicationResult>& result, int32_t code = QVXDirectiveGetMetrics) {
    manager_->processCommErrorResult(result, session_, code, session_);
  }
  // The delays of the retries filed so far, in the order logged.
  std::vector<int> retryDelays() {
    // Delays are parsed out of the log text, so rewording that message breaks these tests, and the
    // list covers everything since the log was last cleared.
    std::vector<int> delays;
    const std::regex pattern("will attempt retry in ([0-9]+) seconds");
    for (const auto& line : logLines("will attempt retry in")) {
      std::smatch match;
      if (std::regex_search(line, match, pattern)) delays.push_back(std::stoi(match[1]));
    }
    return delays;
  }
  std::vector<int32_t> priorityCodes() { return controller_->codes(controller_->priority); }
};

TEST_F(CommErrorTest, NetworkErrorsBackOffAfterTheFirstSuccessfulCheck) {
  makeManager();
  // Switches from the fixed delay of the initial connection, covered by the next test, to the
  // growing one.
  manager_->setInitialConnection(false);
  for (int i = 0; i < 7; ++i) fail(failed(-1001));
  // The delay starts at 60 seconds and doubles up to 1920. The seventh would be 3840 but is held
  // at 3420.
  EXPECT_EQ(retryDelays(), (std::vector<int>{60, 120, 240, 480, 960, 1920, 3420}));
  const auto filed = manager_->timedDirectives();
  ASSERT_EQ(filed.size(), 7u);
  const auto agentNow = Assembly::shared().getTimeline()->agentTime();
  // An exact comparison, so the agent's clock must not move between filing the retry and this
  // check.
  EXPECT_EQ(filed.back()->timedDirectiveExpirationTS()->timeIntervalSinceDate(agentNow), 3420);
  EXPECT_EQ(filed.back()->timedDirective(), QVXDirectiveGetMetrics);
  EXPECT_TRUE(priorityCodes().empty());

  // With seven retries used up, this failure files no more and queues the exhausted directive
  // once. A further failure just logs, leaving seven timed directives and one priority code.
  fail(failed(-1001));  // the eighth
  EXPECT_EQ(priorityCodes(), std::vector<int32_t>{QVXDirectiveCommRetriesExhausted});
  EXPECT_TRUE(globals_->captureOffDueToNetworkIssues());
  fail(failed(-1004));
  EXPECT_EQ(logLines("retries are really exhausted!").size(), 1u);
  EXPECT_EQ(manager_->timedDirectives().size(), 7u);
  EXPECT_EQ(priorityCodes().size(), 1u);

  // With offline recovery (the default) the exhausted retries leave capture on; otherwise the
  // session's communication is suspended.
  manager_->handleCommRetriesExhausted();
  // The eighth failure set the network-issue flag, so this call suspends nothing. Once the flag is
  // cleared, the same call does suspend.
  EXPECT_EQ(controller_->suspensions, 0);
  globals_->setCaptureOffDueToNetworkIssues(false);
  manager_->handleCommRetriesExhausted();
  EXPECT_EQ(controller_->suspensions, 1);
}

TEST_F(CommErrorTest, BeforeTheFirstSuccessfulCheckEveryRetryWaitsSixtySeconds) {
  // Both directives follow the same limit: three retries of 60 seconds, then the fourth failure
  // exhausts them.
  for (const int32_t code : {QVXDirectiveGetMetrics, QVXDirectiveGetCaptureState}) {
    SCOPED_TRACE(code);
    // Log and priority queue outlive the manager, so they are emptied here; otherwise the second
    // round would also see the delays and codes of the first.
    captured_->clear();
    controller_->takePriority();
    makeManager();
    for (int i = 0; i < 3; ++i) fail(failed(-1009), code);
    EXPECT_EQ(retryDelays(), (std::vector<int>{60, 60, 60}));
    EXPECT_TRUE(priorityCodes().empty());
    fail(failed(-1009), code);
    EXPECT_EQ(priorityCodes(), std::vector<int32_t>{QVXDirectiveCommRetriesExhausted});
  }
}

TEST_F(CommErrorTest, ReactionByStatus) {
  struct Case {
    std::shared_ptr<QVXCommunicationResult> result;
    bool retried;  // else suspended
  };
  // Has a status but, unlike the other results, is given neither a response nor an error here.
  auto emptyAnswer = QVXCommunicationResult::allBad();
  emptyAnswer->setStatusCode(990);
  // Of the HTTP statuses listed, 404 alone is retried; the others suspend. Among the negative
  // codes two are retried, while -999, the status of a cancelled connection, and two more suspend
  // at once.
  const std::vector<Case> cases = {
      {answered(404), true},   {failed(-1005), true},   {failed(-1003), true},
      {answered(302), false},  {answered(400), false},  {answered(500), false},
      {answered(599), false},  {emptyAnswer, false},    {answered(700), false},
      {failed(-1002), false},  {failed(-999), false},   {failed(-1202), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result->statusCode());
    makeManager();
    controller_->takePriority();
    fail(c.result);
    EXPECT_EQ(manager_->timedDirectives().size(), c.retried ? 1u : 0u);
    EXPECT_EQ(priorityCodes(), c.retried ? std::vector<int32_t>{}
                                         : std::vector<int32_t>{QVXDirectiveCommSuspendSession});
    // The condition groups as (retried or negative) ? 1 : 0. So 404 and -1202 count as one
    // failure, the latter although it suspends, while 500 counts as none.
    EXPECT_EQ(manager_->commRetryFailures(), c.retried || c.result->statusCode() < 0 ? 1 : 0);
  }
}

TEST_F(CommErrorTest, RetryAfterStopsCaptureInsteadOfRetrying) {
  const auto agentNow = Assembly::shared().getTimeline()->agentTime();
  const platform::HTTPDateFormatter rfc1123(platform::HTTPDateFormatter::Form::rfc1123);
  const platform::HTTPDateFormatter rfc850(platform::HTTPDateFormatter::Form::rfc850);
  struct Case {
    std::optional<std::string> header;
    int32_t seconds;
  };
  // Seconds may have spaces around them, and both date forms are turned into seconds from the
  // agent's time. Too large a number is held at 2147483647, the largest int32_t. A past date, a
  // negative number, other text and a missing header all give 0.
  const std::vector<Case> cases = {
      {"120", 120},
      {" 90 ", 90},
      {rfc1123.stringFromDate(agentNow.addingTimeInterval(120)), 120},
      {rfc850.stringFromDate(agentNow.addingTimeInterval(300)), 300},
      {"99999999999", 2147483647},
      {rfc1123.stringFromDate(agentNow.addingTimeInterval(-60)), 0},
      {"-5", 0},
      {"soon", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    makeManager();
    controller_->takePriority();
    controller_->capturingCalls.clear();
    platform::HTTPHeaderFields headers;
    if (c.header) headers.set("Retry-After", *c.header);
    const auto result = answered(429, headers);
    EXPECT_EQ(manager_->retryAfterValueFromResponse(result->response()), c.seconds);
    fail(result);
    EXPECT_EQ(session_->retryAfterRemain(), c.seconds);
    // A usable wait turns capture off once, without suspending or counting a failure. With 0 there
    // is nothing to wait for, so the 429 suspends the session.
    if (c.seconds != 0) {
      EXPECT_EQ(controller_->capturingCalls, std::vector<bool>{false});
      EXPECT_TRUE(priorityCodes().empty());
      EXPECT_EQ(manager_->commTotalFailures(), 0);
    } else {
      EXPECT_TRUE(controller_->capturingCalls.empty());
      EXPECT_EQ(priorityCodes(), std::vector<int32_t>{QVXDirectiveCommSuspendSession});
    }
    // Neither branch files a retry for a 429.
    EXPECT_TRUE(manager_->timedDirectives().empty());
  }
  // Only a 429 carries a retry-after.
  platform::HTTPHeaderFields headers;
  headers.set("Retry-After", "120");
  EXPECT_EQ(manager_->retryAfterValueFromResponse(answered(503, headers)->response()), 0);
}

TEST_F(CommErrorTest, PurgeSendsEveryOtherStoredSession) {
  const auto layer = QVXSqliteAbstractionLayer::create();
  ASSERT_TRUE(layer);
  globals_->setSqlAbstractionLayer(layer);
  // Inserted out of order, with start times that grow with the id: session 6 starts one second
  // after session 5.
  for (const uint32_t id : {7u, 5u, 6u}) {
    QVXSessionInfo stored;
    stored.setVisitorId(session_->visitorId());
    stored.setSessionId(id);
    stored.setSessionSequence(2);
    stored.setStartedTimestamp(now().addingTimeInterval(id));
    ASSERT_EQ(layer->insertSession(stored), 1);
  }
  makeManager();
  EXPECT_EQ(manager_->purgeSessionDataExcludingVisitorId(session_->visitorId(), 7, 2, true), 0);
  std::vector<uint64_t> ids;
  for (const auto& directive : controller_->takeNormal()) {
    EXPECT_EQ(directive->directive(), QVXDirectiveGetMetrics);
    ids.push_back(directive->sessionId());
  }
  // Session 7 with sequence 2 is the excluded one. The others come back newest first, neither in
  // the order of insertion (5, 6) nor ascending.
  EXPECT_EQ(ids, (std::vector<uint64_t>{6, 5}));

  // Both sessions are queued again, so the first purge left them in the store. Passing false adds
  // the stop directive, and it must come last so the data is handled before the thread stops.
  manager_->purgeSessionDataExcludingVisitorId(session_->visitorId(), 7, 2, false);
  EXPECT_EQ(controller_->codes(controller_->normal),
            (std::vector<int32_t>{QVXDirectiveGetMetrics, QVXDirectiveGetMetrics,
                                  QVXDirectiveStopCommThread}));
}

}  // namespace
}  // namespace qvx::testing
