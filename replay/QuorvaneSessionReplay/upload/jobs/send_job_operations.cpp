/*
 * Sends stored jobs to the server through nested send operations and reports the outcome with the
 * succeed() and fail() of the shared base. A beacon-data job goes out in one send. A screenshot
 * job is first turned into beacons_ by preparePayload(), and sendPart() then walks through them,
 * each success handler starting the next part. The handlers hold a plain this, so the operation
 * must stay alive until the nested send has reported.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/send_job_operations.h"

#include <cerrno>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_beacon_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// The job's text form in log lines: its qualified class name (a job has no description).
constexpr const char* kScreenshotJobTextForm = "QuorvaneSessionReplay.ScreenshotJob";

// Shared by both operations, so their failure lines differ only in the name passed as what.
void logSendFailure(const std::string& what, const ReplayError& error) {
  SRLogger::log(LogCategory::communication,
                "Failed to send " + what + " to server (" + error.description() + ")",
                LogLevel::severe);
}

}  // namespace

SendBeaconDataJobOperation::SendBeaconDataJobOperation(
    std::shared_ptr<BeaconDataJob> beaconDataJob,
    std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
    SuccessHandler successHandler, ErrorHandler errorHandler)
    : SendDataOperation(std::move(beaconDataJob), std::move(successHandler),
                        std::move(errorHandler)),
      sendBeaconOperationFactory_(std::move(sendBeaconOperationFactory)) {}

void SendBeaconDataJobOperation::execute() {
  const auto& job = *data();
  auto send = sendBeaconOperationFactory_->makeSendBeaconOperation(
      job.data(), job.visitId(), [this] { succeed(); },
      [this](const ReplayError& error) {
        // Logged before fail(), so the line is written before the caller's error handling starts.
        logSendFailure("beaconDataJob", error);
        fail(error);
      });
  send->startNested(*this);
}

SendScreenshotJobOperation::SendScreenshotJobOperation(
    std::shared_ptr<ScreenshotJob> screenshotJob,
    std::shared_ptr<LocalStorageProtocol> localStorageManager,
    std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
    std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
    std::shared_ptr<LogManager> logManager,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
    std::shared_ptr<SessionReplayFlagsProviding>, SuccessHandler successHandler,
    ErrorHandler errorHandler)
    : SendDataOperation(std::move(screenshotJob), std::move(successHandler),
                        std::move(errorHandler)),
      localStorageManager_(std::move(localStorageManager)),
      sendBeaconOperationFactory_(std::move(sendBeaconOperationFactory)),
      beaconSerializer_(std::move(beaconSerializer)),
      logManager_(std::move(logManager)),
      trackingConfiguration_(std::move(trackingConfiguration)),
      logScreenshotInfo_("Sent screenshot for visitId: " + data()->visitId() + " ->") {}

// Refuses upper-case digits as well, so "A" in any place gives false, as does a length of 31 or
// 33. Dots and path separators fail too, so an accepted id is always a plain file name.
bool SendScreenshotJobOperation::isScreenshotFileName(const std::string& identifier) {
  if (identifier.size() != 32) return false;
  for (const char c : identifier) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<platform::Bytes> SendScreenshotJobOperation::preparePayload() {
  const ScreenshotJob& job = *data();
  // Has to come before the read, because the id is used as the file's name. Throwing the ENOENT
  // error sends a malformed id down the same path as a missing file.
  if (!isScreenshotFileName(job.screenshotId())) {
    throw screenshotFileError(ENOENT, "read", job.screenshotId());
  }
  BeaconData beacon;
  beacon.data = LocalStorageManager::readScreenshot(job.screenshotId());
  // Taken from the file before serialization, so the success line gives the image's size and not
  // the sum of the parts: a 5000-byte file sent in three parts is logged as 5000 bytes.
  screenshotSizeInBytes_ = static_cast<std::int64_t>(beacon.data.size());
  beacon.type = BeaconType::image;
  beacon.visitorId = job.visitorId();
  beacon.visitId = job.visitId();
  // A screenshot is a single moment, so start and end are the same timestamp.
  beacon.startTime = job.timestamp();
  beacon.endTime = job.timestamp();
  // The id doubles as the checksum; nothing is computed from the bytes just read.
  beacon.md5 = job.screenshotId();
  beacon.forwardOnly = isForwardOnlyFlavor();
  // Set for each payload, just before serializing, so the limit in force is the currently
  // configured one.
  beaconSerializer_->setMaxBeaconSize(
      trackingConfiguration_->trackingConfiguration()->maxBeaconSizeBytes());
  return beaconSerializer_->serialize(beacon);
}

void SendScreenshotJobOperation::execute() {
  try {
    beacons_ = preparePayload();
    // Without this check sendPart(0) would find index 0 already at the end of the empty list and
    // report success with nothing sent.
    if (beacons_.empty()) throw BeaconSerializerError::error(BeaconSerializerError::noBeacon);
  } catch (const ReplayError& error) {
    const std::string message = std::string("Failed to prepare payload for screenshotJob: ") +
                                kScreenshotJobTextForm + ", error: " + error.description();
    // A file the store could never have written is skipped with a warning; it is gone now.
    SRLogger::log(LogCategory::operations, message,
                  LocalStorageManager::isSkippedScreenshotError(error) ? LogLevel::warning
                                                                       : LogLevel::severe);
    logManager_->addLog(message, platform::Date::now(), std::nullopt);
    fail(error);
    return;
  }
  sendPart(0);
}

// With two beacons the calls are sendPart(0), sendPart(1) and sendPart(2); the last finds no part
// left, logs and succeeds. A failed part calls fail() and starts no further send, so later parts
// are never sent and succeed() is not reached.
void SendScreenshotJobOperation::sendPart(std::size_t index) {
  const ScreenshotJob& job = *data();
  if (index >= beacons_.size()) {
    SRLogger::log(LogCategory::notifications,
                  logScreenshotInfo_ + "\n" + job.screenshotId() + ": " +
                      std::to_string(screenshotSizeInBytes_) + " bytes.",
                  LogLevel::all);
    succeed();
    return;
  }
  // Moving the bytes frees this operation from keeping sent parts, but a part cannot be sent again
  // from beacons_; a repeat needs preparePayload() first. The vector keeps its length, so the end
  // test above still holds.
  auto send = sendBeaconOperationFactory_->makeSendBeaconOperation(
      std::move(beacons_[index]), job.visitId(), [this, index] { sendPart(index + 1); },
      [this](const ReplayError& error) {
        logSendFailure("image", error);
        fail(error);
      });
  send->startNested(*this);
}

}  // namespace qvx::replay
