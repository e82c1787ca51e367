/*
 * Describes the work on old sessions as a value and turns that value into a runnable operation. A
 * caller packs visit ids and handlers with processOldSessions() and passes the result to
 * makeOperation(), which moves them into a new ProcessOldSessionsOperation together with the three
 * shared factories. The request is used up by the call, while the factories stay here for the next
 * one.
 */
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/flow/process_old_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// Forward declarations are enough because this header only stores and passes shared pointers to
// these types; code that calls into them needs their own headers.
class LocalStorageOperationFactory;
class SessionOperationFactory;
class SyncJobsOperationFactory;

// The work on old and crashed sessions, one case.
class POIOperationType : public OperationType {
 public:
  // Every stored session but the current one into jobs (ProcessOldSessionsOperation).
  struct ProcessOldSessions {
    // The field order matters: processOldSessions() fills this struct by position, so a field
    // added or moved here must be matched there.
    std::vector<VisitId> crashedVisitIds;
    // Empty when the caller has no current visit to name.
    std::optional<VisitId> currentVisitId;
    ProcessOldSessionsOperation::SuccessHandler onSuccess;
    ProcessOldSessionsOperation::ErrorsHandler onErrors;
  };

  using Case = std::variant<ProcessOldSessions>;

  explicit POIOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The non-const overload lets makeOperation() move the contents out; through the const one,
  // std::move would end in a copy.
  Case& value() { return case_; }

  static POIOperationType processOldSessions(std::vector<VisitId> crashedVisitIds,
                                             std::optional<VisitId> currentVisitId,
                                             ProcessOldSessionsOperation::SuccessHandler onSuccess,
                                             ProcessOldSessionsOperation::ErrorsHandler onErrors) {
    return POIOperationType(ProcessOldSessions{std::move(crashedVisitIds),
                                               std::move(currentVisitId), std::move(onSuccess),
                                               std::move(onErrors)});
  }

 private:
  Case case_;
};

// Makes the operations that process old and crashed sessions; it starts and queues nothing.
class POIOperationFactory {
 public:
  using OperationKind = POIOperationType;

  POIOperationFactory(std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
                      std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
                      std::shared_ptr<SyncJobsOperationFactory> syncJobsFactory)
      : sessionOperationFactory_(std::move(sessionOperationFactory)),
        localStorageOperationFactory_(std::move(localStorageOperationFactory)),
        syncJobsFactory_(std::move(syncJobsFactory)) {}
  // Virtual, like makeOperation(), so a derived factory can stand in and be destroyed through a
  // base pointer.
  virtual ~POIOperationFactory() = default;

  POIOperationFactory(const POIOperationFactory&) = delete;
  POIOperationFactory& operator=(const POIOperationFactory&) = delete;

  const std::shared_ptr<SessionOperationFactory>& sessionOperationFactory() const {
    return sessionOperationFactory_;
  }
  const std::shared_ptr<LocalStorageOperationFactory>& localStorageOperationFactory() const {
    return localStorageOperationFactory_;
  }
  const std::shared_ptr<SyncJobsOperationFactory>& syncJobsFactory() const {
    return syncJobsFactory_;
  }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(POIOperationType kind) {
    // Works without a check because the variant has a single alternative. Once a second case is
    // added, std::get would throw std::bad_variant_access for it, so this has to become a visit or
    // a branch.
    auto work = std::get<POIOperationType::ProcessOldSessions>(std::move(kind.value()));
    // The argument order differs from the struct: handlers come before the ids. The factories are
    // passed without std::move, since moving them would leave null pointers for the next call.
    return std::make_shared<ProcessOldSessionsOperation>(
        sessionOperationFactory_, localStorageOperationFactory_, syncJobsFactory_,
        std::move(work.onSuccess), std::move(work.onErrors), std::move(work.crashedVisitIds),
        std::move(work.currentVisitId));
  }

 private:
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory_;
  std::shared_ptr<SyncJobsOperationFactory> syncJobsFactory_;
};

}  // namespace qvx::replay
