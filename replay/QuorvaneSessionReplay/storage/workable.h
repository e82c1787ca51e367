#pragma once

#include <memory>

#include "platform/foundation/threads/operation_queue.h"

namespace qvx::replay {

// The replay worker as services see it: operations added here run on its serial queue, one at a
// time, in the order they were added.
class Workable {
 public:
  virtual ~Workable() = default;
  virtual void addOperation(std::shared_ptr<platform::Operation> operation) = 0;
};

}  // namespace qvx::replay
