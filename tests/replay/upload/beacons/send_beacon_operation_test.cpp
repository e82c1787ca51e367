/*
 * Sends beacons through the send operation to a scripted peer and checks three results together:
 * which callback ran, what the retry counter holds and what the peer received. send() builds an
 * operation, optionally cancels it, starts it and returns what its callbacks recorded, so it
 * depends on the operation being finished when start() returns. Table rows carry the scripted
 * answer with the expected result. The last two tests post nothing: they check which errors count
 * as retryable and when a stored job has outlived its retention time.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/ns_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/connection/retryable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "tests/replay/upload/upload_fixture.h"

namespace qvx::replay {
namespace send_beacon_operation_test {

using qvx::testing::ScriptedAnswer;

// What reached the callbacks of one send.
struct SendOutcome {
  int successes = 0;
  // A vector rather than a single error, so that a second call of the error callback shows up as a
  // wrong size.
  std::vector<ReplayError> errors;
};

class SendBeaconOperationTest : public upload_fixture::UploadTest {
 protected:
  SendOutcome send(const platform::Bytes& body, SendBeaconOperationFactory& factory,
                   bool cancelFirst = false) {
    SendOutcome outcome;
    // Both callbacks hold a reference to the local outcome, so the operation must have made its
    // last call before send() returns. The isFinished() check below guards that.
    auto operation = factory.makeSendBeaconOperation(
        body, "V_7-2", [&outcome] { ++outcome.successes; },
        [&outcome](const ReplayError& error) { outcome.errors.push_back(error); });
    // The operation is cancelled before it starts, yet it is still started: a cancelled operation
    // must also reach the finished state.
    if (cancelFirst) operation->cancel();
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    return outcome;
  }
};

TEST_F(SendBeaconOperationTest, TheAnswerDecidesTheCallbackAndTheRetryCount) {
  enum class Expect { success, responseError, serverError, transport };
  struct Row {
    const char* what;
    ScriptedAnswer answer;
    Expect expect;
    std::int64_t code = 0;  // APIResponseError case or status code
  };
  auto answer = [](int status, std::string body) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = "application/json";
    return a;
  };
  // The status and body are those of a success, so the failure in this row can only come from the
  // drop flag.
  ScriptedAnswer dropped = answer(200, "{}");
  dropped.drop = true;
  // Status 200 alone is not enough and other 2xx codes do not pass: 202 and 204 count as server
  // errors. Under 200 the body must be JSON, and it fails only when dynamicConfig is an object
  // whose status is ERROR. With the plain string "ERROR" in its place there is no status to read,
  // and the send succeeds.
  const std::vector<Row> rows = {
      {"200 {}", answer(200, "{}"), Expect::success},
      {"200 OK", answer(200, R"({"dynamicConfig":{"status":"OK"}})"), Expect::success},
      {"200 dynamicConfig no object", answer(200, R"({"dynamicConfig":"ERROR"})"),
       Expect::success},
      {"200 ERROR", answer(200, R"({"dynamicConfig":{"status":"ERROR"}})"), Expect::responseError,
       APIResponseError::beaconResponseJsonContainsError},
      {"200 empty", answer(200, ""), Expect::responseError,
       APIResponseError::beaconResponseNonJsonable},
      {"200 not JSON", answer(200, "not json"), Expect::responseError,
       APIResponseError::beaconResponseNonJsonable},
      {"202", answer(202, "{}"), Expect::serverError, 202},
      {"204", answer(204, ""), Expect::serverError, 204},
      {"429", answer(429, "{}"), Expect::serverError, 429},
      {"dropped", dropped, Expect::transport},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Starting from 2 makes both effects visible: a success resets the counter to 0, a failure
    // leaves it at 2. It is set again for each row because a successful row has cleared it.
    retries_->setCurrentNumberOfRetries(2);
    peer_->enqueueReplay(row.answer);
    // The peer keeps its requests across rows, so the check is on the difference. Exactly one more
    // request also shows that the operation does not repeat a failed post by itself.
    const std::size_t before = peer_->requests().size();
    const platform::Bytes body = beacon();
    const SendOutcome outcome = send(body, *sends_);

    const auto requests = peer_->requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.body, text(body)) << "the body is the beacon, byte for byte";
    EXPECT_TRUE(request.isReplayBeacon);
    // The index below is size() - 2 in unsigned arithmetic, which would wrap to a huge value with
    // fewer than two items.
    ASSERT_GE(request.queryItems.size(), 2u);
    EXPECT_EQ(request.queryItems[request.queryItems.size() - 2].first, "tx");
    EXPECT_EQ(request.queryItems.back().first, "si");
    EXPECT_EQ(request.query("si"), "V_7-2");

    if (row.expect == Expect::success) {
      EXPECT_EQ(outcome.successes, 1);
      EXPECT_TRUE(outcome.errors.empty());
      EXPECT_EQ(retries_->currentNumberOfRetries(), 0);
      continue;
    }
    EXPECT_EQ(outcome.successes, 0);
    // A fatal check, because errors[0] is read below.
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_EQ(retries_->currentNumberOfRetries(), 2);
    const ReplayError& error = outcome.errors[0];
    switch (row.expect) {
      case Expect::responseError:
        EXPECT_TRUE(error.is(APIResponseError::kName, row.code)) << error.description();
        break;
      case Expect::serverError:
        EXPECT_TRUE(error.is(APIConnectionError::kName, APIConnectionError::serverError));
        // The status code is looked up in the description: a 429 answer must give a text
        // containing "statusCode 429", while the error's own code is serverError for each such
        // row.
        EXPECT_NE(error.description().find("statusCode " + std::to_string(row.code)),
                  std::string::npos);
        break;
      // Only the transport rows get here, since success has already left through continue. Such an
      // error carries the platform's error inside it.
      default:
        EXPECT_TRUE(error.platformError().has_value()) << error.description();
        break;
    }
  }
  // The operation logs nothing of its own.
  EXPECT_TRUE(logger_->lines().empty());
}

TEST_F(SendBeaconOperationTest, NoBeaconURLOrACancelledSendPostsNothing) {
  // This connection factory is never given a beacon URL. The send is refused through the error
  // callback, before the peer sees a request.
  auto unconfigured = std::make_shared<ConnectionFactory>();
  SendBeaconOperationFactory noURL(connection_, retries_, unconfigured);
  const SendOutcome refused = send(beacon(), noURL);
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_TRUE(refused.errors[0].is(ConnectionFactoryError::kName,
                                   ConnectionFactoryError::unexistingBeaconURL));

  const SendOutcome cancelled = send(beacon(), *sends_, true);
  // A cancelled send calls neither callback, so code that waits for one of them would wait
  // forever. The empty request list at the end covers both sends of this test.
  EXPECT_EQ(cancelled.successes, 0);
  EXPECT_TRUE(cancelled.errors.empty());
  EXPECT_TRUE(peer_->requests().empty());
}

TEST_F(SendBeaconOperationTest, TheReplayScriptLeavesTheSharedScriptToOtherRequests) {
  ScriptedAnswer shared;
  shared.status = 503;
  // enqueue() fills the shared script, enqueueReplay() the one for replay beacons. If the beacon
  // consumed the shared 503, the send below would fail.
  peer_->enqueue(shared);
  const SendOutcome outcome = send(beacon(), *sends_);
  EXPECT_EQ(outcome.successes, 1) << "a replay beacon is answered 200 {} once its script is empty";
  // A body the peer cannot read is refused as a server would refuse it.
  const SendOutcome broken = send(platform::Bytes{0x00, 0x00, 0x00}, *sends_);
  ASSERT_EQ(broken.errors.size(), 1u);
  EXPECT_NE(broken.errors[0].description().find("statusCode 400"), std::string::npos);
  // The refused request is recorded too, at index 1, together with the violations the peer found
  // in it.
  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[1].violations.empty());
}

TEST(RetryClassificationTest, OnlyTheTwoEnumerationsAreEverRetried) {
  struct Row {
    const char* what;
    ReplayError error;
    bool retryable;
  };
  // Being a connection error does not decide it: status 400, 500 and 599 are retryable, but 399,
  // 429 and 600 are not, and neither are bodyNil and responseNil of the same type. The three
  // response errors are retryable, while transport, serializer and connection factory errors are
  // not.
  const std::vector<Row> rows = {
      {"399", APIConnectionError::makeServerError(399), false},
      {"400", APIConnectionError::makeServerError(400), true},
      {"429", APIConnectionError::makeServerError(429), false},
      {"500", APIConnectionError::makeServerError(500), true},
      {"599", APIConnectionError::makeServerError(599), true},
      {"600", APIConnectionError::makeServerError(600), false},
      {"bodyNil", APIConnectionError::error(APIConnectionError::bodyNil), false},
      {"responseNil", APIConnectionError::error(APIConnectionError::responseNil), false},
      {"body response",
       APIResponseError::error(APIResponseError::beaconBodyResponseError), true},
      {"not JSON", APIResponseError::error(APIResponseError::beaconResponseNonJsonable), true},
      {"ERROR", APIResponseError::error(APIResponseError::beaconResponseJsonContainsError), true},
      {"transport", ReplayError(platform::NSError("NSURLErrorDomain", -1005, {})), false},
      {"serializer",
       BeaconSerializerError::error(BeaconSerializerError::unsplittableBeacon), false},
      {"connection factory",
       ConnectionFactoryError::error(ConnectionFactoryError::unexistingBeaconURL), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Retryable::isRetryable(row.error), row.retryable) << row.what;
  }
}

TEST(JobRetentionTest, AJobIsDroppedOnlyWhenStrictlyOlderThanTheRetention) {
  // The clock is held by hand so that an age of 600 stays exactly 600. With a running clock the
  // row at the limit would slip past it and be discarded.
  platform::ScopedManualClock clock;
  const double now = 1765000000.0;
  clock->setWallTime(now);
  struct Row {
    const char* what;
    double age;  // seconds before now of the reference date
    double retention;
    bool discarded;
  };
  // A retention of 0 switches the limit off instead of discarding everything. A NaN retention also
  // keeps the job, as does a reference date in the future, whose age is negative.
  const std::vector<Row> rows = {
      {"0.0 keeps any age", 1e9, 0.0, false},
      {"age equal to the limit", 600, 600, false},
      {"1 ms older", 600.001, 600, true},
      {"future date", -3600, 600, false},
      {"NaN retention", 1e9, std::nan(""), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const platform::Date reference(now - row.age);
    const platform::Date fresh(now);
    // Each kind measures from its own date: the other date is fresh (screenshot) or old (data).
    ScreenshotJob screenshot("s", "V_7-2", "V", reference);
    // The two data jobs differ only in which end of the range is the reference date. In the row
    // with age 600.001 the first must be discarded and the second kept, which shows that the start
    // time alone counts.
    BeaconDataJob byStart({1}, "V_7-2", reference, fresh, 6);
    BeaconDataJob byEnd({1}, "V_7-2", fresh, reference, 6);
    EXPECT_EQ(screenshot.shouldDiscardDueRetentionTime(row.retention), row.discarded);
    EXPECT_EQ(byStart.shouldDiscardDueRetentionTime(row.retention), row.discarded);
    EXPECT_FALSE(byEnd.shouldDiscardDueRetentionTime(row.retention)) << "endTime is no reference";
  }
}

}  // namespace send_beacon_operation_test
}  // namespace qvx::replay
