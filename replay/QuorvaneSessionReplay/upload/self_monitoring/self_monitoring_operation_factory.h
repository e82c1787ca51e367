/*
 * Describes a piece of work on the stored self-monitoring records as a value and turns that value
 * into an operation. A caller picks a case through one of the static makers, handing over its data
 * and handlers, and passes the result to the factory. The factory visits the variant and moves the
 * contents into a new operation, which the caller then starts. The operations share the factory's
 * repository, except cleaning, which receives the factory itself.
 */
#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/get_all_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/clean_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/remove_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/save_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// A forward declaration is enough here, because this header only passes the repository on by
// shared pointer.
class SelfMonitoringSerializedDataRepository;

// The work on stored self-monitoring records that SelfMonitoringOperationFactory builds.
class SelfMonitoringOperationType : public OperationType {
 public:
  using Records = std::vector<std::shared_ptr<SelfMonitoringSerializedData>>;

  // Stores one record (SaveSelfMonitoringOperation).
  struct Save {
    std::shared_ptr<SelfMonitoringSerializedData> record;
    CompletionOperation::SuccessHandler onSuccess;
    CompletionOperation::ErrorHandler onError;
  };
  // Deletes the records older than seven days (CleanSelfMonitoringOperation).
  struct Clean {
    CleanSelfMonitoringOperation::SuccessHandler onSuccess;
    CleanSelfMonitoringOperation::ErrorHandler onError;
  };
  // Reads every record (GetAllSelfMonitoringOperation).
  struct GetAll {
    GetAllSelfMonitoringOperation::SuccessHandler onSuccess;
    GetAllSelfMonitoringOperation::ErrorHandler onError;
  };
  // Deletes these records (RemoveSelfMonitoringOperation).
  struct Remove {
    // Held as the request's own list of shared pointers, so the caller's vector may change or go
    // away once the request is made.
    Records records;
    CompletionOperation::SuccessHandler onSuccess;
    CompletionOperation::ErrorHandler onError;
  };

  using Case = std::variant<Save, Clean, GetAll, Remove>;

  // Explicit, so a bare case does not turn into a request unnoticed; the static makers below are
  // the shorter way in.
  explicit SelfMonitoringOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The mutable form lets the factory move the handlers and records out. After that the request is
  // spent and should not be used for a second operation.
  Case& value() { return case_; }

  static SelfMonitoringOperationType save(std::shared_ptr<SelfMonitoringSerializedData> record,
                                          CompletionOperation::SuccessHandler onSuccess,
                                          CompletionOperation::ErrorHandler onError) {
    return SelfMonitoringOperationType(
        Save{std::move(record), std::move(onSuccess), std::move(onError)});
  }
  static SelfMonitoringOperationType clean(CleanSelfMonitoringOperation::SuccessHandler onSuccess,
                                           CleanSelfMonitoringOperation::ErrorHandler onError) {
    return SelfMonitoringOperationType(Clean{std::move(onSuccess), std::move(onError)});
  }
  static SelfMonitoringOperationType getAll(GetAllSelfMonitoringOperation::SuccessHandler onSuccess,
                                            GetAllSelfMonitoringOperation::ErrorHandler onError) {
    return SelfMonitoringOperationType(GetAll{std::move(onSuccess), std::move(onError)});
  }
  // Takes the list by value: a caller that passes an lvalue keeps its own vector, and one that
  // moves its list in avoids the copy.
  static SelfMonitoringOperationType remove(Records records,
                                            CompletionOperation::SuccessHandler onSuccess,
                                            CompletionOperation::ErrorHandler onError) {
    return SelfMonitoringOperationType(
        Remove{std::move(records), std::move(onSuccess), std::move(onError)});
  }

 private:
  // Holds exactly one of the four cases, fixed by the maker that built it.
  Case case_;
};

// Makes the operations on the stored self-monitoring records. Held by shared pointer: the
// operations it builds keep it.
class SelfMonitoringOperationFactory
    : public std::enable_shared_from_this<SelfMonitoringOperationFactory> {
 public:
  using OperationKind = SelfMonitoringOperationType;

  explicit SelfMonitoringOperationFactory(
      std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository)
      : selfMoRepository_(std::move(selfMoRepository)) {}
  virtual ~SelfMonitoringOperationFactory() = default;

  // Copying is ruled out, so operations that keep the factory refer to this one object and not to
  // a duplicate.
  SelfMonitoringOperationFactory(const SelfMonitoringOperationFactory&) = delete;
  SelfMonitoringOperationFactory& operator=(const SelfMonitoringOperationFactory&) = delete;

  const std::shared_ptr<SelfMonitoringSerializedDataRepository>& selfMoRepository() const {
    return selfMoRepository_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(SelfMonitoringOperationType kind) {
    using Kind = SelfMonitoringOperationType;
    // The case is resolved at run time, but the branches are chosen at compile time, so each one
    // may name fields that only its own case has. The explicit return type is needed because the
    // branches create different operation classes.
    return std::visit(
        [this](auto&& work) -> std::shared_ptr<AsyncOperation> {
          using Work = std::decay_t<decltype(work)>;
          if constexpr (std::is_same_v<Work, Kind::Save>) {
            return std::make_shared<SaveSelfMonitoringOperation>(
                selfMoRepository_, std::move(work.record), std::move(work.onSuccess),
                std::move(work.onError));
          } else if constexpr (std::is_same_v<Work, Kind::Clean>) {
            // Passes the factory and not the repository, so the clean operation can ask it for
            // further operations. shared_from_this requires that a shared_ptr already owns the
            // factory; one built on the stack or held by unique_ptr does not meet that.
            return std::make_shared<CleanSelfMonitoringOperation>(
                shared_from_this(), std::move(work.onSuccess), std::move(work.onError));
          } else if constexpr (std::is_same_v<Work, Kind::GetAll>) {
            return std::make_shared<GetAllSelfMonitoringOperation>(
                selfMoRepository_, std::move(work.onSuccess), std::move(work.onError));
          } else {
            // Handles the one case left, Remove. A case added to the variant would land here too,
            // so give it a branch of its own above.
            return std::make_shared<RemoveSelfMonitoringOperation>(
                selfMoRepository_, std::move(work.records), std::move(work.onSuccess),
                std::move(work.onError));
          }
        },
        std::move(kind.value()));
  }

 private:
  // Shared with the save, read and remove operations, which can therefore outlive the factory and
  // still reach the store.
  std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository_;
};

// Checks at compile time that the factory still meets the concept, so a changed signature fails
// here and not at some distant use.
static_assert(OperationFactory<SelfMonitoringOperationFactory>);

}  // namespace qvx::replay
