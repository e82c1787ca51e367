#include "replay/QuorvaneSessionReplay/storage/worker.h"

namespace qvx::replay {

Worker::Worker()
    : queueObserver_(std::make_shared<QueueObserver>()),
      pendingOperations_(platform::OperationQueue::make(kQueueName)) {
  pendingOperations_->setMaxConcurrentOperationCount(1);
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

void Worker::addOperation(std::shared_ptr<platform::Operation> operation) {
  if (!operation) return;
  pendingOperations_->addOperation(std::move(operation));
}

void Worker::cancelAllOperations() { pendingOperations_->cancelAllOperations(); }

void Worker::setSuspended(bool suspended) { pendingOperations_->setSuspended(suspended); }

std::vector<std::shared_ptr<platform::Operation>> Worker::currentOperations() const {
  return pendingOperations_->operations();
}

}  // namespace qvx::replay
