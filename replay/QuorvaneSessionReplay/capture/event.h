#pragma once

#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/tracking_event_type.h"

namespace qvx::replay {

// A recorded replay event. A placeholder that the event model fills in later: it keeps its kind.
class Event {
 public:
  explicit Event(TrackingEventType type) : type_(type) {}
  virtual ~Event() = default;

  TrackingEventType type() const { return type_; }

 private:
  TrackingEventType type_;
};

// The replay event of a custom event, made with its name; its kind is `custom`.
class CustomEvent : public Event {
 public:
  explicit CustomEvent(std::string name)
      : Event(TrackingEventType::custom), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace qvx::replay
