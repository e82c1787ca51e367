#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class SelfMonitoringSerializedDataRepository;

// Makes the self-monitoring jobs from stored self-monitoring data.
// A placeholder: a later change fills in its operations.
class SelfMonitoringOperationFactory {
 public:
  explicit SelfMonitoringOperationFactory(
      std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository)
      : selfMoRepository_(std::move(selfMoRepository)) {}
  virtual ~SelfMonitoringOperationFactory() = default;

  SelfMonitoringOperationFactory(const SelfMonitoringOperationFactory&) = delete;
  SelfMonitoringOperationFactory& operator=(const SelfMonitoringOperationFactory&) = delete;

  const std::shared_ptr<SelfMonitoringSerializedDataRepository>& selfMoRepository() const {
    return selfMoRepository_;
  }

 private:
  std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository_;
};

}  // namespace qvx::replay
