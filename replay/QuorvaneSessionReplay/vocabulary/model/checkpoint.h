#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"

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

  std::shared_ptr<GestureEvent> gestureEvent() const { return gestureEvent_.get(); }
  void setGestureEvent(const std::shared_ptr<GestureEvent>& event) { gestureEvent_.set(event); }

 private:
  const platform::Date time_;
  const std::int64_t x_;
  const std::int64_t y_;
  const std::optional<double> uiTouchTimestamp_;
  OwnerReference<GestureEvent> gestureEvent_;
};

}  // namespace qvx::replay
