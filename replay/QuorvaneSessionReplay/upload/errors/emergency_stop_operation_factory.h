#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class RemoveAllDataOperationFactory;

// The one piece of work of the emergency stop: removing all replay data.
class EmergencyStopOperationType : public OperationType {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  struct EmergencyStop {
    SuccessHandler onSuccess;
    ErrorsHandler onErrors;
  };
  using Case = std::variant<EmergencyStop>;

  explicit EmergencyStopOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static EmergencyStopOperationType emergencyStop(SuccessHandler onSuccess, ErrorsHandler onErrors) {
    return EmergencyStopOperationType(EmergencyStop{std::move(onSuccess), std::move(onErrors)});
  }

 private:
  Case case_;
};

// Removes every stored replay record and screenshot file with a RemoveAllDataOperation started in
// place, then finishes and calls one handler: on success after logging "Agent completely
// stopped!" (SessionReplay, ALL), otherwise with the errors of the removal.
class EmergencyStopOperation : public AsyncOperation {
 public:
  EmergencyStopOperation(std::shared_ptr<RemoveAllDataOperationFactory> removeDataFactory,
                         EmergencyStopOperationType::SuccessHandler successHandler,
                         EmergencyStopOperationType::ErrorsHandler errorsHandler);

  const std::vector<ReplayError>& errors() const { return errors_; }

  virtual void removeAllData();
  virtual void complete();

 protected:
  void execute() override { removeAllData(); }

 private:
  const std::shared_ptr<RemoveAllDataOperationFactory> removeDataFactory_;
  const EmergencyStopOperationType::SuccessHandler successHandler_;
  const EmergencyStopOperationType::ErrorsHandler errorsHandler_;
  std::vector<ReplayError> errors_;
  bool completed_ = false;
};

// Makes the operation that removes all replay data after an emergency stop.
class EmergencyStopOperationFactory {
 public:
  using OperationKind = EmergencyStopOperationType;

  explicit EmergencyStopOperationFactory(
      std::shared_ptr<RemoveAllDataOperationFactory> removeDataFactory)
      : removeDataFactory_(std::move(removeDataFactory)) {}
  virtual ~EmergencyStopOperationFactory() = default;

  EmergencyStopOperationFactory(const EmergencyStopOperationFactory&) = delete;
  EmergencyStopOperationFactory& operator=(const EmergencyStopOperationFactory&) = delete;

  const std::shared_ptr<RemoveAllDataOperationFactory>& removeDataFactory() const {
    return removeDataFactory_;
  }

  // A new EmergencyStopOperation, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(EmergencyStopOperationType kind) {
    auto& work = std::get<EmergencyStopOperationType::EmergencyStop>(kind.value());
    return std::make_shared<EmergencyStopOperation>(removeDataFactory_, std::move(work.onSuccess),
                                                    std::move(work.onErrors));
  }

 private:
  std::shared_ptr<RemoveAllDataOperationFactory> removeDataFactory_;
};

static_assert(OperationFactory<EmergencyStopOperationFactory>);

}  // namespace qvx::replay
