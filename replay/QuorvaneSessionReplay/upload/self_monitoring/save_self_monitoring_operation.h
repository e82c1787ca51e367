#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"

namespace qvx::replay {

class SelfMonitoringSerializedDataRepository;

// Stores one self-monitoring record through the repository's client, then finishes and calls one
// handler; a failure logs "It was not possible to save the self monitoring data due to error: …"
// (Persistence, SEVERE) first.
class SaveSelfMonitoringOperation : public CompletionOperation {
 public:
  SaveSelfMonitoringOperation(std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository,
                              std::shared_ptr<SelfMonitoringSerializedData> selfMoData,
                              SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);

  const std::shared_ptr<SelfMonitoringSerializedDataRepository>& selfMoRepository() const {
    return selfMoRepository_;
  }
  const std::shared_ptr<SelfMonitoringSerializedData>& selfMoData() const { return selfMoData_; }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository_;
  const std::shared_ptr<SelfMonitoringSerializedData> selfMoData_;
};

}  // namespace qvx::replay
