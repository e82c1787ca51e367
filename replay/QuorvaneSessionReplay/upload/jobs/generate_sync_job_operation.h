#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/timed_dictionary.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class BeaconSerializerTagProtocol;
class Session;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

// Turns a filled chunk into beacon-data jobs: the chunk's dictionary as compact JSON in one json
// beacon, written (split to the configured maximum size) by the shared serializer, one job per
// binary beacon, each added to the session's jobs. Finishes, then calls exactly one handler: the
// jobs in beacon order, or the error (logged "Error creating beaconDataJob: …", Operations,
// SEVERE) when no job could be made.
class GenerateSyncJobOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const std::vector<std::shared_ptr<BeaconDataJob>>&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  static constexpr std::uint16_t kBeaconDataJobProtocolVersion = 6;

  GenerateSyncJobOperation(std::shared_ptr<Session> session, SerializedDataResult serializedData,
                           std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
                           std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
                           std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags,
                           SuccessHandler onSuccess, ErrorHandler onError,
                           std::string logDataJson, std::string logSeparator);

  const std::string& logDataJson() const { return logDataJson_; }
  const std::string& logSeparator() const { return logSeparator_; }

  // The binary beacons of the dictionary for the visit. Throws a BeaconSerializerError:
  // emptySession without a start or end time, sessionDataError for a dictionary JSON cannot hold
  // or a data version outside 0...65535, and the serializer's own errors.
  std::vector<platform::Bytes> makeBeacons(const TimedDictionary& dictionary, const VisitId& visitId,
                                           std::int64_t maxBeaconSize,
                                           std::int64_t dataProtocolVersion) const;
  // The compact JSON of the dictionary (sessionDataError when JSON cannot hold it); logs it at
  // level ALL in the Notifications category between the two log texts.
  std::string jsonData(const platform::ValueDict& dictionary) const;
  // The job of one beacon, added to the session's jobs; none when the chunk has no time range.
  std::shared_ptr<BeaconDataJob> makeBeaconDataJob(const platform::Bytes& beacon) const;

 protected:
  void execute() override;

 private:
  void fail(const ReplayError& error);

  const std::shared_ptr<Session> session_;
  const SerializedDataResult serializedData_;
  const std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration_;
  const std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
  const SuccessHandler onSuccess_;
  const ErrorHandler onError_;
  const std::string logDataJson_;
  const std::string logSeparator_;
};

// "Data JSON for visitId: <visit text> ->", the first of GenerateSyncJobOperation's log texts.
std::string dataJsonLogText(const VisitId& visitId);

// What the beacon-data jobs of a chunk are generated from; none when the chunk's data protocol
// version does not fit the beacon's 16 bits (refused, never cut).
std::optional<SerializedDataResult> serializedDataOf(
    const std::shared_ptr<SessionChunk>& chunk,
    std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs);

}  // namespace qvx::replay
