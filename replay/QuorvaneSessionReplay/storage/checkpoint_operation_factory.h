/*
 * Packs a request to store gesture points into a one-case value and turns that value into a
 * storage operation. The static maker moves the list and both closures into the value, and
 * makeOperation moves them on into a SaveCheckpointsOperation, together with a shared hold on the
 * repository. Nothing is stored here, and the factory keeps no reference to the operations it
 * hands out.
 */
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/storage/operations/event_store_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// A declaration is enough, because the factory only holds and passes on a shared pointer and never
// looks inside the repository.
class CheckpointsRepository;

// The work on the points of gestures that CheckpointOperationFactory builds.
class CheckpointOperationType : public OperationType {
 public:
  // Stores the points, with their gestures when these have no row yet (SaveCheckpointsOperation).
  struct Save {
    SaveCheckpointsOperation::CheckpointList checkpoints;
    SaveCheckpointsOperation::SuccessHandler onSuccess;
    SaveCheckpointsOperation::ErrorHandler onError;
  };

  using Case = std::variant<Save>;

  explicit CheckpointOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static CheckpointOperationType save(SaveCheckpointsOperation::CheckpointList checkpoints,
                                      SaveCheckpointsOperation::SuccessHandler onSuccess,
                                      SaveCheckpointsOperation::ErrorHandler onError) {
    return CheckpointOperationType(
        Save{std::move(checkpoints), std::move(onSuccess), std::move(onError)});
  }

 private:
  Case case_;
};

// Makes the storage operations on checkpoints over its repository.
class CheckpointOperationFactory {
 public:
  using OperationKind = CheckpointOperationType;

  explicit CheckpointOperationFactory(std::shared_ptr<CheckpointsRepository> checkpointsRepository)
      : checkpointsRepository_(std::move(checkpointsRepository)) {}
  virtual ~CheckpointOperationFactory() = default;

  CheckpointOperationFactory(const CheckpointOperationFactory&) = delete;
  CheckpointOperationFactory& operator=(const CheckpointOperationFactory&) = delete;

  const std::shared_ptr<CheckpointsRepository>& checkpointsRepository() const {
    return checkpointsRepository_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(CheckpointOperationType kind) {
    // The reference points into the by-value parameter, so the moves below empty this call's own
    // copy. Save is the only case today; with a second one, std::get would still compile but throw
    // std::bad_variant_access for it, so a new case needs its own branch here.
    auto& work = std::get<CheckpointOperationType::Save>(kind.value());
    return std::make_shared<SaveCheckpointsOperation>(checkpointsRepository_,
                                                      std::move(work.checkpoints),
                                                      std::move(work.onSuccess),
                                                      std::move(work.onError));
  }

 private:
  std::shared_ptr<CheckpointsRepository> checkpointsRepository_;
};

static_assert(OperationFactory<CheckpointOperationFactory>);

}  // namespace qvx::replay
