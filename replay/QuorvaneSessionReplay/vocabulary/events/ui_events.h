#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/checkpoint.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"

// The kinds of recorded interface events, as the store keeps and reads them.

namespace qvx::replay {

// A tap: how long the finger was down (seconds), where (points), the platform's time stamp of
// the touch and whether it belongs to a rage tap. It ends `duration` after it starts.
class TouchEvent : public Event {
 public:
  TouchEvent(double duration, std::int64_t x, std::int64_t y, double uiTouchTimestamp,
             bool belongsToRageTap)
      : Event(TrackingEventType::touch),
        duration_(duration),
        x_(x),
        y_(y),
        uiTouchTimestamp_(uiTouchTimestamp),
        belongsToRageTap_(belongsToRageTap) {
    setEndTime(startTime().addingTimeInterval(duration));
  }

  double duration() const { return duration_; }
  std::int64_t x() const { return x_; }
  std::int64_t y() const { return y_; }
  double uiTouchTimestamp() const { return uiTouchTimestamp_; }
  bool belongsToRageTap() const { return belongsToRageTap_.load(); }
  // Marks the touch as one of a rage tap's taps (or not).
  void setBelongsToRageTap(bool belongsToRageTap) { belongsToRageTap_.store(belongsToRageTap); }
  // "duration" in whole milliseconds, "x", "y", "belongsToRageTap"; the time stamp stays out.
  platform::ValueDict eventFields() const override {
    return {{"duration", eventMilliseconds(duration_)},
            {"x", x_},
            {"y", y_},
            {"belongsToRageTap", belongsToRageTap()}};
  }

 private:
  const double duration_;
  const std::int64_t x_;
  const std::int64_t y_;
  const double uiTouchTimestamp_;
  std::atomic<bool> belongsToRageTap_;
};

// A gesture: the points sampled along it, unique by identifier (the first of two with one
// identifier stays), in the order they were added. It starts with none.
class GestureEvent : public Event {
 public:
  GestureEvent() : Event(TrackingEventType::gesture) {}

  // False (nothing changed) when a point with that identifier is there already.
  bool addCheckpoint(const std::shared_ptr<Checkpoint>& checkpoint) {
    std::lock_guard lock(checkpointsLock_);
    return checkpoints_.insert(checkpoint);
  }
  std::vector<std::shared_ptr<Checkpoint>> checkpoints() const {
    std::lock_guard lock(checkpointsLock_);
    return checkpoints_.items();
  }
  // "checkpoints": one [x, y, offset] per point, the offset in milliseconds from the start of the
  // point's gesture event (0 when that event is gone).
  platform::ValueDict eventFields() const override;

 private:
  mutable std::mutex checkpointsLock_;
  IdentifiedSet<Checkpoint> checkpoints_;
};

// The screen's orientation and size (points) at a time; an orientation of -1 (unknown) becomes 90
// for a landscape size (height less than width) and 0 otherwise.
class ResolutionEvent : public Event {
 public:
  ResolutionEvent(std::int64_t orientation, std::int64_t height, std::int64_t width,
                  std::optional<platform::Date> time = std::nullopt)
      : Event(TrackingEventType::resolution, time),
        orientation_(orientation == -1 ? (height < width ? 90 : 0) : orientation),
        height_(height),
        width_(width) {}

  std::int64_t orientation() const { return orientation_; }
  std::int64_t height() const { return height_; }
  std::int64_t width() const { return width_; }
  platform::ValueDict eventFields() const override {
    return {{"orientation", orientation_}, {"width", width_}, {"height", height_}};
  }

 private:
  const std::int64_t orientation_;
  const std::int64_t height_;
  const std::int64_t width_;
};

// A scroll view came to rest at an offset (points).
class ScrollEvent : public Event {
 public:
  ScrollEvent(std::int64_t x, std::int64_t y) : Event(TrackingEventType::scroll), x_(x), y_(y) {}
  platform::ValueDict eventFields() const override { return {{"x", x_}, {"y", y_}}; }

  std::int64_t x() const { return x_; }
  std::int64_t y() const { return y_; }

 private:
  const std::int64_t x_;
  const std::int64_t y_;
};

// A web view finished loading a page.
class WebViewLoadEvent : public Event {
 public:
  explicit WebViewLoadEvent(std::string loadedURL)
      : Event(TrackingEventType::webLoadFinished), loadedURL_(std::move(loadedURL)) {}

  const std::string& loadedURL() const { return loadedURL_; }
  // The key is written "loadedUrl".
  platform::ValueDict eventFields() const override { return {{"loadedUrl", loadedURL_}}; }

 private:
  const std::string loadedURL_;
};

// The app went to the background or came back.
class LifecycleEvent : public Event {
 public:
  explicit LifecycleEvent(LifecycleAction action)
      : Event(TrackingEventType::lifecycle), action_(action) {}

  LifecycleAction action() const { return action_; }
  platform::ValueDict eventFields() const override {
    return {{"action", static_cast<std::int16_t>(action_)}};
  }

 private:
  const LifecycleAction action_;
};

// A switch was turned on or off.
class SwitchViewEvent : public Event {
 public:
  explicit SwitchViewEvent(SwitchViewAction action)
      : Event(TrackingEventType::switchView), action_(action) {}

  SwitchViewAction action() const { return action_; }
  platform::ValueDict eventFields() const override {
    return {{"action", static_cast<std::int16_t>(action_)}};
  }

 private:
  const SwitchViewAction action_;
};

// A change of a text input's value: the text typed (already as it is recorded), where it went and
// how many characters it replaced.
class InputKeystroke : public Event {
 public:
  InputKeystroke(std::string value, std::int64_t insertLocation, std::int64_t length)
      : Event(TrackingEventType::inputChange),
        value_(std::move(value)),
        insertLocation_(insertLocation),
        length_(length) {}

  const std::string& value() const { return value_; }
  std::int64_t insertLocation() const { return insertLocation_; }
  std::int64_t length() const { return length_; }
  platform::ValueDict eventFields() const override {
    return {{"insertLocation", insertLocation_}, {"value", value_}, {"length", length_}};
  }

 private:
  const std::string value_;
  const std::int64_t insertLocation_;
  const std::int64_t length_;
};

}  // namespace qvx::replay
