/*
 * Posts a reason, a single byte, for a session's visit and checks the beacon as the peer decoded
 * it, as well as the refusals and the timeout. make() builds the operation from a factory that
 * uses the serializer, send factory and configuration inherited from the upload fixture, and its
 * callbacks write into a ReasonOutcome owned by the test. Most tests call start() directly and
 * read the outcome afterwards. The slow answer needs a worker thread, because start() blocks there
 * while the test runs the main run loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/threads/run_loop.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "tests/replay/upload/upload_fixture.h"

namespace qvx::replay {
namespace send_reason_operation_test {

using qvx::testing::ScriptedAnswer;

// The counters are atomic because the test reads them while a worker may be in a callback. The
// vector has no such protection, so read it only when no callback can be running.
struct ReasonOutcome {
  std::atomic<int> successes{0};
  std::atomic<int> errorCount{0};
  std::vector<ReplayError> errors;
};

class SendReasonOperationTest : public upload_fixture::UploadTest {
 protected:
  std::shared_ptr<AsyncOperation> make(Reason reason, std::int64_t sequence,
                                       ReasonOutcome& outcome) {
    return make(reason,
                std::make_shared<Session>(VisitId{"V", 7, sequence}, SessionState::full, 390, 844),
                outcome);
  }
  // Takes the session as a pointer so that a test can pass none. A nullptr argument selects this
  // overload, since it does not convert to an integer.
  std::shared_ptr<AsyncOperation> make(Reason reason, std::shared_ptr<Session> session,
                                       ReasonOutcome& outcome) {
    return factory_->makeOperation(ReasonsOperationType::send(
        reason, session, platform::Date::now(), [&outcome] { ++outcome.successes; },
        [&outcome](const ReplayError& error) {
          // The error is stored before the counter goes up, so whoever sees the new count finds
          // the error already in place.
          outcome.errors.push_back(error);
          ++outcome.errorCount;
        }));
  }

  std::shared_ptr<ReasonsOperationFactory> factory_ =
      std::make_shared<ReasonsOperationFactory>(serializer_, sends_, configuration_, nullptr);
};

TEST_F(SendReasonOperationTest, EachReasonIsOneBytePostedForTheSessionsVisit) {
  struct Row {
    Reason reason;
    std::int64_t sequence;
    std::string visit;
    std::string payload;
  };
  // A sequence of -1 leaves the suffix off the visit id, giving "V_7", while 2 gives "V_7-2". The
  // zero byte is built with a length because the literal "\0" would become an empty string.
  const std::vector<Row> rows = {
      {Reason::fullStorage, -1, "V_7", std::string(1, '\0')},
      {Reason::retentionTime, 2, "V_7-2", "\x01"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.visit);
    ReasonOutcome outcome;
    // make() reads the time again for itself. The exact comparison in milliseconds below holds
    // only if the clock does not advance between the two reads.
    const double eventTime = platform::Date::now().timeIntervalSince1970();
    make(row.reason, row.sequence, outcome)->start();
    EXPECT_EQ(outcome.successes.load(), 1);
    EXPECT_TRUE(outcome.errors.empty());
    const auto request = peer_->requests().back();
    EXPECT_EQ(request.query("si"), row.visit);
    ASSERT_TRUE(request.replayBeacon.has_value());
    const auto& beacon = *request.replayBeacon;
    EXPECT_EQ(beacon.type, 2);
    EXPECT_EQ(beacon.payloadTag, 0x000E);
    EXPECT_EQ(beacon.payload, row.payload);
    EXPECT_EQ(beacon.visitorId, "V");
    EXPECT_EQ(beacon.visitId, row.visit);
    EXPECT_EQ(beacon.startTime, static_cast<std::uint64_t>(eventTime * 1000));
    // A reason marks a moment, not a span, so both times are equal.
    EXPECT_EQ(beacon.endTime, beacon.startTime);
    EXPECT_FALSE(beacon.partCount.has_value());
    EXPECT_EQ(beacon.forwardOnly, 0);
  }
  EXPECT_EQ(serializer_->maxBeaconSize(), 153600) << "taken from the tracking configuration";
}

TEST_F(SendReasonOperationTest, ABeaconAboveTheMaximumIsNotPosted) {
  // With a limit of 20 bytes even this one-byte payload does not fit once it is wrapped as a
  // beacon, and the serializer's error arrives through the operation's error callback.
  configuration_->configuration->setMaxBeaconSizeBytes(20);
  ReasonOutcome outcome;
  make(Reason::fullStorage, 1, outcome)->start();
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(
      outcome.errors[0].is(BeaconSerializerError::kName, BeaconSerializerError::unsplittableBeacon));
  EXPECT_EQ(outcome.successes.load(), 0);
  EXPECT_TRUE(peer_->requests().empty());

  // A failed post is reported once and not tried again.
  configuration_->configuration->setMaxBeaconSizeBytes(153600);
  ScriptedAnswer failure;
  failure.status = 500;
  // Only one failure is queued. A second attempt would be answered with success by default, so a
  // hidden retry would show as an extra request.
  peer_->enqueueReplay(failure);
  ReasonOutcome failed;
  make(Reason::fullStorage, 1, failed)->start();
  EXPECT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(peer_->requests().size(), 1u);
}

TEST_F(SendReasonOperationTest, ASlowAnswerLogsOneTimeOutAndCallsTheHandlerOnce) {
  ScriptedAnswer held;
  held.body = "{}";
  held.contentType = "application/json";
  held.hold = true;
  peer_->enqueueReplay(held);
  ReasonOutcome outcome;
  auto operation = make(Reason::retentionTime, 2, outcome);
  // The lambda copies the shared pointer, which keeps the operation alive for the thread. start()
  // does not return until the held answer is released.
  std::thread worker([operation] { operation->start(); });
  // The request must have reached the peer before the run loop moves on, otherwise the timeout
  // could run out with nothing posted.
  ASSERT_TRUE(peer_->waitForRequests(1));
  platform::RunLoop::main().runFor(5);
  EXPECT_EQ(logger_->count(" timeout reached"), 1u);
  // The timeout only writes a log line. Neither handler runs, and the later answer still counts as
  // a success.
  EXPECT_EQ(outcome.successes.load() + outcome.errorCount.load(), 0);
  // The release has to come before join(), which would otherwise wait for a thread that is itself
  // waiting for the answer.
  peer_->releaseHeld();
  worker.join();
  EXPECT_EQ(outcome.successes.load(), 1);
  EXPECT_EQ(outcome.errorCount.load(), 0);
  EXPECT_TRUE(operation->isFinished());
  // Another 120 seconds after the end show that the timeout neither repeats nor fires for a
  // finished operation.
  platform::RunLoop::main().runFor(120);
  EXPECT_EQ(logger_->count(" timeout reached"), 1u);
}

TEST_F(SendReasonOperationTest, WithoutASessionNothingIsPostedAndTheErrorIsReported) {
  ReasonOutcome outcome;
  auto operation = make(Reason::fullStorage, nullptr, outcome);
  operation->start();
  EXPECT_TRUE(operation->isFinished());
  ASSERT_EQ(outcome.errors.size(), 1u);
  // A missing session is reported as a serializer error, and the operation still finishes, so a
  // queue would not be held up by it.
  EXPECT_TRUE(outcome.errors[0].is(BeaconSerializerError::kName, BeaconSerializerError::noBeacon));
  EXPECT_EQ(outcome.successes.load(), 0);
  EXPECT_TRUE(peer_->requests().empty());
}

}  // namespace send_reason_operation_test
}  // namespace qvx::replay
