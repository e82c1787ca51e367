#pragma once

#include <cstdint>
#include <string_view>

namespace qvx::replay {

// The cross-platform layer's receiver of finished captures: an event it reported without a
// screenshot has been captured by the native side (or the capture was abandoned). At most one is
// registered per process, and the replay framework never keeps it alive. Called on the main
// thread.
class QVXCaptureCompletionListener {
 public:
  virtual ~QVXCaptureCompletionListener() = default;

  // `name`: the event's name as the layer reported it; `timestamp`: the event's time in
  // milliseconds since 1970-01-01 UTC.
  virtual void onCaptureCompleted(std::string_view name, std::int64_t timestamp) = 0;
};

}  // namespace qvx::replay
