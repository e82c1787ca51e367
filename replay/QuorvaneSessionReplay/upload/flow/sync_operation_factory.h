#pragma once

#include <functional>
#include <type_traits>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/flow/api_connection_holder.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The upload jobs the two sync factories work on.
class BeaconDataJob;
class ScreenshotJob;
class Session;

// The five requests the generic sync machinery makes of a factory over jobs of kind Job, each with
// its inputs and the closures the created operation calls.
template <class Job>
class SyncOperationType : public OperationType {
 public:
  using Jobs = std::vector<std::shared_ptr<Job>>;
  using JobsHandler = std::function<void(const Jobs&)>;
  using JobHandler = std::function<void(const std::shared_ptr<Job>&)>;
  using SuccessHandler = std::function<void()>;
  using ErrorHandler = std::function<void(const ReplayError&)>;
  using ErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

  // Reads every stored job of the kind.
  struct GetAll {
    JobsHandler onSuccess;
    ErrorHandler onError;
  };
  // Sends one job; the success closure receives the job that was sent.
  struct Send {
    std::shared_ptr<Job> job;
    JobHandler onSuccess;
    ErrorHandler onError;
  };
  // Removes one job (and what only it uses) from the store.
  struct Clean {
    std::shared_ptr<Job> job;
    SuccessHandler onSuccess;
    ErrorsHandler onErrors;
  };
  // Removes every stored job of the kind.
  struct CleanAll {
    SuccessHandler onSuccess;
    ErrorHandler onError;
  };
  // Uploads the jobs of the kind of these sessions (of every stored session for an empty list).
  struct Sync {
    std::vector<std::shared_ptr<Session>> sessions;
    SuccessHandler onFinish;
    ErrorsHandler onErrors;
  };

  using Case = std::variant<GetAll, Send, Clean, CleanAll, Sync>;

  explicit SyncOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static SyncOperationType getAll(JobsHandler onSuccess, ErrorHandler onError) {
    return SyncOperationType(GetAll{std::move(onSuccess), std::move(onError)});
  }
  static SyncOperationType send(std::shared_ptr<Job> job, JobHandler onSuccess,
                                ErrorHandler onError) {
    return SyncOperationType(Send{std::move(job), std::move(onSuccess), std::move(onError)});
  }
  static SyncOperationType clean(std::shared_ptr<Job> job, SuccessHandler onSuccess,
                                 ErrorsHandler onErrors) {
    return SyncOperationType(Clean{std::move(job), std::move(onSuccess), std::move(onErrors)});
  }
  static SyncOperationType cleanAll(SuccessHandler onSuccess, ErrorHandler onError) {
    return SyncOperationType(CleanAll{std::move(onSuccess), std::move(onError)});
  }
  static SyncOperationType sync(std::vector<std::shared_ptr<Session>> sessions,
                                SuccessHandler onFinish, ErrorsHandler onErrors) {
    return SyncOperationType(Sync{std::move(sessions), std::move(onFinish), std::move(onErrors)});
  }

 private:
  Case case_;
};

// The base of the factories that upload stored jobs of one kind: the connection the jobs are sent
// over, the shared retry count and the factory of the upload requests. Every user holds a factory
// through this base and asks it for operations by request; each subclass builds all five. Held by
// shared pointer: the sync operation it makes keeps it.
template <class Job>
class SyncOperationFactory : public ApiConnectionHolder,
                             public std::enable_shared_from_this<SyncOperationFactory<Job>> {
 public:
  using OperationKind = SyncOperationType<Job>;
  using Kind = SyncOperationType<Job>;

  SyncOperationFactory(std::shared_ptr<ApiConnectionProtocol> apiConnection,
                       std::shared_ptr<RetryManager> retryManager,
                       std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : ApiConnectionHolder(std::move(apiConnection), std::move(retryManager),
                            std::move(connectionFactory)) {}

  // The operation for the request, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(Kind kind) {
    return std::visit(
        [this](auto&& request) -> std::shared_ptr<AsyncOperation> {
          using Request = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<Request, typename Kind::GetAll>) {
            return getAll(std::move(request.onSuccess), std::move(request.onError));
          } else if constexpr (std::is_same_v<Request, typename Kind::Send>) {
            return send(std::move(request.job), std::move(request.onSuccess),
                        std::move(request.onError));
          } else if constexpr (std::is_same_v<Request, typename Kind::Clean>) {
            return clean(std::move(request.job), std::move(request.onSuccess),
                         std::move(request.onErrors));
          } else if constexpr (std::is_same_v<Request, typename Kind::CleanAll>) {
            return cleanAll(std::move(request.onSuccess), std::move(request.onError));
          } else {
            return sync(std::move(request.sessions), std::move(request.onFinish),
                        std::move(request.onErrors));
          }
        },
        std::move(kind.value()));
  }

  virtual std::shared_ptr<AsyncOperation> getAll(typename Kind::JobsHandler onSuccess,
                                                 typename Kind::ErrorHandler onError) = 0;
  virtual std::shared_ptr<AsyncOperation> send(std::shared_ptr<Job> job,
                                               typename Kind::JobHandler onSuccess,
                                               typename Kind::ErrorHandler onError) = 0;
  virtual std::shared_ptr<AsyncOperation> clean(std::shared_ptr<Job> job,
                                                typename Kind::SuccessHandler onSuccess,
                                                typename Kind::ErrorsHandler onErrors) = 0;
  virtual std::shared_ptr<AsyncOperation> cleanAll(typename Kind::SuccessHandler onSuccess,
                                                   typename Kind::ErrorHandler onError) = 0;
  virtual std::shared_ptr<AsyncOperation> sync(std::vector<std::shared_ptr<Session>> sessions,
                                               typename Kind::SuccessHandler onFinish,
                                               typename Kind::ErrorsHandler onErrors) = 0;
};

}  // namespace qvx::replay
