#pragma once

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/threads/operation_queue.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"

namespace qvx::replay {

class WorkerTurn;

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

// The replay worker (key "Worker"): owns the serial queues on which every storage and upload
// operation of the replay framework runs. The worker's queue (pendingOperations) takes every
// operation but those that store what the app records, which go to the recording queue
// (recordingOperations). Each queue runs its operations one at a time, in the order added; an
// operation counts until it has announced that it finished, so a body that ends on another
// thread still holds its queue. The bodies of both queues take turns (WorkerTurn): no two run
// side by side, but while an upload waits for its server it gives its turn up, so the recording
// is stored meanwhile instead of waiting behind the request. Services hold it as Workable; a test
// double derives from this class and is registered under "Worker".
class Worker : public Workable {
 public:
  static constexpr const char* kQueueName = "Pending Operations Worker Queue";
  static constexpr const char* kRecordingQueueName = "Recording Operations Worker Queue";

  Worker();
  ~Worker() override;

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void addOperation(std::shared_ptr<platform::Operation> operation) override;
  void addRecordingOperation(std::shared_ptr<platform::Operation> operation) override;
  // Both queues.
  void cancelAllOperations() override;
  // The worker's queue; the recording queue goes on.
  void setSuspended(bool suspended) override;
  // Those of the worker's queue.
  std::vector<std::shared_ptr<platform::Operation>> currentOperations() const override;

  const std::shared_ptr<platform::OperationQueue>& pendingOperations() const {
    return pendingOperations_;
  }
  const std::shared_ptr<platform::OperationQueue>& recordingOperations() const {
    return recordingOperations_;
  }
  // The operations of both queues not finished yet.
  long operationCount() const;
  // Blocks until both queues are empty: every operation added so far, and all they added, ran.
  void waitUntilAllOperationsAreFinished() const;
  // Counts the worker's queue.
  const QueueObserver& queueObserver() const { return *queueObserver_; }

 private:
  // Gives an operation of the worker the worker's turn.
  void takeInTurn(platform::Operation& operation) const;

  const std::shared_ptr<QueueObserver> queueObserver_;
  const std::shared_ptr<platform::OperationQueue> pendingOperations_;
  const std::shared_ptr<platform::OperationQueue> recordingOperations_;
  const std::shared_ptr<WorkerTurn> turn_;
};

}  // namespace qvx::replay
