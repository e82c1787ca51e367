#pragma once

#include <memory>
#include <utility>

#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/storage/workable.h"

namespace qvx::replay {

// The replay worker (key "Worker"): owns the serial queue on which every storage and upload
// operation of the replay framework runs, one at a time, in the order added. Services hold it as
// Workable; a test double derives from this class and is registered under "Worker".
class Worker : public Workable {
 public:
  static constexpr const char* kQueueName = "Pending Operations Worker Queue";

  Worker() : pendingOperations_(platform::OperationQueue::make(kQueueName)) {
    pendingOperations_->setMaxConcurrentOperationCount(1);
  }
  ~Worker() override = default;

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void addOperation(std::shared_ptr<platform::Operation> operation) override {
    pendingOperations_->addOperation(std::move(operation));
  }

  const std::shared_ptr<platform::OperationQueue>& pendingOperations() const {
    return pendingOperations_;
  }

 private:
  const std::shared_ptr<platform::OperationQueue> pendingOperations_;
};

}  // namespace qvx::replay
