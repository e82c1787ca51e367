#pragma once

// Fakes of the replay upload side for storage tests: a reasons factory that records every reason
// beacon asked for and answers as told, and a metrics accumulator that records the byte counts.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/dispatch/dispatch_time.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::testing {

// Records (reason, visit, time) for each reason beacon asked for. Each send succeeds unless the
// test set a failure for its call number (0-based) or for every call; with holdSeconds set, a
// send waits on the platform clock for that long before it answers, and moves its own time-out
// past the wait, as the upload side's sending operations do.
class RecordingReasonsFactory : public replay::ReasonsOperationFactory {
 public:
  struct Call {
    replay::Reason reason;
    replay::VisitId visit;
    platform::Date time;
  };

  RecordingReasonsFactory() : ReasonsOperationFactory(nullptr, nullptr, nullptr, nullptr) {}

  std::shared_ptr<replay::AsyncOperation> makeOperation(replay::ReasonsOperationType kind) override {
    auto send = std::get<replay::ReasonsOperationType::Send>(std::move(kind.value()));
    std::optional<replay::ReplayError> answer;
    double hold = 0;
    {
      std::lock_guard lock(mutex_);
      const std::size_t index = calls_.size();
      calls_.push_back(Call{send.reason, send.session ? send.session->visitId() : replay::VisitId{},
                            send.eventTime});
      if (const auto failure = failures_.find(index); failure != failures_.end()) {
        answer = failure->second;
      } else if (failEvery_) {
        answer = failEvery_;
      }
      hold = holdSeconds_;
    }
    return std::make_shared<AnsweringSend>(std::move(send), std::move(answer), hold, holdStarted_);
  }

  void failCall(std::size_t index, replay::ReplayError error) {
    std::lock_guard lock(mutex_);
    failures_.insert_or_assign(index, std::move(error));
  }
  void failEveryCall(replay::ReplayError error) {
    std::lock_guard lock(mutex_);
    failEvery_ = std::move(error);
  }
  void holdSends(double seconds) {
    std::lock_guard lock(mutex_);
    holdSeconds_ = seconds;
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Signalled by each held send when it starts waiting.
  platform::DispatchSemaphore& holdStarted() { return *holdStarted_; }
  std::vector<std::string> visitTexts() const {
    std::vector<std::string> texts;
    for (const auto& call : calls()) texts.push_back(call.visit.visitText());
    return texts;
  }

 private:
  class AnsweringSend : public replay::AsyncOperation {
   public:
    AnsweringSend(replay::ReasonsOperationType::Send send,
                  std::optional<replay::ReplayError> answer, double hold,
                  std::shared_ptr<platform::DispatchSemaphore> holdStarted)
        : send_(std::move(send)),
          answer_(std::move(answer)),
          hold_(hold),
          holdStarted_(std::move(holdStarted)) {}

   protected:
    void execute() override {
      if (hold_ > 0) {
        restartTimeout(hold_ + replay::ReplayLimits::kOperationTimeoutSeconds);
        const auto until = platform::DispatchTime::now() + hold_;
        holdStarted_->signal();
        platform::DispatchSemaphore never(0);
        (void)never.wait(until);
      }
      finish();
      if (answer_) {
        if (send_.onFailure) send_.onFailure(*answer_);
      } else if (send_.onSuccess) {
        send_.onSuccess();
      }
    }

   private:
    const replay::ReasonsOperationType::Send send_;
    const std::optional<replay::ReplayError> answer_;
    const double hold_;
    const std::shared_ptr<platform::DispatchSemaphore> holdStarted_;
  };

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::size_t, replay::ReplayError> failures_;
  std::optional<replay::ReplayError> failEvery_;
  double holdSeconds_ = 0;
  std::shared_ptr<platform::DispatchSemaphore> holdStarted_ =
      std::make_shared<platform::DispatchSemaphore>(0);
};

// Records the byte count of every screenshot counted.
class RecordingMetricsAccumulator : public replay::SRScreenshotMetricsAccumulator {
 public:
  void recordScreenshot(std::int64_t sizeBytes) override {
    std::lock_guard guard(lock());
    sizes_.push_back(sizeBytes);
  }
  std::vector<std::int64_t> sizes() const {
    std::lock_guard guard(lock());
    return sizes_;
  }

 private:
  std::vector<std::int64_t> sizes_;
};

}  // namespace qvx::testing
