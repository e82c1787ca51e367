/*
 * Sends screenshot and beacon-data jobs through their operations to a scripted peer and compares
 * what arrives, what the callbacks receive and what is logged. A screenshot job carries only an
 * id, so its file must be written first; the operation loads it, packs it into one or several
 * requests and reports a single success or error. The peer answers from a queue filled beforehand
 * and keeps every request it got, so counts run on across sends within a test.
 */
#include "replay/QuorvaneSessionReplay/Worker/Sync/send_job_operations.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/core/Connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "tests/replay/Worker/Sync/upload_fixture.h"

namespace qvx::replay {
namespace send_job_operations_test {

using qvx::testing::ScriptedAnswer;

// The id doubles as the file's name and is expected unchanged in the beacon's md5 field.
const std::string kScreenshotId = "9e107d9d372bb6826bd81d3542a419d6";

// Keeps the lines handed to it instead of storing them.
class RecordingLogManager : public LogManager {
 public:
  // The base gets null collaborators, which works here because the override below keeps the line
  // itself and does not call the base.
  RecordingLogManager() : LogManager(nullptr, nullptr) {}
  void addLog(const std::string& message, platform::Date, const std::optional<std::string>& visitId)
      override {
    lines.push_back(message);
    EXPECT_FALSE(visitId.has_value()) << "filed under the current session";
  }
  std::vector<std::string> lines;
};

// What reached a sender's callbacks.
struct JobOutcome {
  int successes = 0;
  std::vector<ReplayError> errors;
};

class SendJobOperationsTest : public upload_fixture::UploadTest {
 protected:
  // A screenshot file of `size` bytes under `id` in the folder "tmp".
  static platform::Bytes writeScreenshot(std::size_t size, const std::string& id = kScreenshotId) {
    platform::Bytes bytes(size);
    // Multiplying by 31 alone would repeat after 256 bytes; the slow second term shifts the
    // pattern, so byte 0 is 0 but byte 256 is 1. Parts joined in the wrong order therefore do not
    // compare equal.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    const auto folder = LocalStorageManager::screenshotsFolderURL();
    EXPECT_TRUE(folder.has_value());
    auto files = platform::FileManager::defaultManager();
    files->createDirectoryAtPath(folder->path(), true, nullptr);
    EXPECT_TRUE(files->writeData(folder->appendingPathComponent(id).path(), bytes, true, nullptr));
    return bytes;
  }

  JobOutcome sendScreenshot(const std::string& id = kScreenshotId) {
    JobOutcome outcome;
    auto job = std::make_shared<ScreenshotJob>(id, "V_7-2", "V", platform::Date(1765000000.5));
    auto operation = std::make_shared<SendScreenshotJobOperation>(
        job, nullptr, sends_, serializer_, logs_, configuration_, nullptr,
        [&outcome, job](const std::shared_ptr<ScreenshotJob>& sent) {
          EXPECT_EQ(sent, job);
          ++outcome.successes;
        },
        [&outcome](const ReplayError& error) { outcome.errors.push_back(error); });
    operation->start();
    return outcome;
  }

  std::shared_ptr<RecordingLogManager> logs_ = std::make_shared<RecordingLogManager>();
};

TEST_F(SendJobOperationsTest, AScreenshotWithinTheMaximumIsOnePost) {
  const platform::Bytes file = writeScreenshot(20000);
  const JobOutcome outcome = sendScreenshot();
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_TRUE(outcome.errors.empty());
  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].replayBeacon.has_value());
  const auto& beacon = *requests[0].replayBeacon;
  EXPECT_EQ(beacon.type, 1);
  EXPECT_EQ(beacon.payload, text(file));
  EXPECT_EQ(beacon.md5, kScreenshotId);
  EXPECT_EQ(beacon.visitorId, "V");
  EXPECT_EQ(beacon.visitId, "V_7-2");
  // The job's time of 1765000000.5 seconds goes out in milliseconds, with the half second kept. A
  // screenshot is a single moment, so start and end are equal.
  EXPECT_EQ(beacon.startTime, 1765000000500u);
  EXPECT_EQ(beacon.endTime, 1765000000500u);
  EXPECT_FALSE(beacon.partCount.has_value());
  EXPECT_EQ(logger_->lines().back(),
            (testing::RecordingLegacyLogger::Line{
                0x100, 0, "Sent screenshot for visitId: V_7-2 ->\n" + kScreenshotId + ": 20000 bytes."}));
}

TEST_F(SendJobOperationsTest, ALargeScreenshotGoesInOrderedPartsAndAFailedPartEndsTheRun) {
  // With a body limited to 153600 bytes, 400000 bytes need three parts, since two hold at most
  // 307200.
  const platform::Bytes file = writeScreenshot(400000);
  const JobOutcome sent = sendScreenshot();
  EXPECT_EQ(sent.successes, 1);
  auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(requests[i].replayBeacon.has_value());
    // Part indexes count from 1, not from 0.
    EXPECT_EQ(requests[i].replayBeacon->partIndex, i + 1);
    EXPECT_EQ(requests[i].replayBeacon->partCount, 3u);
    EXPECT_LE(requests[i].body.size(), 153600u);
  }
  EXPECT_EQ(qvx::testing::joinedReplayPayload(requests, *requests[0].replayBeacon->identifier),
            text(file));

  // Sent again: a new identifier; the second part is refused, the third never goes.
  ScriptedAnswer accepted;
  // An accepting answer needs a JSON object as its body; the default empty body counts as an
  // error, as the beacon test below shows.
  accepted.body = "{}";
  ScriptedAnswer refused;
  refused.status = 500;
  peer_->enqueueReplay(accepted);
  peer_->enqueueReplay(refused);
  logger_->clear();
  const JobOutcome failed = sendScreenshot();
  EXPECT_EQ(failed.successes, 0);
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_TRUE(failed.errors[0].is(APIConnectionError::kName, APIConnectionError::serverError));
  requests = peer_->requests();
  // Three requests from the first run and two from the second, so indexes 3 and 4 belong to the
  // second.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[3].replayBeacon->identifier, requests[0].replayBeacon->identifier);
  EXPECT_EQ(requests[4].replayBeacon->partIndex, 2u);
  // The part that got through leaves no line of its own; the failed run logs just its error.
  ASSERT_EQ(logger_->messages().size(), 1u);
  EXPECT_EQ(logger_->messages()[0],
            "Failed to send image to server (" + failed.errors[0].description() + ")");
}

TEST_F(SendJobOperationsTest, AMissingFileOrAnIdThatIsNoFileNameSendsNothing) {
  // A file named "x" really exists, so when the id "x" fails below it is the id's form that is
  // refused and not a missing file.
  writeScreenshot(10, "x");
  for (const std::string& id : {kScreenshotId, std::string("../x"), std::string("x"),
                               std::string("9E107D9D372BB6826BD81D3542A419D6")}) {
    SCOPED_TRACE(id);
    logger_->clear();
    logs_->lines.clear();
    const JobOutcome outcome = sendScreenshot(id);
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.errors.size(), 1u);
    ASSERT_TRUE(outcome.errors[0].platformError().has_value());
    // A malformed id gives the same error code as a missing file, so the code does not tell the
    // two apart.
    EXPECT_EQ(outcome.errors[0].platformError()->code(), ENOENT);
    const std::string line =
        "Failed to prepare payload for screenshotJob: QuorvaneSessionReplay.ScreenshotJob, "
        "error: " +
        outcome.errors[0].description();
    // The same text goes to the legacy logger and to the session's own log.
    EXPECT_EQ(logger_->lines(), (std::vector<testing::RecordingLegacyLogger::Line>{
                                    {0x2000000, 3, line}}));
    EXPECT_EQ(logs_->lines, std::vector<std::string>{line});
  }
  EXPECT_TRUE(peer_->requests().empty());
}

TEST_F(SendJobOperationsTest, ABeaconDataJobIsSentUnchanged) {
  const platform::Bytes data = beacon();
  auto job = std::make_shared<BeaconDataJob>(data, "V_7-2", platform::Date(1), platform::Date(2), 6);
  ScriptedAnswer tooMany;
  tooMany.status = 429;
  // Answers are used up in this order: the default one for the first send, the 429 for the second.
  peer_->enqueueReplay(ScriptedAnswer{});
  peer_->enqueueReplay(tooMany);
  // Sized before the loop because the callbacks keep references to its elements; growing it later
  // could move them.
  std::vector<JobOutcome> outcomes(2);
  for (JobOutcome& outcome : outcomes) {
    // One job is sent by two separate operations, so a failed send must leave the job fit to be
    // sent again.
    std::make_shared<SendBeaconDataJobOperation>(
        job, sends_,
        [&outcome, job](const std::shared_ptr<BeaconDataJob>& sent) {
          EXPECT_EQ(sent, job);
          ++outcome.successes;
        },
        [&outcome](const ReplayError& error) { outcome.errors.push_back(error); })
        ->start();
  }
  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, text(data));
  EXPECT_EQ(requests[0].query("si"), "V_7-2");
  // The first answer is an empty 200, which is no JSON object.
  ASSERT_EQ(outcomes[0].errors.size(), 1u);
  ASSERT_EQ(outcomes[1].errors.size(), 1u);
  // A 429 gives the same error as the 500 above; the status itself survives only in the error's
  // text, which the last check looks for.
  EXPECT_TRUE(outcomes[1].errors[0].is(APIConnectionError::kName, APIConnectionError::serverError));
  EXPECT_EQ(logger_->lines().back(),
            (testing::RecordingLegacyLogger::Line{
                0x200, 3,
                "Failed to send beaconDataJob to server (" + outcomes[1].errors[0].description() +
                    ")"}));
  EXPECT_NE(logger_->lines().back().message.find("statusCode 429"), std::string::npos);
}

}  // namespace send_job_operations_test
}  // namespace qvx::replay
