#pragma once

// Fakes of the replay upload cycle's collaborators: an emergency-stop listener and an error
// handler that record what reaches them, and a worker that keeps what is queued (it runs nothing
// until told to) and records suspensions.

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/upload/errors/error_handler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/emergency_stop_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::testing {

class RecordingEmergencyStop : public replay::EmergencyStopListener {
 public:
  void triggerEmergencyStop() override {
    std::lock_guard lock(mutex_);
    ++stops_;
  }
  int stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  mutable std::mutex mutex_;
  int stops_ = 0;
};

class RecordingErrorHandler : public replay::ErrorHandler {
 public:
  void handle(const std::vector<replay::ReplayError>& errors) override {
    std::lock_guard lock(mutex_);
    lists_.push_back(errors);
  }
  std::vector<std::vector<replay::ReplayError>> lists() const {
    std::lock_guard lock(mutex_);
    return lists_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<replay::ReplayError>> lists_;
};

// Keeps the operations added, in order; runAll() starts each one, in order, on this thread (and
// what they add meanwhile). The operations kept can hold what queued them (a handler whose
// operation calls back into it), so a fixture that owns both calls clear() when it ends.
class RecordingWorkable : public replay::Workable {
 public:
  void addOperation(std::shared_ptr<platform::Operation> operation) override {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(operation));
  }
  void setSuspended(bool suspended) override {
    std::lock_guard lock(mutex_);
    suspensions_.push_back(suspended);
  }
  std::vector<std::shared_ptr<platform::Operation>> currentOperations() const override {
    std::lock_guard lock(mutex_);
    return queued_;
  }
  std::vector<bool> suspensions() const {
    std::lock_guard lock(mutex_);
    return suspensions_;
  }
  template <class Kind>
  std::size_t countOf() const {
    std::size_t n = 0;
    for (const auto& operation : currentOperations()) {
      if (dynamic_cast<Kind*>(operation.get()) != nullptr) ++n;
    }
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    queued_.clear();
  }
  void runAll() {
    for (std::size_t next = 0;; ++next) {
      std::shared_ptr<platform::Operation> operation;
      {
        std::lock_guard lock(mutex_);
        if (next >= queued_.size()) return;
        operation = queued_[next];
      }
      operation->start();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<platform::Operation>> queued_;
  std::vector<bool> suspensions_;
};

}  // namespace qvx::testing
