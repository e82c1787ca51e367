#pragma once

// Fakes for the replay upload pipeline's tests: a log factory that hands out fixed log lines, an
// event whose dictionary form the test sets, a removal of all data that fails as told, and job and
// event factories over the real store that record, in one shared list, the saves, stores and
// removals they were asked for (and fail them as told).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/remove_all_data_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/beacon_data_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::testing {

// Hands every read the same log lines, in order, and counts the reads.
class FixedLogOperationFactory : public replay::LogOperationFactory {
 public:
  explicit FixedLogOperationFactory(std::vector<std::shared_ptr<replay::Log>> logs = {})
      : LogOperationFactory(nullptr), logs_(std::move(logs)) {}

  std::shared_ptr<replay::AsyncOperation> makeOperation(replay::LogOperationType kind) override {
    ++reads_;
    auto read = std::get<replay::LogOperationType::GetAll>(std::move(kind.value()));
    return std::make_shared<Answer>(std::move(read.handler), logs_);
  }
  int reads() const { return reads_; }

 private:
  class Answer : public replay::AsyncOperation {
   public:
    Answer(replay::GetAllLogsOperation::Handler handler,
           std::vector<std::shared_ptr<replay::Log>> logs)
        : handler_(std::move(handler)), logs_(std::move(logs)) {}

   protected:
    void execute() override {
      finish();
      if (handler_) handler_(logs_);
    }

   private:
    const replay::GetAllLogsOperation::Handler handler_;
    const std::vector<std::shared_ptr<replay::Log>> logs_;
  };

  const std::vector<std::shared_ptr<replay::Log>> logs_;
  int reads_ = 0;
};

// An event whose dictionary form is what the test gave it (times and dictionary may be absent
// or empty).
class ScriptedFormEvent : public replay::Event {
 public:
  ScriptedFormEvent(platform::Date start, replay::TimedDictionary form)
      : Event(replay::TrackingEventType::custom, start), form_(std::move(form)) {}
  replay::TimedDictionary toTimedDictionary() const override { return form_; }

 private:
  const replay::TimedDictionary form_;
};

// The removal of all data: the real one unless told to fail, then it removes nothing and reports
// the given errors. Counts the removals made.
class ScriptedRemoveAllDataFactory : public replay::RemoveAllDataOperationFactory {
 public:
  explicit ScriptedRemoveAllDataFactory(
      std::shared_ptr<replay::DBClient> dbClient = nullptr,
      std::shared_ptr<replay::LocalStorageOperationFactory> localStorageFactory = nullptr)
      : RemoveAllDataOperationFactory(std::move(dbClient), std::move(localStorageFactory)) {}

  std::shared_ptr<replay::AsyncOperation> makeOperation(
      replay::RemoveAllDataOperationType kind) override {
    ++removals_;
    if (failures_.empty()) return RemoveAllDataOperationFactory::makeOperation(std::move(kind));
    auto work = std::get<replay::RemoveAllDataOperationType::RemoveAllData>(std::move(kind.value()));
    return std::make_shared<Failure>(std::move(work.onErrors), failures_);
  }
  void failWith(std::vector<replay::ReplayError> errors) { failures_ = std::move(errors); }
  int removals() const { return removals_; }

 private:
  class Failure : public replay::AsyncOperation {
   public:
    Failure(replay::ErrorsHandler onErrors, std::vector<replay::ReplayError> errors)
        : onErrors_(std::move(onErrors)), errors_(std::move(errors)) {}

   protected:
    void execute() override {
      finish();
      if (onErrors_) onErrors_(errors_);
    }

   private:
    const replay::ErrorsHandler onErrors_;
    const std::vector<replay::ReplayError> errors_;
  };

  std::vector<replay::ReplayError> failures_;
  int removals_ = 0;
};

// An operation that finishes, then runs its answer.
class AnsweringOperation : public replay::AsyncOperation {
 public:
  explicit AnsweringOperation(std::function<void()> answer) : answer_(std::move(answer)) {}

 protected:
  void execute() override {
    finish();
    if (answer_) answer_();
  }

 private:
  const std::function<void()> answer_;
};

// What the recording factories were asked for, in order: "save <n jobs>", "store <n jobs>",
// "remove <n events>".
using StoreCalls = std::shared_ptr<std::vector<std::string>>;

// Beacon-data jobs saved in the real store, or refused with the error the test set.
class RecordingBeaconJobFactory : public replay::BeaconDataJobOperationFactory {
 public:
  RecordingBeaconJobFactory(StoreCalls calls,
                            std::shared_ptr<replay::BeaconDataJobsRepository> repository)
      : BeaconDataJobOperationFactory(std::move(repository), nullptr, nullptr, nullptr, nullptr),
        calls_(std::move(calls)) {}

  std::shared_ptr<replay::AsyncOperation> makeOperation(
      replay::BeaconDataJobOperationType kind) override {
    if (auto* save = std::get_if<replay::BeaconDataJobOperationType::Save>(&kind.value())) {
      calls_->push_back("save " + std::to_string(save->jobs.size()));
      if (saveError_) {
        return std::make_shared<AnsweringOperation>(
            [onError = save->onError, error = *saveError_] { onError(error); });
      }
    }
    return BeaconDataJobOperationFactory::makeOperation(std::move(kind));
  }
  void failSaves(std::optional<replay::ReplayError> error) { saveError_ = std::move(error); }

 private:
  const StoreCalls calls_;
  std::optional<replay::ReplayError> saveError_;
};

// Screenshot jobs stored by the real factory, each call recorded.
class RecordingScreenshotJobFactory : public replay::ScreenshotJobOperationFactory {
 public:
  RecordingScreenshotJobFactory(StoreCalls calls,
                                const replay::ScreenshotJobOperationFactory& real)
      : ScreenshotJobOperationFactory(real.screenshotJobsRepository(),
                                      real.sessionImageOperationFactory()),
        calls_(std::move(calls)) {}

  std::shared_ptr<replay::StoreScreenshotJobsOperation> storeScreenshotJobs(
      std::shared_ptr<replay::Session> session,
      std::vector<std::shared_ptr<replay::ScreenshotJob>> screenshotJobs,
      replay::StoreScreenshotJobsOperation::CompletionHandler completion) override {
    calls_->push_back("store " + std::to_string(screenshotJobs.size()));
    return ScreenshotJobOperationFactory::storeScreenshotJobs(
        std::move(session), std::move(screenshotJobs), std::move(completion));
  }

 private:
  const StoreCalls calls_;
};

// Events removed from the real store, or refused with the error the test set.
class RecordingEventFactory : public replay::EventOperationFactory {
 public:
  RecordingEventFactory(StoreCalls calls, const replay::EventOperationFactory& real)
      : EventOperationFactory(real.eventsRepository(), real.logManager(),
                              real.configurationController()),
        calls_(std::move(calls)) {}

  std::shared_ptr<replay::AsyncOperation> makeOperation(replay::EventOperationType kind) override {
    if (auto* remove = std::get_if<replay::EventOperationType::Remove>(&kind.value())) {
      calls_->push_back("remove " + std::to_string(remove->events.size()));
      if (removeError_) {
        return std::make_shared<AnsweringOperation>(
            [onError = remove->onError, error = *removeError_] { onError(error); });
      }
    }
    return EventOperationFactory::makeOperation(std::move(kind));
  }
  void failRemovals(std::optional<replay::ReplayError> error) { removeError_ = std::move(error); }

 private:
  const StoreCalls calls_;
  std::optional<replay::ReplayError> removeError_;
};

}  // namespace qvx::testing
