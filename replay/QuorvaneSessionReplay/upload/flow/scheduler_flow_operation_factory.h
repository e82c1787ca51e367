/*
 * Keeps the shared collaborators of an upload cycle together, so that a caller asking for a new
 * cycle names only its kind. The constructor takes over the five pointers and makeOperation()
 * builds each operation on them, so successive cycles work on the same sources, synchronizer and
 * error handler.
 */
#pragma once

#include <memory>
#include <utility>

#include "platform/foundation/threads/operation_queue.h"

namespace qvx::replay {

// Names are enough here: a std::shared_ptr can be held, moved and destroyed while its type is
// incomplete, so users of this header don't pull in the collaborators' headers.
class CurrentSessionDataSource;
class ErrorHandler;
class SessionChunkOperationFactory;
class SessionOperationFactory;
class Synchronizer;

// The operation kinds of SchedulerFlowOperationFactory.
enum class SchedulerFlowOperationType {
  // One upload cycle: expired sessions, chunking, then sync.
  createSchedulerFlow,
};

// Makes the scheduler-flow operation (SchedulerFlowOperation): one upload cycle. It starts and
// queues nothing.
class SchedulerFlowOperationFactory {
 public:
  SchedulerFlowOperationFactory(
      std::shared_ptr<CurrentSessionDataSource> currentSessionDS,
      std::shared_ptr<SessionOperationFactory> sessionOperationFactory,
      std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory,
      std::shared_ptr<Synchronizer> synchronizer, std::shared_ptr<ErrorHandler> beaconErrorHandler)
      : currentSessionDS_(std::move(currentSessionDS)),
        sessionOperationFactory_(std::move(sessionOperationFactory)),
        sessionChunkOperationFactory_(std::move(sessionChunkOperationFactory)),
        synchronizer_(std::move(synchronizer)),
        beaconErrorHandler_(std::move(beaconErrorHandler)) {}
  // Virtual together with makeOperation(), so a subclass can supply other operations and still be
  // destroyed through a pointer to this class.
  virtual ~SchedulerFlowOperationFactory() = default;

  // Deleting the copies also leaves the class without a move, so one instance is shared by
  // pointer.
  SchedulerFlowOperationFactory(const SchedulerFlowOperationFactory&) = delete;
  SchedulerFlowOperationFactory& operator=(const SchedulerFlowOperationFactory&) = delete;

  // The accessors return references to the factory's own members: copy the pointer if it has to
  // outlive the factory.
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDS() const {
    return currentSessionDS_;
  }
  const std::shared_ptr<SessionOperationFactory>& sessionOperationFactory() const {
    return sessionOperationFactory_;
  }
  const std::shared_ptr<SessionChunkOperationFactory>& sessionChunkOperationFactory() const {
    return sessionChunkOperationFactory_;
  }
  const std::shared_ptr<Synchronizer>& synchronizer() const { return synchronizer_; }
  const std::shared_ptr<ErrorHandler>& beaconErrorHandler() const { return beaconErrorHandler_; }

  // A new SchedulerFlowOperation over the factory's collaborators, not started; never fails.
  virtual std::shared_ptr<platform::Operation> makeOperation(SchedulerFlowOperationType type);

 private:
  std::shared_ptr<CurrentSessionDataSource> currentSessionDS_;
  std::shared_ptr<SessionOperationFactory> sessionOperationFactory_;
  std::shared_ptr<SessionChunkOperationFactory> sessionChunkOperationFactory_;
  std::shared_ptr<Synchronizer> synchronizer_;
  std::shared_ptr<ErrorHandler> beaconErrorHandler_;
};

}  // namespace qvx::replay
