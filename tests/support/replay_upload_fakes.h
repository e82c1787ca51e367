#pragma once

// Fakes for the replay upload pipeline's tests: a log factory that hands out fixed log lines, an
// event whose dictionary form the test sets, and a removal of all data that fails as told.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/capture/event.h"
#include "replay/QuorvaneSessionReplay/core/Utility/replay_error.h"
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/model/log.h"
#include "replay/QuorvaneSessionReplay/storage/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/storage/remove_all_data_operation_factory.h"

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

}  // namespace qvx::testing
