#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"

namespace qvx::replay {

// An event the app reports by name; kind `generic`, starting at the given time or now.
class GenericEvent : public Event {
 public:
  explicit GenericEvent(std::string name, std::optional<platform::Date> startTime = std::nullopt)
      : Event(TrackingEventType::generic, startTime), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  platform::ValueDict eventFields() const override { return {{"name", name_}}; }

 private:
  const std::string name_;
};

// A text input began (kind `inputStart`) or ended (kind `inputEnd`, with how long it lasted). Its
// value starts empty; only the value goes into the dictionary form.
class InputEvent : public Event {
 public:
  InputEvent(std::string field, std::optional<std::string> name)
      : Event(TrackingEventType::inputStart), name_(std::move(name)), field_(std::move(field)) {}
  InputEvent(std::string field, std::optional<std::string> name, double duration)
      : Event(TrackingEventType::inputEnd),
        name_(std::move(name)),
        duration_(duration),
        field_(std::move(field)) {}

  const std::optional<std::string>& name() const { return name_; }
  double duration() const { return duration_; }
  const std::string& field() const { return field_; }
  std::string value() const {
    std::lock_guard lock(valueLock_);
    return value_;
  }
  void setValue(std::string value) {
    std::lock_guard lock(valueLock_);
    value_ = std::move(value);
  }

  platform::ValueDict eventFields() const override { return {{"value", value()}}; }

 private:
  const std::optional<std::string> name_;
  const double duration_ = 0;
  const std::string field_;
  mutable std::mutex valueLock_;
  std::string value_;
};

// An alert appeared or disappeared; kind `alertView`.
class AlertViewEvent : public Event {
 public:
  explicit AlertViewEvent(AlertViewAction action)
      : Event(TrackingEventType::alertView), action_(action) {}

  AlertViewAction action() const { return action_; }
  platform::ValueDict eventFields() const override {
    return {{"action", static_cast<std::int16_t>(action_)}};
  }

 private:
  const AlertViewAction action_;
};

// The keyboard appeared, with its frame as the keyboard capture gives it; kind `keyboardShow`.
class KeyboardShownEvent : public Event {
 public:
  explicit KeyboardShownEvent(std::vector<std::int64_t> keyboardFrame)
      : Event(TrackingEventType::keyboardShow), keyboardFrame_(std::move(keyboardFrame)) {}

  const std::vector<std::int64_t>& keyboardFrame() const { return keyboardFrame_; }
  platform::ValueDict eventFields() const override {
    platform::ValueArray frame;
    frame.reserve(keyboardFrame_.size());
    for (std::int64_t value : keyboardFrame_) frame.emplace_back(value);
    return {{"keyboardFrame", platform::Value(std::move(frame))}};
  }

 private:
  const std::vector<std::int64_t> keyboardFrame_;
};

}  // namespace qvx::replay
