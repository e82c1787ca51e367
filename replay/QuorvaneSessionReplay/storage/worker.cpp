/*
 * Runs replay operations on two serial queues whose asynchronous bodies share one turn. An added
 * operation first receives the turn, if it is an AsyncOperation, and then joins the pending or the
 * recording queue. Suspension, the listed operations and the observed count concern the pending
 * queue, while cancelling, the total count and waiting cover both.
 */
#include "replay/QuorvaneSessionReplay/storage/worker.h"

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/worker_turn.h"

namespace qvx::replay {

Worker::Worker()
    : queueObserver_(std::make_shared<QueueObserver>()),
      pendingOperations_(platform::OperationQueue::make(kQueueName)),
      recordingOperations_(platform::OperationQueue::make(kRecordingQueueName)),
      turn_(std::make_shared<WorkerTurn>()) {
  // The limit of 1 is what makes each queue serial; without it operations of one queue could
  // overlap.
  pendingOperations_->setMaxConcurrentOperationCount(1);
  recordingOperations_->setMaxConcurrentOperationCount(1);
  // The count now, then after every change; the handler does not keep the observer alive.
  std::weak_ptr<QueueObserver> weakObserver = queueObserver_;
  queueObserver_->observation_ = pendingOperations_->observeOperationCount(
      [weakObserver](long operationCount) {
        if (auto observer = weakObserver.lock()) observer->operationCountChanged(operationCount);
      },
      /*initial=*/true);
}

Worker::~Worker() {
  // No delivery after the worker is gone.
  if (queueObserver_->observation_) queueObserver_->observation_->invalidate();
}

// Must run before the operation is queued, because the queue may start it at once. An operation of
// another type is queued without the turn.
void Worker::takeInTurn(platform::Operation& operation) const {
  if (auto* async = dynamic_cast<AsyncOperation*>(&operation)) async->setWorkerTurn(turn_);
}

void Worker::addOperation(std::shared_ptr<platform::Operation> operation) {
  // A null pointer is dropped here, before it would be dereferenced.
  if (!operation) return;
  takeInTurn(*operation);
  pendingOperations_->addOperation(std::move(operation));
}

void Worker::addRecordingOperation(std::shared_ptr<platform::Operation> operation) {
  if (!operation) return;
  takeInTurn(*operation);
  recordingOperations_->addOperation(std::move(operation));
}

void Worker::cancelAllOperations() {
  pendingOperations_->cancelAllOperations();
  recordingOperations_->cancelAllOperations();
}

void Worker::setSuspended(bool suspended) { pendingOperations_->setSuspended(suspended); }

std::vector<std::shared_ptr<platform::Operation>> Worker::currentOperations() const {
  return pendingOperations_->operations();
}

// With 2 pending and 1 recording operation this gives 3, whereas queueObserver reports 2.
long Worker::operationCount() const {
  return pendingOperations_->operationCount() + recordingOperations_->operationCount();
}

void Worker::waitUntilAllOperationsAreFinished() const {
  // An operation of one queue may add to the other: until both are empty at once.
  do {
    pendingOperations_->waitUntilAllOperationsAreFinished();
    recordingOperations_->waitUntilAllOperationsAreFinished();
  } while (operationCount() != 0);
}

}  // namespace qvx::replay
