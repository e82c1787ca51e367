#pragma once

#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// Handed the errors of one sync run (possibly none) by the scheduler flow and the synchronizer.
class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  virtual void handle(const std::vector<ReplayError>& errors) = 0;
};

}  // namespace qvx::replay
