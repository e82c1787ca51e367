#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/send_data_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

class BeaconSerializerTagProtocol;
class LocalStorageProtocol;
class LogManager;
class SendBeaconOperationFactory;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

// Sends a stored beacon-data job: its bytes, unchanged, as one beacon. A failure logs
// "Failed to send beaconDataJob to server (<error>)" (Communication, SEVERE).
class SendBeaconDataJobOperation : public SendDataOperation<BeaconDataJob> {
 public:
  SendBeaconDataJobOperation(std::shared_ptr<BeaconDataJob> beaconDataJob,
                             std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
                             SuccessHandler successHandler, ErrorHandler errorHandler);

  const std::shared_ptr<BeaconDataJob>& beaconDataJob() const { return data(); }
  const std::shared_ptr<SendBeaconOperationFactory>& sendBeaconOperationFactory() const {
    return sendBeaconOperationFactory_;
  }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory_;
};

// Sends a screenshot job: reads the screenshot's file from the folder "tmp", writes it as an
// image beacon (split into parts when larger than the configured beacon size) and sends the parts
// in order, each only after the server accepted the one before; a failed part ends the run.
//
// The job's screenshot id names a file in "tmp" only when it is 32 lower-case hexadecimal digits
// (an MD5); any other id fails as a missing file does, without touching the file system.
// Preparation failures log and store (for the current session) "Failed to prepare payload for
// screenshotJob: QuorvaneSessionReplay.ScreenshotJob, error: <description>" (Operations, SEVERE;
// WARNING for an entry the store skipped and removed: a link, no regular file, too large);
// a failed part logs "Failed to send image to server (<error>)" (Communication, SEVERE); success
// logs "Sent screenshot for visitId: <visit> ->\n<screenshot id>: <size> bytes." (Notifications,
// ALL).
class SendScreenshotJobOperation : public SendDataOperation<ScreenshotJob> {
 public:
  SendScreenshotJobOperation(
      std::shared_ptr<ScreenshotJob> screenshotJob,
      std::shared_ptr<LocalStorageProtocol> localStorageManager,
      std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory,
      std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
      std::shared_ptr<LogManager> logManager,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
      std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags,  // not consulted
      SuccessHandler successHandler, ErrorHandler errorHandler);

  const std::shared_ptr<ScreenshotJob>& screenshotJob() const { return data(); }
  const std::string& logScreenshotInfo() const { return logScreenshotInfo_; }
  // −1 until the file was read.
  std::int64_t screenshotSizeInBytes() const { return screenshotSizeInBytes_; }

  // The image beacons of the job; throws the file's error or a BeaconSerializerError.
  std::vector<platform::Bytes> preparePayload();
  // Sends `beacons` from `index` (counted from 0) on.
  // Sends part `index` (handing its bytes over), then the next one once it is accepted.
  void sendPart(std::size_t index);

  // Whether `identifier` may name a screenshot file: 32 lower-case hexadecimal digits.
  static bool isScreenshotFileName(const std::string& identifier);

 protected:
  void execute() override;

 private:
  const std::shared_ptr<LocalStorageProtocol> localStorageManager_;
  const std::shared_ptr<SendBeaconOperationFactory> sendBeaconOperationFactory_;
  const std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  const std::shared_ptr<LogManager> logManager_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  const std::string logScreenshotInfo_;
  std::int64_t screenshotSizeInBytes_ = -1;
  std::vector<platform::Bytes> beacons_;
};

}  // namespace qvx::replay
