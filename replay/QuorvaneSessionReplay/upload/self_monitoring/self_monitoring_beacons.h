#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class BeaconDataJobOperationFactory;
class BeaconSerializerTagProtocol;
class CurrentSessionDataSource;
class SelfMonitoringOperationFactory;
class SessionReplayFlagsProviding;
class TrackingConfigurationDataSource;

using SelfMonitoringRecords = std::vector<std::shared_ptr<SelfMonitoringSerializedData>>;

// What the self-monitoring records became: each job with the records whose data it carries (they
// are removed once it is sent), the errors of records that could not be read (left out of every
// payload, removed with their job), and the single records whose beacon alone is too large (no
// job; removed after the sends).
struct SelfMoJobs {
  std::vector<std::pair<std::shared_ptr<BeaconDataJob>, SelfMonitoringRecords>> pairs;
  std::vector<ReplayError> recordErrors;
  SelfMonitoringRecords unsplittable;
};

// The record's JSON object as a map of integers; none when a value is not an integer (a Boolean
// counts as 1 or 0, an integral number within 64 bits as itself). Throws
// QVError.invalidToDictionaryConversion for text that is not UTF-8 or JSON that is not an object,
// and the parser's error for text that does not parse.
std::optional<platform::ValueDict> selfMonitoringIntegerMap(const std::string& data);

// Turns self-monitoring records into beacon-data jobs: all records in one self-monitoring beacon
// (a JSON array of their objects), the list halved again and again while a beacon would be larger
// than the configured maximum.
class CreateSelfMoBeaconDataJobOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const SelfMoJobs&)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  CreateSelfMoBeaconDataJobOperation(
      SelfMonitoringRecords selfMoData, std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags,
      SuccessHandler successHandler, ErrorHandler errorHandler);

  const SelfMonitoringRecords& selfMoData() const { return selfMoData_; }

  // The jobs of the records; throws an encoding or serializer error other than a beacon too large.
  SelfMoJobs makeSelfMoJobs(const SelfMonitoringRecords& records);

 protected:
  void execute() override;

 private:
  void makeJobs(const SelfMonitoringRecords& records,
                const std::vector<std::optional<platform::ValueDict>>& maps, std::size_t begin,
                std::size_t end, SelfMoJobs& jobs);
  std::string visitId() const;

  const SelfMonitoringRecords selfMoData_;
  const std::shared_ptr<BeaconSerializerTagProtocol> beaconSerializer_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  const std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  const std::shared_ptr<SessionReplayFlagsProviding> sessionReplayFlags_;
  const SuccessHandler successHandler_;
  const ErrorHandler errorHandler_;
};

// The self-monitoring upload pass: reads every record; when the switch allows record type 0 (bit
// 2 of the tracking configuration's selfMonitoring mask), makes the jobs, sends each at once and
// removes the records of every job sent. Jobs of this pass are never stored. It reports once, from
// its first finish(): onErrorsHandler with every error collected, when there are some.
class SyncSelfMoBeaconDataJobOperation : public AsyncOperation {
 public:
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  static constexpr std::int32_t kScreenshotMetricsBit = 2;

  SyncSelfMoBeaconDataJobOperation(
      std::shared_ptr<SelfMonitoringOperationFactory> selfMonitoringOperationFactory,
      std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory,
      std::shared_ptr<SyncOperationFactory<BeaconDataJob>> syncBeaconDataJobOperationFactory,
      std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource,
      ErrorsHandler onErrorsHandler);

  const std::vector<ReplayError>& errors() const { return errors_; }

  void finish() override;

 protected:
  void execute() override;

 private:
  void recordsRead(const SelfMonitoringRecords& records);
  void sendJobs(const SelfMoJobs& jobs);
  void remove(const SelfMonitoringRecords& records);

  const std::shared_ptr<SelfMonitoringOperationFactory> selfMonitoringOperationFactory_;
  const std::shared_ptr<BeaconDataJobOperationFactory> beaconDataJobOperationFactory_;
  const std::shared_ptr<SyncOperationFactory<BeaconDataJob>> syncBeaconDataJobOperationFactory_;
  const std::shared_ptr<TrackingConfigurationDataSource> trackingConfigurationDataSource_;
  const ErrorsHandler onErrorsHandler_;
  std::vector<ReplayError> errors_;
  std::atomic<bool> reported_{false};
};

}  // namespace qvx::replay
