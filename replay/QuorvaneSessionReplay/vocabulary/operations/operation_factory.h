#pragma once

#include <concepts>
#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

namespace qvx::replay {

// The marker base of every operation kind: a kind names one case of the work a factory can build,
// with the case's inputs and result closures.
struct OperationType {};

// A factory of storage operations: its kind (OperationKind, an OperationType) and makeOperation(),
// which turns one case into a new operation in the ready state, adding the dependencies the factory
// holds. It never fails, never starts the operation and has no other effect.
template <class Factory>
concept OperationFactory = std::derived_from<typename Factory::OperationKind, OperationType> &&
    requires(Factory& factory, typename Factory::OperationKind kind) {
  {
    factory.makeOperation(std::move(kind))
    } -> std::convertible_to<std::shared_ptr<AsyncOperation>>;
};

}  // namespace qvx::replay
