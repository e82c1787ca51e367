/*
 * Runs queued operations on the global dispatch queues and tells observers how many are left. An
 * added operation waits until the limit and the suspension allow it to start, then stays in the
 * running list until it announces its finish, which removes it and starts the next. An operation's
 * work and its finish handler run outside its own mutex. The queue has two mutexes, and the
 * observers' one is taken before the state one, so counts are published after the state mutex is
 * released.
 */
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

bool Operation::isReady() const {
  std::lock_guard lock(mutex_);
  return !executing_ && !finished_;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// Whether to run is settled in one locked step, so a later cancel() only sets the mark. main()
// runs without the mutex, because isCancelled() inside it would otherwise deadlock. A cancelled
// operation still announces its finish, which lets its queue move on.
void Operation::start() {
  bool run = false;
  {
    std::lock_guard lock(mutex_);
    if (executing_ || finished_) return;
    run = !cancelled_;
    executing_ = run;
  }
  if (run) main();
  {
    std::lock_guard lock(mutex_);
    executing_ = false;
    finished_ = true;
  }
  announceFinished();
}

// The first call takes the handler and announced_ turns later ones away. The handler runs without
// the mutex because it leads through the queue to observers, which may query this operation.
void Operation::announceFinished() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (announced_) return;
    announced_ = true;
    handler = std::move(finishedHandler_);
    finishedHandler_ = nullptr;
  }
  if (handler) handler();
}

bool Operation::setFinishedHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (announced_) return false;
  finishedHandler_ = std::move(handler);
  return true;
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
    // Runs from a copy so that a block may call addExecutionBlock() without deadlock; a block
    // added then is not part of this run.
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
  // With 0 nothing new starts. Lowering the limit leaves running operations alone.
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
  {
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(operation));
    startWaiting(lock);
  }
  publishOperationCount();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
  addOperation(BlockOperation::make(std::move(block)));
}

long OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<long>(waiting_.size() + running_.size());
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Operation>> all(running_.begin(), running_.end());
  all.insert(all.end(), waiting_.begin(), waiting_.end());
  return all;
}

void OperationQueue::setSuspended(bool suspended) {
  std::unique_lock lock(mutex_);
  suspended_ = suspended;
  startWaiting(lock);
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void OperationQueue::cancelAllOperations() {
  std::vector<std::shared_ptr<Operation>> all;
  {
    std::lock_guard lock(mutex_);
    all.assign(waiting_.begin(), waiting_.end());
    all.insert(all.end(), running_.begin(), running_.end());
  }
  // Cancelled operations stay in the queue until start() has passed them through, so the count
  // does not drop here.
  for (const auto& operation : all) operation->cancel();
}

// Blocks for as long as a suspended queue holds waiting operations. An operation of this queue
// must not call it, as it would wait for itself.
void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  allFinished_.wait(lock, [this] {
    return waiting_.empty() && running_.empty() && finishesBeingPublished_ == 0;
  });
}

// With a limit of 2 and five operations, two start and three wait; each finish leaves one running,
// so the loop starts one more.
void OperationQueue::startWaiting(std::unique_lock<std::mutex>& lock) {
  (void)lock;  // held by the caller
  while (!suspended_ && !waiting_.empty() &&
         (maxConcurrent_ < 0 || static_cast<long>(running_.size()) < maxConcurrent_)) {
    std::shared_ptr<Operation> next = std::move(waiting_.front());
    waiting_.pop_front();
    running_.push_back(next);
    // Until the operation announces that it finished, its handler keeps the queue alive.
    const Operation* identity = next.get();
    // The handler holds a bare pointer, used just for comparison: a shared one would make the
    // operation own itself through its handler.
    const bool hooked = next->setFinishedHandler(
        [self = shared_from_this(), identity] { self->finished(identity); });
    DispatchQueue::global(qos_)->async([self = shared_from_this(), next, identity, hooked] {
      next->start();
      if (!hooked) {
        self->finished(identity);  // it had announced before it came here
      } else if (!next->isAsynchronous()) {
        next->announceFinished();  // a synchronous start() that returned without announcing
      }
    });
  }
}

void OperationQueue::finished(const Operation* operation) {
  {
    std::unique_lock lock(mutex_);
    running_.erase(
        std::remove_if(running_.begin(), running_.end(),
                       [operation](const auto& held) { return held.get() == operation; }),
        running_.end());
    startWaiting(lock);
    // Raised in the same locked step that removes the operation, so a waiter cannot see an idle
    // queue before the count is published.
    ++finishesBeingPublished_;
  }
  // Waiters wake only once the observers have seen the count this finish left behind.
  publishOperationCount();
  std::lock_guard lock(mutex_);
  --finishesBeingPublished_;
  if (waiting_.empty() && running_.empty() && finishesBeingPublished_ == 0) {
    allFinished_.notify_all();
  }
}

std::unique_ptr<OperationCountObservation> OperationQueue::observeOperationCount(
    OperationCountHandler handler, bool initial) {
  auto shared = std::make_shared<OperationCountHandler>(std::move(handler));
  std::lock_guard observersLock(observersMutex_);
  const std::uint64_t id = nextObserverId_++;
  observers_.push_back({id, shared});
  if (initial && *shared) (*shared)(operationCount());
  return std::unique_ptr<OperationCountObservation>(
      new OperationCountObservation(weak_from_this(), id));
}

void OperationQueue::publishOperationCount() {
  std::lock_guard observersLock(observersMutex_);
  if (observers_.empty()) return;
  // Handlers may add or remove observers, which would break a loop over the live list. The copy
  // also keeps a handler alive while it removes itself.
  const std::vector<Observer> observers = observers_;
  for (const Observer& observer : observers) {
    // One may have been invalidated by an earlier handler of this round.
    const bool stillThere =
        std::any_of(observers_.begin(), observers_.end(),
                    [&observer](const Observer& held) { return held.id == observer.id; });
    if (stillThere && *observer.handler) (*observer.handler)(operationCount());
  }
}

void OperationQueue::removeObserver(std::uint64_t id) {
  // Waits while another thread is calling handlers, which is how invalidate() can rule out later
  // calls. The recursive mutex lets a handler remove its own entry.
  std::lock_guard observersLock(observersMutex_);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [id](const Observer& held) { return held.id == id; }),
                   observers_.end());
}

void OperationCountObservation::invalidate() {
  if (auto queue = queue_.lock()) queue->removeObserver(id_);
  // Makes a second call, such as the destructor's, do nothing.
  queue_.reset();
}

}  // namespace platform
