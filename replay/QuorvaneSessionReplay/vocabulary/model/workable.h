#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/threads/operation_queue.h"

namespace qvx::replay {

// The replay worker as services see it: operations added here run on its serial queue, one at a
// time, in the order they were added.
class Workable {
 public:
  virtual ~Workable() = default;
  // Hands one operation to the queue (no dependencies, no waiting).
  virtual void addOperation(std::shared_ptr<platform::Operation> operation) = 0;
  // Hands one operation that stores what the app records (an event of a capture, a session) to
  // the worker's recording queue: one at a time, in the order added, and never behind an upload
  // that waits for its server. Here (a worker without such a queue), as addOperation.
  virtual void addRecordingOperation(std::shared_ptr<platform::Operation> operation) {
    addOperation(std::move(operation));
  }
  // Cancels every operation the queue holds: waiting ones finish without running their bodies,
  // a running one only reads the mark.
  virtual void cancelAllOperations() {}
  // Suspended, the queue starts nothing new; resuming starts what waits.
  virtual void setSuspended(bool /*suspended*/) {}
  // The operations the queue holds, running first, then waiting, in queue order.
  virtual std::vector<std::shared_ptr<platform::Operation>> currentOperations() const {
    return {};
  }
};

}  // namespace qvx::replay
