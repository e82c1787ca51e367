#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_time.h"

namespace platform {

// One unit of work for an OperationQueue. Cancelling marks it; an operation cancelled before it
// starts is finished without running, one that runs reads isCancelled() itself (a block operation
// from its own block, through a weak reference to the operation).
//
// A synchronous operation (the default) is done when start() returns. An asynchronous one
// (isAsynchronous() true) overrides start() and the state readers, keeps running after start()
// has returned, and calls announceFinished() once its isFinished() is true, from any thread: only
// then does its queue count it as done and start the next one. Operations are owned by shared
// pointers.
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() = default;
  void cancel();
  bool isCancelled() const;
  // No dependencies here: ready until it is started.
  virtual bool isReady() const;
  virtual bool isExecuting() const;
  virtual bool isFinished() const;
  virtual bool isAsynchronous() const { return false; }
  // Runs the work on the calling thread unless cancelled, then marks the operation finished and
  // announces it. A queue calls it on one of its threads, for cancelled operations too.
  virtual void start();

 protected:
  virtual void main() = 0;
  // Tells the queue running this operation that it has finished; later calls do nothing.
  void announceFinished();

 private:
  friend class OperationQueue;
  // The queue's hook, called by the first announcement. False (nothing kept) when the operation
  // has announced already.
  bool setFinishedHandler(std::function<void()> handler);

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool executing_ = false;
  bool finished_ = false;
  bool announced_ = false;
  std::function<void()> finishedHandler_;
};

// An operation that runs its blocks in the order they were added.
class BlockOperation final : public Operation {
 public:
  static std::shared_ptr<BlockOperation> make(std::function<void()> block = {});
  // Adds a block; the blocks of a started operation are fixed.
  void addExecutionBlock(std::function<void()> block);

 protected:
  void main() override;

 private:
  std::mutex blocksMutex_;
  std::vector<std::function<void()>> blocks_;
};

class OperationQueue;

// A registration for the operation count of a queue; it ends when this is destroyed or
// invalidated (after invalidate() returns, no call is under way or comes later, unless
// invalidate() is called from the handler itself, which then still returns).
class OperationCountObservation {
 public:
  ~OperationCountObservation() { invalidate(); }
  OperationCountObservation(const OperationCountObservation&) = delete;
  OperationCountObservation& operator=(const OperationCountObservation&) = delete;
  void invalidate();

 private:
  friend class OperationQueue;
  OperationCountObservation(std::weak_ptr<OperationQueue> queue, std::uint64_t id)
      : queue_(std::move(queue)), id_(id) {}
  std::weak_ptr<OperationQueue> queue_;
  const std::uint64_t id_;
};

// Runs operations on threads of the global queue of its quality of service, at most
// maxConcurrentOperationCount at a time (default: no limit), in the order they were added. An
// operation counts until it has announced that it finished (see Operation).
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
 public:
  static constexpr long kDefaultMaxConcurrentOperationCount = -1;
  static std::shared_ptr<OperationQueue> make(std::string name = "");

  void setMaxConcurrentOperationCount(long count);
  long maxConcurrentOperationCount() const;
  void setQualityOfService(DispatchQoS qos);
  DispatchQoS qualityOfService() const;
  const std::string& name() const { return name_; }

  void addOperation(std::shared_ptr<Operation> operation);
  void addOperationWithBlock(std::function<void()> block);
  // The operations added and not finished yet (waiting or running).
  long operationCount() const;
  // Those operations: the running ones in the order they started, then the waiting ones in the
  // order they were added.
  std::vector<std::shared_ptr<Operation>> operations() const;
  // Cancels every operation held (running ones only read the mark).
  void cancelAllOperations();
  // A suspended queue starts nothing new; running operations go on. Resuming starts what waits.
  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Blocks until every operation added so far has finished.
  void waitUntilAllOperationsAreFinished();

  // Calls `handler` with the operation count after each change, on the thread that made it (an
  // add, a finish), one call at a time and each with the count read during the call, so the last
  // call has the current count; with `initial`, once at once with the count now.
  using OperationCountHandler = std::function<void(long operationCount)>;
  std::unique_ptr<OperationCountObservation> observeOperationCount(OperationCountHandler handler,
                                                                   bool initial);

 private:
  friend class OperationCountObservation;
  explicit OperationQueue(std::string name) : name_(std::move(name)) {}
  void startWaiting(std::unique_lock<std::mutex>& lock);
  void finished(const Operation* operation);
  void publishOperationCount();
  void removeObserver(std::uint64_t id);

  struct Observer {
    std::uint64_t id;
    std::shared_ptr<OperationCountHandler> handler;
  };

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable allFinished_;
  int finishesBeingPublished_ = 0;  // finishes whose count the observers have not seen yet
  long maxConcurrent_ = kDefaultMaxConcurrentOperationCount;
  DispatchQoS qos_ = DispatchQoS::default_;
  bool suspended_ = false;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::vector<std::shared_ptr<Operation>> running_;
  // Held while observers are called, so calls come one at a time (recursive: a handler may add).
  std::recursive_mutex observersMutex_;
  std::vector<Observer> observers_;
  std::uint64_t nextObserverId_ = 1;
};

}  // namespace platform
