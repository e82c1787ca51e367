#include "platform/foundation/threads/operation_queue.h"

#include <algorithm>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

void Operation::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool Operation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Operation::start() {
  {
    std::lock_guard lock(mutex_);
    if (executing_ || finished_) return;
    if (cancelled_) {
      finished_ = true;
      return;
    }
    executing_ = true;
  }
  main();
  std::lock_guard lock(mutex_);
  executing_ = false;
  finished_ = true;
}

std::shared_ptr<BlockOperation> BlockOperation::make(std::function<void()> block) {
  auto operation = std::make_shared<BlockOperation>();
  if (block) operation->addExecutionBlock(std::move(block));
  return operation;
}

void BlockOperation::addExecutionBlock(std::function<void()> block) {
  std::lock_guard lock(blocksMutex_);
  blocks_.push_back(std::move(block));
}

void BlockOperation::main() {
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard lock(blocksMutex_);
    blocks = blocks_;
  }
  for (const auto& block : blocks) {
    if (block) block();
  }
}

std::shared_ptr<OperationQueue> OperationQueue::make(std::string name) {
  return std::shared_ptr<OperationQueue>(new OperationQueue(std::move(name)));
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
  std::unique_lock lock(mutex_);
  maxConcurrent_ = count;
  startWaiting(lock);
}

long OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(mutex_);
  return maxConcurrent_;
}

void OperationQueue::setQualityOfService(DispatchQoS qos) {
  std::lock_guard lock(mutex_);
  qos_ = qos;
}

DispatchQoS OperationQueue::qualityOfService() const {
  std::lock_guard lock(mutex_);
  return qos_;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  std::unique_lock lock(mutex_);
  waiting_.push_back(std::move(operation));
  startWaiting(lock);
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
  addOperation(BlockOperation::make(std::move(block)));
}

long OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<long>(waiting_.size() + running_.size());
}

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> all;
  {
    std::lock_guard lock(mutex_);
    all.assign(waiting_.begin(), waiting_.end());
    all.insert(all.end(), running_.begin(), running_.end());
  }
  for (const auto& operation : all) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  allFinished_.wait(lock, [this] { return waiting_.empty() && running_.empty(); });
}

void OperationQueue::startWaiting(std::unique_lock<std::mutex>& lock) {
  (void)lock;  // held by the caller
  while (!waiting_.empty() &&
         (maxConcurrent_ < 0 || static_cast<long>(running_.size()) < maxConcurrent_)) {
    std::shared_ptr<Operation> next = std::move(waiting_.front());
    waiting_.pop_front();
    running_.push_back(next);
    // The queue is kept alive by the running operation's block until it has finished.
    DispatchQueue::global(qos_)->async([self = shared_from_this(), next] {
      next->start();
      self->finished(next);
    });
  }
}

void OperationQueue::finished(const std::shared_ptr<Operation>& operation) {
  std::unique_lock lock(mutex_);
  running_.erase(std::remove(running_.begin(), running_.end(), operation), running_.end());
  startWaiting(lock);
  if (waiting_.empty() && running_.empty()) allFinished_.notify_all();
}

}  // namespace platform
