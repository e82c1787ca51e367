#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_time.h"

namespace platform {

// One unit of work for an OperationQueue. Cancelling marks it; an operation cancelled before it
// starts is finished without running, one that runs reads isCancelled() itself (a block operation
// from its own block, through a weak reference to the operation).
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() = default;
  void cancel();
  bool isCancelled() const;
  bool isExecuting() const;
  bool isFinished() const;
  // Runs the work on the calling thread unless cancelled, then marks the operation finished.
  void start();

 protected:
  virtual void main() = 0;

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool executing_ = false;
  bool finished_ = false;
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

// Runs operations on threads of the global queue of its quality of service, at most
// maxConcurrentOperationCount at a time (default: no limit), in the order they were added.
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
  void cancelAllOperations();
  // Blocks until every operation added so far has finished.
  void waitUntilAllOperationsAreFinished();

 private:
  explicit OperationQueue(std::string name) : name_(std::move(name)) {}
  void startWaiting(std::unique_lock<std::mutex>& lock);
  void finished(const std::shared_ptr<Operation>& operation);

  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable allFinished_;
  long maxConcurrent_ = kDefaultMaxConcurrentOperationCount;
  DispatchQoS qos_ = DispatchQoS::default_;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::vector<std::shared_ptr<Operation>> running_;
};

}  // namespace platform
