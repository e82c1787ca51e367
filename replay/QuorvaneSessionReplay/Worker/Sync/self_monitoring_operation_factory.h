#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/storage/operations/clean_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/operation_factory.h"

namespace qvx::replay {

class SelfMonitoringSerializedDataRepository;

// The work on stored self-monitoring records that SelfMonitoringOperationFactory builds.
class SelfMonitoringOperationType : public OperationType {
 public:
  // Deletes the records older than seven days (CleanSelfMonitoringOperation).
  struct Clean {
    CleanSelfMonitoringOperation::SuccessHandler onSuccess;
    CleanSelfMonitoringOperation::ErrorHandler onError;
  };

  using Case = std::variant<Clean>;

  explicit SelfMonitoringOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static SelfMonitoringOperationType clean(CleanSelfMonitoringOperation::SuccessHandler onSuccess,
                                           CleanSelfMonitoringOperation::ErrorHandler onError) {
    return SelfMonitoringOperationType(Clean{std::move(onSuccess), std::move(onError)});
  }

 private:
  Case case_;
};

// Makes the self-monitoring jobs from stored self-monitoring data. Held by shared pointer: the
// operations it builds keep it.
class SelfMonitoringOperationFactory
    : public std::enable_shared_from_this<SelfMonitoringOperationFactory> {
 public:
  using OperationKind = SelfMonitoringOperationType;

  explicit SelfMonitoringOperationFactory(
      std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository)
      : selfMoRepository_(std::move(selfMoRepository)) {}
  virtual ~SelfMonitoringOperationFactory() = default;

  SelfMonitoringOperationFactory(const SelfMonitoringOperationFactory&) = delete;
  SelfMonitoringOperationFactory& operator=(const SelfMonitoringOperationFactory&) = delete;

  const std::shared_ptr<SelfMonitoringSerializedDataRepository>& selfMoRepository() const {
    return selfMoRepository_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(SelfMonitoringOperationType kind) {
    auto& work = std::get<SelfMonitoringOperationType::Clean>(kind.value());
    return std::make_shared<CleanSelfMonitoringOperation>(
        shared_from_this(), std::move(work.onSuccess), std::move(work.onError));
  }

 private:
  std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository_;
};

static_assert(OperationFactory<SelfMonitoringOperationFactory>);

}  // namespace qvx::replay
