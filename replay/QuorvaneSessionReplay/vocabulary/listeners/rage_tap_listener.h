#pragma once

#include "platform/foundation/values/value.h"

namespace qvx::replay {

// Told of a rage tap: the timestamps of its touches, exactly as the agent sent them.
class RageTapListener {
 public:
  virtual ~RageTapListener() = default;
  virtual void rageTapDetected(const platform::ValueArray& uiTouchTimestamps) = 0;
};

}  // namespace qvx::replay
