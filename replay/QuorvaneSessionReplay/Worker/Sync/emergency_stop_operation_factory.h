#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class RemoveAllDataOperationFactory;

// Makes the operation that removes all replay data after an emergency stop.
// A placeholder: a later change fills in its operations.
class EmergencyStopOperationFactory {
 public:
  explicit EmergencyStopOperationFactory(
      std::shared_ptr<RemoveAllDataOperationFactory> removeDataFactory)
      : removeDataFactory_(std::move(removeDataFactory)) {}
  virtual ~EmergencyStopOperationFactory() = default;

  EmergencyStopOperationFactory(const EmergencyStopOperationFactory&) = delete;
  EmergencyStopOperationFactory& operator=(const EmergencyStopOperationFactory&) = delete;

  const std::shared_ptr<RemoveAllDataOperationFactory>& removeDataFactory() const {
    return removeDataFactory_;
  }

 private:
  std::shared_ptr<RemoveAllDataOperationFactory> removeDataFactory_;
};

}  // namespace qvx::replay
