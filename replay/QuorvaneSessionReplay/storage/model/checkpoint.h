#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/model/identified_model.h"

namespace qvx::replay {

class GestureEvent;

// One sampled point of a gesture, with the touch's time stamp when it is known. It refers back to
// its gesture event weakly.
class Checkpoint : public IdentifiedModel {
 public:
  Checkpoint(platform::Date time, std::int64_t x, std::int64_t y,
             std::optional<double> uiTouchTimestamp = std::nullopt)
      : time_(time), x_(x), y_(y), uiTouchTimestamp_(uiTouchTimestamp) {}

  platform::Date time() const { return time_; }
  std::int64_t x() const { return x_; }
  std::int64_t y() const { return y_; }
  std::optional<double> uiTouchTimestamp() const { return uiTouchTimestamp_; }

  std::shared_ptr<GestureEvent> gestureEvent() const {
    std::lock_guard lock(eventLock_);
    return gestureEvent_.lock();
  }
  void setGestureEvent(const std::shared_ptr<GestureEvent>& event) {
    std::lock_guard lock(eventLock_);
    gestureEvent_ = event;
  }

 private:
  const platform::Date time_;
  const std::int64_t x_;
  const std::int64_t y_;
  const std::optional<double> uiTouchTimestamp_;
  mutable std::mutex eventLock_;
  std::weak_ptr<GestureEvent> gestureEvent_;
};

}  // namespace qvx::replay
