/*
 * Runs the send operations for screenshot and beacon-data jobs against a scripted peer and checks
 * what reaches the peer, the callbacks, the logs and the disk. A screenshot test first puts an
 * entry into the screenshots folder, normally under the MD5 of its bytes, and then calls
 * sendScreenshot, which starts one operation and gathers its callbacks in a JobOutcome. The peer's
 * requests add up over a whole test, so later sends are found at later indexes. The logger and the
 * log manager add up too, which is why loops over several cases clear both before each send.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/send_job_operations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "tests/replay/upload/upload_fixture.h"

namespace qvx::replay {
namespace send_job_operations_test {

using qvx::testing::ScriptedAnswer;
namespace fs = std::filesystem;

// Has the form of a stored name, 32 lowercase hex digits, but no test writes a file under it, so
// it stands for a missing screenshot.
const std::string kScreenshotId = "9e107d9d372bb6826bd81d3542a419d6";

// Keeps the lines handed to it instead of storing them.
class RecordingLogManager : public LogManager {
 public:
  // The null dependencies are enough because the addLog override does not pass anything on to the
  // base class.
  RecordingLogManager() : LogManager(nullptr, nullptr) {}
  void addLog(const std::string& message, platform::Date, const std::optional<std::string>& visitId)
      override {
    lines.push_back(message);
    // The job has a visit ID of its own, yet the line must come without one.
    EXPECT_FALSE(visitId.has_value()) << "filed under the current session";
  }
  std::vector<std::string> lines;
};

// What reached a sender's callbacks.
struct JobOutcome {
  // A count and not a flag, so that a callback called twice would show.
  int successes = 0;
  std::vector<ReplayError> errors;
};

class SendJobOperationsTest : public upload_fixture::UploadTest {
 protected:
  // A screenshot of `size` bytes.
  static platform::Bytes screenshotBytes(std::size_t size) {
    platform::Bytes bytes(size);
    // The same size gives the same bytes and so the same MD5. i * 31 alone would repeat every 256
    // bytes; i / 251 shifts the pattern, so byte 0 is 0 but byte 256 is 7936 + 1, cut to 1. Parts
    // joined in the wrong order would therefore not match.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return bytes;
  }
  // The path of the entry `id` in the folder "tmp", which is made when missing.
  static std::string screenshotPath(const std::string& id) {
    const auto folder = LocalStorageManager::screenshotsFolderURL();
    EXPECT_TRUE(folder.has_value());
    // Some tests create links, folders and pipes at this path with plain system calls, which do
    // not make a missing parent folder.
    platform::FileManager::defaultManager()->createDirectoryAtPath(folder->path(), true, nullptr);
    return folder->appendingPathComponent(id).path();
  }
  // A file holding `bytes` under `id` (by default their MD5, as the store names it).
  static platform::Bytes writeFile(const platform::Bytes& bytes, std::string id = {}) {
    // An empty id asks for the MD5 name. Tests that need a name and bytes that disagree have to
    // pass the id.
    if (id.empty()) id = CommonCryptoWrapper::md5(bytes);
    EXPECT_TRUE(platform::FileManager::defaultManager()->writeData(screenshotPath(id), bytes, true,
                                                                   nullptr));
    return bytes;
  }
  // A screenshot file of `size` bytes, named as the store names it.
  static platform::Bytes writeScreenshot(std::size_t size) {
    return writeFile(screenshotBytes(size));
  }

  // Returns as soon as start() does, so the outcome is complete only because the operation ends
  // within that call. The callbacks hold the local outcome by reference and would outlive it
  // otherwise.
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

// 20000 bytes fit into one request, which then carries no part count. The beacon's MD5 field
// equals the file's name, since the name is the MD5 of the bytes.
TEST_F(SendJobOperationsTest, AScreenshotWithinTheMaximumIsOnePost) {
  const platform::Bytes file = writeScreenshot(20000);
  const std::string id = CommonCryptoWrapper::md5(file);
  const JobOutcome outcome = sendScreenshot(id);
  EXPECT_EQ(outcome.successes, 1);
  EXPECT_TRUE(outcome.errors.empty());
  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].replayBeacon.has_value());
  const auto& beacon = *requests[0].replayBeacon;
  EXPECT_EQ(beacon.type, 1);
  EXPECT_EQ(beacon.payload, text(file));
  EXPECT_EQ(beacon.md5, id);
  EXPECT_EQ(beacon.visitorId, "V");
  EXPECT_EQ(beacon.visitId, "V_7-2");
  // The job's date of 1765000000.5 seconds becomes 1765000000500 milliseconds. A screenshot has a
  // single moment, so start and end are equal.
  EXPECT_EQ(beacon.startTime, 1765000000500u);
  EXPECT_EQ(beacon.endTime, 1765000000500u);
  EXPECT_FALSE(beacon.partCount.has_value());
  EXPECT_EQ(logger_->lines().back(),
            (testing::RecordingLegacyLogger::Line{
                0x100, 0, "Sent screenshot for visitId: V_7-2 ->\n" + id + ": 20000 bytes."}));
}

// A request body may hold at most 153600 bytes, fields included. Two bodies carry no more than
// 307200, so 400000 bytes need three parts, numbered from 1 and tied together by a shared
// identifier.
TEST_F(SendJobOperationsTest, ALargeScreenshotGoesInOrderedPartsAndAFailedPartEndsTheRun) {
  const platform::Bytes file = writeScreenshot(400000);
  const std::string id = CommonCryptoWrapper::md5(file);
  const JobOutcome sent = sendScreenshot(id);
  EXPECT_EQ(sent.successes, 1);
  auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(requests[i].replayBeacon.has_value());
    EXPECT_EQ(requests[i].replayBeacon->partIndex, i + 1);
    EXPECT_EQ(requests[i].replayBeacon->partCount, 3u);
    EXPECT_LE(requests[i].body.size(), 153600u);
  }
  EXPECT_EQ(qvx::testing::joinedReplayPayload(requests, *requests[0].replayBeacon->identifier),
            text(file));

  // Sent again: a new identifier; the second part is refused, the third never goes.
  ScriptedAnswer accepted;
  // The body has to be a JSON object: an empty 200 counts as an error, and the run would then end
  // at the first part.
  accepted.body = "{}";
  ScriptedAnswer refused;
  refused.status = 500;
  peer_->enqueueReplay(accepted);
  peer_->enqueueReplay(refused);
  logger_->clear();
  const JobOutcome failed = sendScreenshot(id);
  EXPECT_EQ(failed.successes, 0);
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_TRUE(failed.errors[0].is(APIConnectionError::kName, APIConnectionError::serverError));
  requests = peer_->requests();
  // Three requests from the first run and two from the second. Index 3 is the second run's first
  // part, index 4 its refused one.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[3].replayBeacon->identifier, requests[0].replayBeacon->identifier);
  EXPECT_EQ(requests[4].replayBeacon->partIndex, 2u);
  // One line for the whole run, with none for the part that was accepted.
  ASSERT_EQ(logger_->messages().size(), 1u);
  EXPECT_EQ(logger_->messages()[0],
            "Failed to send image to server (" + failed.errors[0].description() + ")");
}

// A file named "x" does exist, so the "x" and "../x" cases fail because of the name and not for
// lack of a file. A bad name gives the same ENOENT as a missing file, one line at level 3, and the
// same line in the log manager.
TEST_F(SendJobOperationsTest, AMissingFileOrAnIdThatIsNoFileNameSendsNothing) {
  writeFile(screenshotBytes(10), "x");
  for (const std::string& id : {kScreenshotId, std::string("../x"), std::string("x"),
                               std::string("9E107D9D372BB6826BD81D3542A419D6")}) {
    SCOPED_TRACE(id);
    logger_->clear();
    logs_->lines.clear();
    const JobOutcome outcome = sendScreenshot(id);
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.errors.size(), 1u);
    ASSERT_TRUE(outcome.errors[0].platformError().has_value());
    EXPECT_EQ(outcome.errors[0].platformError()->code(), ENOENT);
    const std::string line =
        "Failed to prepare payload for screenshotJob: QuorvaneSessionReplay.ScreenshotJob, "
        "error: " +
        outcome.errors[0].description();
    EXPECT_EQ(logger_->lines(), (std::vector<testing::RecordingLegacyLogger::Line>{
                                    {0x2000000, 3, line}}));
    EXPECT_EQ(logs_->lines, std::vector<std::string>{line});
  }
  EXPECT_TRUE(peer_->requests().empty());
}

// The failure line of a job whose screenshot could not be prepared.
std::string prepareFailureLine(const ReplayError& error) {
  return "Failed to prepare payload for screenshotJob: QuorvaneSessionReplay.ScreenshotJob, "
         "error: " +
         error.description();
}

// An entry under a screenshot's name that the store could never have written (a link to a file
// outside the sandbox or to a device, a folder, a pipe) is not read: it is skipped with one
// WARNING line and removed (the link, never its target), and nothing is sent.
TEST_F(SendJobOperationsTest, AnEntryThatIsNoStoredScreenshotIsSkippedWithOneWarningAndRemoved) {
  const platform::Bytes image = screenshotBytes(300);
  // The name is valid and the link's target holds matching bytes, so only the kind of entry can be
  // the reason for refusing it.
  const std::string id = CommonCryptoWrapper::md5(image);
  const std::string outside = platform::AppSandbox::deviceRoot() + "/outside.jpg";
  {
    std::ofstream out(outside, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  struct Case {
    const char* what;
    // Puts the entry at the given path. All cases use the same path, so each one relies on the
    // send before it having removed its entry.
    std::function<void(const std::string&)> make;
    int code;
  };
  const Case cases[] = {
      {"link to a file outside",
       [&](const std::string& path) { fs::create_symlink(outside, path); }, ELOOP},
      {"link to a device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
       ELOOP},
      {"folder", [](const std::string& path) { fs::create_directory(path); }, EISDIR},
      {"pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = screenshotPath(id);
    c.make(path);
    logger_->clear();
    logs_->lines.clear();
    const JobOutcome outcome = sendScreenshot(id);
    ASSERT_EQ(outcome.successes, 0);  // the later cases would read a device to no end
    ASSERT_EQ(outcome.errors.size(), 1u);
    ASSERT_TRUE(outcome.errors[0].platformError().has_value());
    EXPECT_EQ(outcome.errors[0].platformError()->code(), c.code);
    // Level 2 here, against level 3 for a missing file or for bytes that do not match the name.
    EXPECT_EQ(logger_->lines(), (std::vector<testing::RecordingLegacyLogger::Line>{
                                    {0x2000000, 2, prepareFailureLine(outcome.errors[0])}}));
    // symlink_status looks at the entry itself; following the link would test the target, which is
    // meant to stay.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
  EXPECT_TRUE(peer_->requests().empty());
  std::ifstream in(outside, std::ios::binary);
  EXPECT_EQ(platform::Bytes(std::istreambuf_iterator<char>(in), {}), image);
}

// A file larger than the folder's limit was never written by the store: skipped and removed
// after reading no more than the limit allows.
TEST_F(SendJobOperationsTest, AFileLargerThanTheFolderLimitIsSkippedAndRemoved) {
  // One byte over the limit, and stored under its true MD5, so the size alone is what gets it
  // refused.
  const platform::Bytes image =
      screenshotBytes(static_cast<std::size_t>(LocalStorageManager::folderLimitInKb() * 1024) + 1);
  const std::string id = CommonCryptoWrapper::md5(writeFile(image));
  const JobOutcome outcome = sendScreenshot(id);
  ASSERT_EQ(outcome.errors.size(), 1u);
  ASSERT_TRUE(outcome.errors[0].platformError().has_value());
  EXPECT_EQ(outcome.errors[0].platformError()->code(), EFBIG);
  EXPECT_EQ(logger_->lines(), (std::vector<testing::RecordingLegacyLogger::Line>{
                                  {0x2000000, 2, prepareFailureLine(outcome.errors[0])}}));
  EXPECT_FALSE(fs::exists(screenshotPath(id)));
  EXPECT_TRUE(peer_->requests().empty());
}

// A truncated, garbage or empty file under a screenshot's name is not sent under a name its bytes
// no longer have: one SEVERE line, as for a missing file, and the file is removed.
TEST_F(SendJobOperationsTest, AFileWhoseBytesDoNotMatchItsNameIsDroppedWithOneLine) {
  const platform::Bytes image = screenshotBytes(5000);
  const std::string id = CommonCryptoWrapper::md5(image);
  const platform::Bytes truncated(image.begin(), image.begin() + 2500);
  platform::Bytes garbage = image;
  // One flipped bit leaves the length at 5000, so only a comparison of the contents can notice it.
  garbage[1234] ^= 0x40;
  for (const platform::Bytes& bytes : {truncated, garbage, platform::Bytes{}}) {
    SCOPED_TRACE(bytes.size());
    // The id is that of the undamaged image. Without it writeFile would name the file after the
    // damaged bytes, and the name would match again.
    writeFile(bytes, id);
    logger_->clear();
    logs_->lines.clear();
    const JobOutcome outcome = sendScreenshot(id);
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_TRUE(outcome.errors[0].is(LocalStorageManagerError::kName,
                                     LocalStorageManagerError::fileDoesntMatchItsName));
    const std::string line = prepareFailureLine(outcome.errors[0]);
    EXPECT_EQ(logger_->lines(),
              (std::vector<testing::RecordingLegacyLogger::Line>{{0x2000000, 3, line}}));
    EXPECT_EQ(logs_->lines, std::vector<std::string>{line});
    EXPECT_FALSE(fs::exists(screenshotPath(id)));
  }
  EXPECT_TRUE(peer_->requests().empty());
}

// Sends the same job twice. The body must equal the stored bytes, and the visit ID goes into the
// query as "si". Both answers lead to an error, the first because of its empty body, the second
// because of status 429.
TEST_F(SendJobOperationsTest, ABeaconDataJobIsSentUnchanged) {
  const platform::Bytes data = beacon();
  auto job = std::make_shared<BeaconDataJob>(data, "V_7-2", platform::Date(1), platform::Date(2), 6);
  ScriptedAnswer tooMany;
  tooMany.status = 429;
  peer_->enqueueReplay(ScriptedAnswer{});
  peer_->enqueueReplay(tooMany);
  std::vector<JobOutcome> outcomes(2);
  // Each callback holds a reference into the vector, which is sized beforehand and does not grow,
  // so the references stay valid.
  for (JobOutcome& outcome : outcomes) {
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
  EXPECT_TRUE(outcomes[1].errors[0].is(APIConnectionError::kName, APIConnectionError::serverError));
  // The last line belongs to the second send. It puts the error's description in brackets, and
  // that is where the status code comes from.
  EXPECT_EQ(logger_->lines().back(),
            (testing::RecordingLegacyLogger::Line{
                0x200, 3,
                "Failed to send beaconDataJob to server (" + outcomes[1].errors[0].description() +
                    ")"}));
  EXPECT_NE(logger_->lines().back().message.find("statusCode 429"), std::string::npos);
}

}  // namespace send_job_operations_test
}  // namespace qvx::replay
