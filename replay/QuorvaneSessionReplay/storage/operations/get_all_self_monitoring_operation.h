#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/get_all_operation.h"

namespace qvx::replay {

class SelfMonitoringSerializedDataRepository;

// Reads every stored self-monitoring record (no filter, no order, no limit) and hands them to the
// success handler. A failure is logged as "It was not possible to retrieve monitoring data due to
// error: …" (SessionReplay, SEVERE), then handed to the error handler.
class GetAllSelfMonitoringOperation : public GetAllOperation<SelfMonitoringSerializedData> {
 public:
  GetAllSelfMonitoringOperation(
      std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository,
      SuccessHandler onSuccessHandler, ErrorHandler onErrorHandler);
  ~GetAllSelfMonitoringOperation() override;

  const std::shared_ptr<SelfMonitoringSerializedDataRepository>& selfMoRepository() const {
    return selfMoRepository_;
  }
  const SuccessHandler& onSuccessHandler() const { return successHandler(); }
  const ErrorHandler& onErrorHandler() const { return errorHandler(); }

 protected:
  void execute() override;

 private:
  const std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository_;
};

}  // namespace qvx::replay
