#pragma once

// A sync factory over either job kind for upload tests: each `send` answers from a script kept per
// job identifier (success unless told otherwise), every request is recorded in order, and `clean`
// goes to a real factory when one is given (so sent jobs leave the store) or answers as told. A
// send can be held on the platform clock before it answers, as a slow server holds it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/dispatch/dispatch_time.h"
#include "platform/foundation/values/ns_error.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/flow/sync_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::testing {

// How a scripted send answers.
struct SendAnswer {
  enum class Kind { success, serverError, responseNil, fileError };
  Kind kind = Kind::success;
  std::int64_t statusCode = 0;

  static SendAnswer success() { return {}; }
  static SendAnswer serverError(std::int64_t code) { return {Kind::serverError, code}; }
  static SendAnswer responseNil() { return {Kind::responseNil, 0}; }
  // The error a missing screenshot file gives.
  static SendAnswer fileError() { return {Kind::fileError, 0}; }

  std::optional<replay::ReplayError> error() const {
    switch (kind) {
      case Kind::success: return std::nullopt;
      case Kind::serverError: return replay::APIConnectionError::makeServerError(statusCode);
      case Kind::responseNil:
        return replay::APIConnectionError::error(replay::APIConnectionError::responseNil);
      case Kind::fileError:
        return replay::ReplayError(platform::NSError("NSPOSIXErrorDomain", 2, {}));
    }
    return std::nullopt;
  }
};

template <class Job>
class ScriptedSyncFactory : public replay::SyncOperationFactory<Job> {
 public:
  using Base = replay::SyncOperationFactory<Job>;
  using Kind = typename Base::Kind;

  // `cleaner`: the factory whose clean, getAll and cleanAll run for real; none: they succeed
  // (getAll with no jobs).
  explicit ScriptedSyncFactory(std::shared_ptr<Base> cleaner = nullptr)
      : Base(nullptr, nullptr, nullptr), cleaner_(std::move(cleaner)) {}

  void answer(const std::string& jobIdentifier, SendAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(jobIdentifier, answer);
  }
  // The send request number `index` (from 0) answers so, whatever its job.
  void answerSend(std::size_t index, SendAnswer answer) {
    std::lock_guard lock(mutex_);
    sendAnswers_.insert_or_assign(index, answer);
  }
  // The send request number `index` (from 0) waits `seconds` of platform time before it answers
  // (its own time-out moved past the wait); holdStarted() is signalled when it starts waiting.
  void holdSend(std::size_t index, double seconds) {
    std::lock_guard lock(mutex_);
    holds_.insert_or_assign(index, seconds);
  }
  platform::DispatchSemaphore& holdStarted() { return *holdStarted_; }
  // The jobs of every send request, in order.
  std::vector<std::shared_ptr<Job>> sentJobs() const {
    std::lock_guard lock(mutex_);
    return sentJobs_;
  }
  // Every clean fails with these errors instead of running.
  void failCleans(std::vector<replay::ReplayError> errors) {
    std::lock_guard lock(mutex_);
    cleanErrors_ = std::move(errors);
  }
  // "send <id>", "clean <id>", "getAll", "cleanAll", "sync <n sessions>", in order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> requestsOf(const std::string& kind) const {
    std::vector<std::string> found;
    for (const auto& request : requests()) {
      if (request.rfind(kind + " ", 0) == 0) found.push_back(request.substr(kind.size() + 1));
    }
    return found;
  }

  std::shared_ptr<replay::AsyncOperation> getAll(typename Kind::JobsHandler onSuccess,
                                                 typename Kind::ErrorHandler onError) override {
    record("getAll");
    if (cleaner_) return cleaner_->getAll(std::move(onSuccess), std::move(onError));
    return answering([onSuccess] {
      if (onSuccess) onSuccess({});
    });
  }
  std::shared_ptr<replay::AsyncOperation> send(std::shared_ptr<Job> job,
                                               typename Kind::JobHandler onSuccess,
                                               typename Kind::ErrorHandler onError) override {
    record("send " + job->identifier());
    std::optional<replay::ReplayError> error;
    double hold = 0;
    {
      std::lock_guard lock(mutex_);
      if (const auto found = holds_.find(sentJobs_.size()); found != holds_.end()) {
        hold = found->second;
      }
      if (const auto found = answers_.find(job->identifier()); found != answers_.end()) {
        error = found->second.error();
      }
      if (const auto found = sendAnswers_.find(sentJobs_.size()); found != sendAnswers_.end()) {
        error = found->second.error();
      }
      sentJobs_.push_back(job);
    }
    auto answer = [job, error, onSuccess, onError] {
      if (error) {
        if (onError) onError(*error);
      } else if (onSuccess) {
        onSuccess(job);
      }
    };
    if (hold > 0) return std::make_shared<Held>(hold, holdStarted_, std::move(answer));
    return answering(std::move(answer));
  }
  std::shared_ptr<replay::AsyncOperation> clean(std::shared_ptr<Job> job,
                                                typename Kind::SuccessHandler onSuccess,
                                                typename Kind::ErrorsHandler onErrors) override {
    record("clean " + job->identifier());
    std::optional<std::vector<replay::ReplayError>> errors;
    {
      std::lock_guard lock(mutex_);
      errors = cleanErrors_;
    }
    if (!errors && cleaner_) return cleaner_->clean(job, std::move(onSuccess), std::move(onErrors));
    return answering([errors, onSuccess, onErrors] {
      if (errors) {
        if (onErrors) onErrors(*errors);
      } else if (onSuccess) {
        onSuccess();
      }
    });
  }
  std::shared_ptr<replay::AsyncOperation> cleanAll(typename Kind::SuccessHandler onSuccess,
                                                   typename Kind::ErrorHandler onError) override {
    record("cleanAll");
    if (cleaner_) return cleaner_->cleanAll(std::move(onSuccess), std::move(onError));
    return answering([onSuccess] {
      if (onSuccess) onSuccess();
    });
  }
  std::shared_ptr<replay::AsyncOperation> sync(std::vector<std::shared_ptr<replay::Session>> sessions,
                                               typename Kind::SuccessHandler onFinish,
                                               typename Kind::ErrorsHandler onErrors) override {
    record("sync " + std::to_string(sessions.size()));
    if (cleaner_) return cleaner_->sync(std::move(sessions), std::move(onFinish), std::move(onErrors));
    return answering([onFinish] {
      if (onFinish) onFinish();
    });
  }

 private:
  // An operation that finishes, then runs `answer`.
  class Answering : public replay::AsyncOperation {
   public:
    explicit Answering(std::function<void()> answer) : answer_(std::move(answer)) {}

   protected:
    void execute() override {
      finish();
      answer_();
    }

   private:
    const std::function<void()> answer_;
  };
  // Waits on the platform clock, then finishes and answers.
  class Held : public replay::AsyncOperation {
   public:
    Held(double hold, std::shared_ptr<platform::DispatchSemaphore> started,
         std::function<void()> answer)
        : hold_(hold), started_(std::move(started)), answer_(std::move(answer)) {}

   protected:
    void execute() override {
      restartTimeout(hold_ + replay::ReplayLimits::kOperationTimeoutSeconds);
      const auto until = platform::DispatchTime::now() + hold_;
      started_->signal();
      platform::DispatchSemaphore never(0);
      (void)never.wait(until);
      finish();
      answer_();
    }

   private:
    const double hold_;
    const std::shared_ptr<platform::DispatchSemaphore> started_;
    const std::function<void()> answer_;
  };
  static std::shared_ptr<replay::AsyncOperation> answering(std::function<void()> answer) {
    return std::make_shared<Answering>(std::move(answer));
  }
  void record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
  }

  const std::shared_ptr<Base> cleaner_;
  mutable std::mutex mutex_;
  std::map<std::string, SendAnswer> answers_;
  std::map<std::size_t, SendAnswer> sendAnswers_;
  std::map<std::size_t, double> holds_;
  std::shared_ptr<platform::DispatchSemaphore> holdStarted_ =
      std::make_shared<platform::DispatchSemaphore>(0);
  std::vector<std::shared_ptr<Job>> sentJobs_;
  std::optional<std::vector<replay::ReplayError>> cleanErrors_;
  std::vector<std::string> requests_;
};

}  // namespace qvx::testing
