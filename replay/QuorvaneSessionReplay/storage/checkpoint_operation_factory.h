#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class CheckpointsRepository;

// Makes the storage operations on checkpoints.
// A placeholder: a later change fills in its operations.
class CheckpointOperationFactory {
 public:
  explicit CheckpointOperationFactory(std::shared_ptr<CheckpointsRepository> checkpointsRepository)
      : checkpointsRepository_(std::move(checkpointsRepository)) {}
  virtual ~CheckpointOperationFactory() = default;

  CheckpointOperationFactory(const CheckpointOperationFactory&) = delete;
  CheckpointOperationFactory& operator=(const CheckpointOperationFactory&) = delete;

  const std::shared_ptr<CheckpointsRepository>& checkpointsRepository() const {
    return checkpointsRepository_;
  }

 private:
  std::shared_ptr<CheckpointsRepository> checkpointsRepository_;
};

}  // namespace qvx::replay
