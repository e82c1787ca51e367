/*
 * Uploads stored self-monitoring records and deletes the ones it is done with. A pass reads the
 * records, checks the configured mask, has the job factory build a job-making operation, sends
 * each resulting job and removes that job's records from the send's success handler. Job making
 * parses each record into integers and packs the results into beacons, halving the list when the
 * serializer reports one as too large. Errors from reading, making, sending and removing gather in
 * one list, which the pass hands out when it finishes, so one unreadable record or failed send
 * does not stop the rest.
 */
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_beacons.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/text.h"
#include "replay/QuorvaneSessionReplay/storage/operations/get_beacon_data_job_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_value_reading.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace {

constexpr std::uint16_t kSelfMoProtocolVersion = 6;

// Wraps a JSON parse or encode message in the Cocoa domain and code that Foundation's own JSON
// parser reports for malformed text.
ReplayError selfMoJsonError(const std::string& message) {
  return ReplayError(platform::NSError("NSCocoaErrorDomain", 3840,
                                       {{platform::NSLocalizedDescriptionKey,
                                         platform::Value(message)}}));
}

}  // namespace

std::optional<platform::ValueDict> selfMonitoringIntegerMap(const std::string& data) {
  // This check comes before the parser so that bad UTF-8 surfaces as the dictionary-conversion
  // error and not as a parse error.
  if (!platform::isValidUTF8(data)) throw QVError::makeInvalidToDictionaryConversion(data);
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(data);
  if (!parsed) throw selfMoJsonError(parsed.error());
  const platform::ValueDict* object = parsed.value().dictPtr();
  if (!object) throw QVError::makeInvalidToDictionaryConversion(data);
  platform::ValueDict integers;
  for (const auto& [key, value] : *object) {
    const auto number = notificationInteger(value);
    // One unusable value drops the whole record, not just its key: {"a":3,"b":"x"} gives none,
    // while {"a":3,"b":true} gives a=3 and b=1. Returning none is silent, whereas the throws above
    // end up in recordErrors. An empty object is not a failure and yields an empty map.
    if (!number) return std::nullopt;
    integers.emplace(key, platform::Value(*number));
  }
  return integers;
}

// ---- making the jobs ----

CreateSelfMoBeaconDataJobOperation::CreateSelfMoBeaconDataJobOperation(
    SelfMonitoringRecords selfMoData, std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags, SuccessHandler successHandler,
    ErrorHandler errorHandler)
    : selfMoData_(std::move(selfMoData)),
      beaconSerializer_(std::move(beaconSerializer)),
      trackingConfigurationDataSource_(std::move(trackingConfigurationDataSource)),
      currentSessionDataSource_(std::move(currentSessionDataSource)),
      sessionReplayFlags_(std::move(sessionReplayFlags)),
      successHandler_(std::move(successHandler)),
      errorHandler_(std::move(errorHandler)) {}

void CreateSelfMoBeaconDataJobOperation::execute() {
  SelfMoJobs jobs;
  try {
    // A throw leaves this local empty, so jobs already made for earlier parts of the list are
    // dropped and the error handler alone is called. Nothing has been sent or removed at that
    // point.
    jobs = makeSelfMoJobs(selfMoData_);
  } catch (const ReplayError& error) {
    finishThen([&] {
      if (errorHandler_) errorHandler_(error);
    });
    return;
  }
  finishThen([&] {
    if (successHandler_) successHandler_(jobs);
  });
}

SelfMoJobs CreateSelfMoBeaconDataJobOperation::makeSelfMoJobs(const SelfMonitoringRecords& records) {
  SelfMoJobs jobs;
  // Each record is read once; one that cannot be read is left out of every payload.
  std::vector<std::optional<platform::ValueDict>> maps;
  maps.reserve(records.size());
  for (const auto& record : records) {
    try {
      // Each record adds exactly one entry, here or in the catch, because a throw happens before
      // push_back runs. makeJobs depends on this: maps[i] must belong to records[i].
      maps.push_back(selfMonitoringIntegerMap(record->data()));
    } catch (const ReplayError& error) {
      jobs.recordErrors.push_back(error);
      maps.push_back(std::nullopt);
    }
  }
  makeJobs(records, maps, 0, records.size(), jobs);
  return jobs;
}

// Makes the jobs for the half-open range [begin, end) and appends them to jobs. It calls itself on
// the two halves when the range does not fit in one beacon, and both maps and records are indexed
// by the same positions throughout.
void CreateSelfMoBeaconDataJobOperation::makeJobs(
    const SelfMonitoringRecords& records, const std::vector<std::optional<platform::ValueDict>>& maps,
    std::size_t begin, std::size_t end, SelfMoJobs& jobs) {
  platform::ValueArray payload;
  for (std::size_t i = begin; i < end; ++i) {
    // Records without a map add nothing to the array but stay in the range, so they are still
    // carried by its job and removed with it. If no record in the range has a map, the payload is
    // an empty array.
    if (maps[i]) payload.push_back(platform::Value(*maps[i]));
  }
  const auto text = platform::JSONSerialization::dataWithJSONObject(platform::Value(payload));
  if (!text) throw selfMoJsonError(text.error());

  // The limit is read from the configuration again for every range, so a change made between two
  // halves applies to the next one.
  beaconSerializer_->setMaxBeaconSize(
      trackingConfigurationDataSource_->trackingConfiguration()->maxBeaconSizeBytes());
  BeaconData data;
  data.data = platform::Bytes(text.value().begin(), text.value().end());
  data.type = BeaconType::selfMonitoring;
  data.forwardOnly = isForwardOnlyFlavor();
  std::vector<platform::Bytes> beacons;
  try {
    beacons = beaconSerializer_->serializeSingle(data);
  } catch (const ReplayError& error) {
    // Only the too-large error leads to a split; any other serializer error leaves the recursion
    // and ends the whole job making.
    if (!error.is(BeaconSerializerError::kName, BeaconSerializerError::unsplittableBeacon)) throw;
    // A single record cannot be halved, so it is set aside for the pass to remove. This is also
    // what ends the recursion.
    if (end - begin < 2) {
      for (std::size_t i = begin; i < end; ++i) jobs.unsplittable.push_back(records[i]);
      return;
    }
    // With two or more records both halves are non-empty and smaller than the range, so the
    // splitting terminates. For five records, [0,5) splits at 0 + 5/2 = 2 into [0,2) and [2,5); if
    // the latter is also too large, it splits at 2 + 3/2 = 3 into [2,3) and [3,5).
    const std::size_t half = begin + (end - begin) / 2;
    makeJobs(records, maps, begin, half, jobs);
    makeJobs(records, maps, half, end, jobs);
    return;
  }
  // Copies the shared pointers of the full range, unreadable records included, so that a
  // successful send clears those from the store as well.
  const SelfMonitoringRecords carried(records.begin() + static_cast<std::ptrdiff_t>(begin),
                                      records.begin() + static_cast<std::ptrdiff_t>(end));
  for (auto& beacon : beacons) {
    // Both times are taken when the job is made; they do not describe when the records were
    // collected.
    const auto startTime = platform::Date::now();
    const auto endTime = platform::Date::now();
    jobs.pairs.emplace_back(std::make_shared<BeaconDataJob>(std::move(beacon), visitId(), startTime,
                                                            endTime, kSelfMoProtocolVersion),
                            carried);
  }
}

// Asked once per job, so it names the session current at upload time, not the one in which a
// record was stored. Without a data source or a session the identifier is empty.
std::string CreateSelfMoBeaconDataJobOperation::visitId() const {
  const auto session =
      currentSessionDataSource_ ? currentSessionDataSource_->currentSession() : nullptr;
  return session ? session->visitId().visitText() : std::string();
}

// ---- the factory ----

std::shared_ptr<AsyncOperation> BeaconDataJobOperationFactory::makeOperation(
    BeaconDataJobOperationType kind) {
  using Kind = BeaconDataJobOperationType;
  // Each alternative's handlers and data are moved into the new operation, which leaves kind
  // spent; it is this function's own by-value copy.
  return std::visit(
      [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
        using Work = std::decay_t<decltype(work)>;
        if constexpr (std::is_same_v<Work, Kind::GetAll>) {
          // The same operation serves GetAll and Get; an absent identifier here is what
          // distinguishes reading all jobs from reading one.
          return std::make_shared<GetBeaconDataJobOperation>(
              beaconDataJobsRepository_, std::nullopt, std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, Kind::Get>) {
          return std::make_shared<GetBeaconDataJobOperation>(
              beaconDataJobsRepository_, std::move(work.identifier), std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, Kind::Save>) {
          return std::make_shared<SaveBeaconDataJobsOperation>(
              beaconDataJobsRepository_, std::move(work.jobs), std::move(work.onSuccess),
              std::move(work.onError));
        } else if constexpr (std::is_same_v<Work, Kind::Remove>) {
          return std::make_shared<RemoveBeaconDataJobsOperation>(
              beaconDataJobsRepository_, std::move(work.jobs), std::move(work.onSuccess),
              std::move(work.onError));
        } else {
          // Takes whichever alternative is not named above, so a new kind of work needs its own
          // branch before this one.
          return std::make_shared<CreateSelfMoBeaconDataJobOperation>(
              std::move(work.records), beaconSerializer_, trackingConfiguration_,
              currentSessionDataSource_, sessionReplayFlags_, std::move(work.onSuccess),
              std::move(work.onError));
        }
      },
      std::move(kind.value()));
}

// ---- the upload pass ----

SyncSelfMoBeaconDataJobOperation::SyncSelfMoBeaconDataJobOperation(
    std::shared_ptr<SelfMonitoringOperationFactory> selfMonitoringOperationFactory,
    std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory,
    std::shared_ptr<SyncOperationFactory<BeaconDataJob>> syncBeaconDataJobOperationFactory,
    std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
    ErrorsHandler onErrorsHandler)
    : selfMonitoringOperationFactory_(std::move(selfMonitoringOperationFactory)),
      beaconDataJobOperationFactory_(std::move(beaconDataJobOperationFactory)),
      syncBeaconDataJobOperationFactory_(std::move(syncBeaconDataJobOperationFactory)),
      trackingConfigurationDataSource_(std::move(trackingConfigurationDataSource)),
      onErrorsHandler_(std::move(onErrorsHandler)) {}

void SyncSelfMoBeaconDataJobOperation::finish() {
  // It reports after AsyncOperation::finish(), where its owner may let go of it.
  const auto self = retainedSelf();
  AsyncOperation::finish();
  // A cancelled pass did no work and reports none; a finished one reports once.
  if (isCancelled() || reported_.exchange(true)) return;
  if (!errors_.empty() && onErrorsHandler_) onErrorsHandler_(errors_);
}

void SyncSelfMoBeaconDataJobOperation::execute() {
  // The handlers capture this without retaining it, so the pass must stay alive until they have
  // run. A read error ends the pass with that single error.
  selfMonitoringOperationFactory_
      ->makeOperation(SelfMonitoringOperationType::getAll(
          [this](const SelfMonitoringRecords& records) { recordsRead(records); },
          [this](const ReplayError& error) {
            errors_.push_back(error);
            finish();
          }))
      ->start();
}

void SyncSelfMoBeaconDataJobOperation::recordsRead(const SelfMonitoringRecords& records) {
  const std::int32_t mask =
      trackingConfigurationDataSource_->trackingConfiguration()->selfMonitoring();
  // The constant is a mask value, not a bit position: a setting of 3 passes because 3 & 2 is 2,
  // and a setting of 1 does not because 1 & 2 is 0. One record of the screenshot type admits the
  // entire list, and an empty list never passes.
  const bool allowed =
      (mask & kScreenshotMetricsBit) != 0 &&
      std::any_of(records.begin(), records.end(), [](const auto& record) {
        return record->type() == SelfMonitoringType::screenshotMetrics;
      });
  if (!allowed) {
    // The records stay in the store and no error is added.
    finish();
    return;
  }
  beaconDataJobOperationFactory_
      ->makeOperation(BeaconDataJobOperationType::createSelfMo(
          records, [this](const SelfMoJobs& jobs) { sendJobs(jobs); },
          [this](const ReplayError& error) {
            errors_.push_back(error);
            finish();
          }))
      ->start();
}

void SyncSelfMoBeaconDataJobOperation::sendJobs(const SelfMoJobs& jobs) {
  errors_.insert(errors_.end(), jobs.recordErrors.begin(), jobs.recordErrors.end());
  for (const auto& [job, records] : jobs.pairs) {
    syncBeaconDataJobOperationFactory_
        ->makeOperation(SyncOperationType<BeaconDataJob>::send(
            job, [this, &records = records](const std::shared_ptr<BeaconDataJob>&) {
              remove(records);
            },
            [this](const ReplayError& error) { errors_.push_back(error); }))
        ->start();
  }
  if (!jobs.unsplittable.empty()) {
    // These records would be too large again on every later pass under the same limit, so they are
    // deleted instead of retried. Two such records give two log lines and two errors but a single
    // removal.
    for (const auto& record : jobs.unsplittable) {
      SRLogger::log(LogCategory::sessionReplay,
                    "Self-monitoring record " + record->identifier() +
                        " is too large for one beacon and is removed unsent",
                    LogLevel::severe);
      errors_.push_back(BeaconSerializerError::error(BeaconSerializerError::unsplittableBeacon));
    }
    remove(jobs.unsplittable);
  }
  // Comes last because finish() reports errors_ as it stands at that moment.
  finish();
}

// Success needs no follow-up. A failure is only noted in errors_, and records that remain stored
// are read again by a later pass.
void SyncSelfMoBeaconDataJobOperation::remove(const SelfMonitoringRecords& records) {
  selfMonitoringOperationFactory_
      ->makeOperation(SelfMonitoringOperationType::remove(
          records, [] {}, [this](const ReplayError& error) { errors_.push_back(error); }))
      ->start();
}

}  // namespace qvx::replay
