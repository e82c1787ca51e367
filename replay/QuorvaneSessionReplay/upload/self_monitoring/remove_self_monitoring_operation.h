#pragma once

#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"

namespace qvx::replay {

class SelfMonitoringSerializedDataRepository;

// Deletes the given self-monitoring records (by identifier) in one delete through the
// repository's client, then finishes and calls one handler: the success handler, or, after the
// line "It was not possible to remove all selfMonitoringSerializedData due to error: …"
// (Persistence, SEVERE), the error handler with the error of the query or the store.
class RemoveSelfMonitoringOperation : public CompletionOperation {
 public:
  using Records = std::vector<std::shared_ptr<SelfMonitoringSerializedData>>;

  RemoveSelfMonitoringOperation(
      std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMonitoringSerializedDataRepository,
      Records selfMonitoringSerializedData, SuccessHandler onSuccessHandler,
      ErrorHandler onErrorHandler);
  ~RemoveSelfMonitoringOperation() override;

  const std::shared_ptr<SelfMonitoringSerializedDataRepository>&
  selfMonitoringSerializedDataRepository() const {
    return selfMonitoringSerializedDataRepository_;
  }
  const Records& selfMonitoringSerializedData() const { return selfMonitoringSerializedData_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SelfMonitoringSerializedDataRepository>
      selfMonitoringSerializedDataRepository_;
  const Records selfMonitoringSerializedData_;
};

}  // namespace qvx::replay
