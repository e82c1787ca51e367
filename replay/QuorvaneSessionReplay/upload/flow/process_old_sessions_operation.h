#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class LocalStorageOperationFactory;
class Session;
class SessionOperationFactory;
class SyncJobsOperationFactory;

// Turns the sessions of earlier runs into upload jobs, on the worker: loads every stored session
// but the current one, marks (and saves) those the crash report names, dates them by their latest
// events, removes those that may no longer be sent, purges the sessions of state 0 and makes and
// saves the jobs of every kept session with events. Everything nested runs inside execute().
//
// It reports once (complete()): at the first failure of loading, marking, dating or removing, or
// of a purge with a store error, with the errors so far (later ones are collected, never
// reported, and no further session gets jobs); otherwise at the end, success when nothing failed.
class ProcessOldSessionsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void()>;
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  ProcessOldSessionsOperation(std::shared_ptr<SessionOperationFactory> sessionFactory,
                              std::shared_ptr<LocalStorageOperationFactory> localStorageFactory,
                              std::shared_ptr<SyncJobsOperationFactory> syncJobsFactory,
                              SuccessHandler successHandler, ErrorsHandler errorsHandler,
                              std::vector<VisitId> crashedVisitIds,
                              std::optional<VisitId> currentSessionVisitId);

  const std::vector<VisitId>& crashedVisitIds() const { return crashedVisitIds_; }
  const std::optional<VisitId>& currentSessionVisitId() const { return currentSessionVisitId_; }
  const std::vector<ReplayError>& errors() const { return errors_; }

  // Finishes and reports, unless a failure has reported already.
  void complete();

 protected:
  void execute() override;

 private:
  void markAndDate(const std::vector<std::shared_ptr<Session>>& sessions);
  void removeInvalid(const std::vector<std::shared_ptr<Session>>& sessions);
  void makeJobs(const std::vector<std::shared_ptr<Session>>& sessions);
  void createJobs(const std::shared_ptr<Session>& session);
  void fail(const ReplayError& error);
  std::function<void(const ReplayError&)> failing();

  const std::shared_ptr<SessionOperationFactory> sessionFactory_;
  const std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
  const std::shared_ptr<SyncJobsOperationFactory> syncJobsFactory_;
  const SuccessHandler successHandler_;
  const ErrorsHandler errorsHandler_;
  const std::vector<VisitId> crashedVisitIds_;
  const std::optional<VisitId> currentSessionVisitId_;
  std::vector<ReplayError> errors_;
  bool forcedOperationExit_ = false;
};

}  // namespace qvx::replay
