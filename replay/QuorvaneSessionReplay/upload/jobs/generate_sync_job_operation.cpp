/*
 * Converts a session chunk into beacon-data jobs. execute() checks the input, has makeBeacons()
 * encode the chunk's dictionary through jsonData() and pass it to the serializer, then wraps each
 * resulting beacon with makeBeaconDataJob(). Failures in these steps travel as thrown ReplayErrors
 * to the one catch in execute(), which hands them to fail(). The serializer is configured through
 * setters right before use, so its size limit and data version must be set before each serialize()
 * call.
 */
#include "replay/QuorvaneSessionReplay/upload/jobs/generate_sync_job_operation.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "platform/foundation/values/json_serialization.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/session_chunk.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

std::string dataJsonLogText(const VisitId& visitId) {
  return "Data JSON for visitId: " + visitId.visitText() + " ->";
}

// A missing chunk also gives none. The range test comes before the cast because a cast would wrap
// silently: 65536 would become 0 and -1 would become 65535, while here both give none and 65535
// itself still passes.
std::optional<SerializedDataResult> serializedDataOf(
    const std::shared_ptr<SessionChunk>& chunk,
    std::vector<std::shared_ptr<ScreenshotJob>> screenshotJobs) {
  if (!chunk) return std::nullopt;
  const std::int64_t version = chunk->dataProtocolVersion();
  if (version < 0 || version > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  return SerializedDataResult{chunk, std::move(screenshotJobs), static_cast<std::uint16_t>(version)};
}

GenerateSyncJobOperation::GenerateSyncJobOperation(
    std::shared_ptr<Session> session, SerializedDataResult serializedData,
    std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfiguration,
    std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags, SuccessHandler onSuccess,
    ErrorHandler onError, std::string logDataJson, std::string logSeparator)
    : session_(std::move(session)),
      serializedData_(std::move(serializedData)),
      beaconSerializer_(std::move(beaconSerializer)),
      trackingConfiguration_(std::move(trackingConfiguration)),
      sessionReplayFlags_(std::move(sessionReplayFlags)),
      onSuccess_(std::move(onSuccess)),
      onError_(std::move(onError)),
      logDataJson_(std::move(logDataJson)),
      logSeparator_(std::move(logSeparator)) {}

// Beacons are all made before the first job exists, so a serializer error leaves the session
// without any job from this run. For example, three beacons give three jobs in the same order,
// each with the start and end time of the whole chunk.
void GenerateSyncJobOperation::execute() {
  std::vector<std::shared_ptr<BeaconDataJob>> jobs;
  try {
    if (!serializedData_.sessionChunk || !session_) {
      throw BeaconSerializerError::error(BeaconSerializerError::emptySession);
    }
    // Without a tracking configuration source the limit handed to the serializer is 0.
    const std::int64_t maxBeaconSize =
        trackingConfiguration_ ? trackingConfiguration_->trackingConfiguration()->maxBeaconSizeBytes()
                               : 0;
    const auto beacons =
        makeBeacons(serializedData_.sessionChunk->dictionary(), session_->visitId(), maxBeaconSize,
                    serializedData_.dataProtocolVersion);
    // An empty result is turned into an error, as otherwise the success handler would be called
    // with no jobs.
    if (beacons.empty()) throw BeaconSerializerError::error(BeaconSerializerError::noBeacon);
    jobs.reserve(beacons.size());
    for (const auto& beacon : beacons) {
      // The checks in makeBeaconDataJob() cannot fail here, since chunk, session and both times
      // were tested on the way; they serve callers that use the public method directly.
      if (auto job = makeBeaconDataJob(beacon)) jobs.push_back(std::move(job));
    }
  } catch (const ReplayError& error) {
    fail(error);
    return;
  }
  // Outside the try block, so an error thrown by the success handler is not mistaken for a failed
  // generation and does not also trigger the error handler.
  finishThen([&] {
    if (onSuccess_) onSuccess_(jobs);
  });
}

void GenerateSyncJobOperation::fail(const ReplayError& error) {
  finishThen([&] {
    SRLogger::log(LogCategory::operations, "Error creating beaconDataJob: " + error.description(),
                  LogLevel::severe);
    if (onError_) onError_(error);
  });
}

// Checks run from cheap to costly: times, then version, then the JSON encoding. The serializer is
// touched only once all three have passed, so refused input leaves its settings as they were.
std::vector<platform::Bytes> GenerateSyncJobOperation::makeBeacons(
    const TimedDictionary& dictionary, const VisitId& visitId, std::int64_t maxBeaconSize,
    std::int64_t dataProtocolVersion) const {
  if (!dictionary.startTime || !dictionary.endTime) {
    throw BeaconSerializerError::error(BeaconSerializerError::emptySession);
  }
  // Repeats the range test of serializedDataOf() because this method is public and takes a 64-bit
  // version.
  if (dataProtocolVersion < 0 || dataProtocolVersion > std::numeric_limits<std::uint16_t>::max()) {
    throw BeaconSerializerError::error(BeaconSerializerError::sessionDataError);
  }
  const auto version = static_cast<std::uint16_t>(dataProtocolVersion);
  std::string json = jsonData(dictionary.dictionary);

  beaconSerializer_->setMaxBeaconSize(maxBeaconSize);
  beaconSerializer_->setDataVersion(version);

  BeaconData beacon;
  beacon.data.assign(json.begin(), json.end());
  // The text has just been copied into the beacon. Dropping it here avoids holding the payload
  // twice while the serializer builds its own output.
  json.clear();
  json.shrink_to_fit();
  beacon.type = BeaconType::json;
  beacon.visitorId = visitId.visitorId;
  beacon.visitId = visitId.visitText();
  beacon.startTime = dictionary.startTime;
  beacon.endTime = dictionary.endTime;
  beacon.dataVersion = version;
  // A flags provider, when present, decides by its filtered flavor; the general
  // isForwardOnlyFlavor() is asked only when there is none.
  if (sessionReplayFlags_) {
    const std::string flavor = sessionReplayFlags_->filteredFlavor();
    beacon.forwardOnly = flavor == "rn" || flavor == "fl";
  } else {
    beacon.forwardOnly = isForwardOnlyFlavor();
  }
  return beaconSerializer_->serialize(beacon);
}

std::string GenerateSyncJobOperation::jsonData(const platform::ValueDict& dictionary) const {
  // The writer fails exactly for what JSON cannot hold (non-finite numbers, dates, data, text
  // that is not UTF-8), which is what the validity test refuses.
  auto encoded = platform::JSONSerialization::dataWithJSONObject(dictionary);
  if (!encoded) throw BeaconSerializerError::error(BeaconSerializerError::sessionDataError);
  std::string json = std::move(encoded).value();
  // The payload is written out only when someone reads level ALL: a normal run encodes it once.
  if (SRLogger::wouldLog(LogLevel::all)) {
    SRLogger::log(LogCategory::notifications, logDataJson_, LogLevel::all);
    SRLogger::log(LogCategory::notifications, json, LogLevel::all);
    SRLogger::log(LogCategory::notifications, logSeparator_, LogLevel::all);
  }
  return json;
}

std::shared_ptr<BeaconDataJob> GenerateSyncJobOperation::makeBeaconDataJob(
    const platform::Bytes& beacon) const {
  if (!serializedData_.sessionChunk || !session_) return nullptr;
  const TimedDictionary& dictionary = serializedData_.sessionChunk->dictionary();
  if (!dictionary.startTime || !dictionary.endTime) return nullptr;
  auto job = std::make_shared<BeaconDataJob>(beacon, session_->visitId().visitText(),
                                             *dictionary.startTime, *dictionary.endTime,
                                             kBeaconDataJobProtocolVersion);
  // Despite being const, this method changes shared state: the session and the returned pointer
  // refer to the same job. Calling it twice for one beacon adds two jobs to the session.
  session_->addJob(job);
  return job;
}

}  // namespace qvx::replay
