#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"

namespace qvx::replay {

// Keeps the worker queue's operation count, delivered by the queue after every change (and once
// when the observation begins). The observation lives as long as this object.
class QueueObserver {
 public:
  long operationCount() const { return operationCount_.load(); }
  void operationCountChanged(long operationCount) { operationCount_.store(operationCount); }

 private:
  friend class Worker;
  std::atomic<long> operationCount_{0};
  std::unique_ptr<platform::OperationCountObservation> observation_;
};

// The replay worker (key "Worker"): owns the serial queue on which every storage and upload
// operation of the replay framework runs, one at a time, in the order added; an operation counts
// until it has announced that it finished, so a body that ends on another thread still holds the
// queue. Services hold it as Workable; a test double derives from this class and is registered
// under "Worker".
class Worker : public Workable {
 public:
  static constexpr const char* kQueueName = "Pending Operations Worker Queue";

  Worker();
  ~Worker() override;

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void addOperation(std::shared_ptr<platform::Operation> operation) override;
  void cancelAllOperations() override;
  void setSuspended(bool suspended) override;
  std::vector<std::shared_ptr<platform::Operation>> currentOperations() const override;

  const std::shared_ptr<platform::OperationQueue>& pendingOperations() const {
    return pendingOperations_;
  }
  const QueueObserver& queueObserver() const { return *queueObserver_; }

 private:
  const std::shared_ptr<QueueObserver> queueObserver_;
  const std::shared_ptr<platform::OperationQueue> pendingOperations_;
};

}  // namespace qvx::replay
