#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

class SelfMonitoringOperationFactory;

// Deletes the stored self-monitoring records older than the retention
// (ReplayLimits::kSelfMonitoringRetentionSeconds). It reads every record of the factory's
// repository, splits them in the order read into kept and removed (age = now − creation time, the
// clock read anew for each record; removed when strictly above retentionTimeInSec, so a record
// dated in the future is kept), removes the removed ones in one delete when there are any, then
// hands (kept, removed) to the success handler. A failure of the read or of the removal is logged
// as "It was not possible to clean the self monitoring data due to error: …" (SessionReplay,
// SEVERE) and reported; the result is then not.
class CleanSelfMonitoringOperation : public AsyncOperation {
 public:
  using Records = std::vector<std::shared_ptr<SelfMonitoringSerializedData>>;
  // The kept records, then the removed ones.
  using CleanResult = std::pair<Records, Records>;
  using SuccessHandler = std::function<void(const Records& kept, const Records& removed)>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  CleanSelfMonitoringOperation(std::shared_ptr<SelfMonitoringOperationFactory> selfMoFactory,
                               SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);
  ~CleanSelfMonitoringOperation() override;

  const std::shared_ptr<SelfMonitoringOperationFactory>& selfMoFactory() const {
    return selfMoFactory_;
  }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ErrorHandler& onErrorHandler() const { return onErrorHandler_; }
  const CleanResult& cleanResult() const { return cleanResult_; }
  double retentionTimeInSec() const { return ReplayLimits::kSelfMonitoringRetentionSeconds; }

 protected:
  void execute() override;

 private:
  void split(const Records& records);
  void succeed();
  void fail(const ReplayError& error);

  const std::shared_ptr<SelfMonitoringOperationFactory> selfMoFactory_;
  const SuccessHandler onSuccessHandler_;
  const ErrorHandler onErrorHandler_;
  CleanResult cleanResult_;
};

}  // namespace qvx::replay
