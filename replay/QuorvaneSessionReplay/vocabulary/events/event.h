#pragma once

#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/timed_dictionary.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_event_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/tracking_event_type.h"

namespace qvx::replay {

class Session;

// A recorded replay event: its kind, when it started (and ended, when it lasts), where its view
// lay and which screenshot it has (its metadata), whether that screenshot was masked and with
// which colour, and the session it belongs to (held weakly: an event that outlives its session
// sees none). A new event starts now, with no end, no session, no metadata, unmasked. Events compare and hash by identifier. Capture and the worker share events: the
// changeable fields are guarded by the event's own lock.
class Event : public IdentifiedModel, public TimedDictionaryProtocol {
 public:
  explicit Event(TrackingEventType type, std::optional<platform::Date> startTime = std::nullopt)
      : type_(type), startTime_(startTime.value_or(platform::Date::now())) {}

  TrackingEventType type() const { return type_; }

  platform::Date startTime() const {
    std::lock_guard lock(lock_);
    return startTime_;
  }
  void setStartTime(platform::Date startTime) {
    std::lock_guard lock(lock_);
    startTime_ = startTime;
  }
  std::optional<platform::Date> endTime() const {
    std::lock_guard lock(lock_);
    return endTime_;
  }
  void setEndTime(std::optional<platform::Date> endTime) {
    std::lock_guard lock(lock_);
    endTime_ = endTime;
  }
  std::shared_ptr<Session> session() const {
    std::lock_guard lock(lock_);
    return session_.lock();
  }
  void setSession(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(lock_);
    session_ = session;
  }
  std::optional<UIEventMetadata> uiMetadata() const {
    std::lock_guard lock(lock_);
    return uiMetadata_;
  }
  void setUIMetadata(std::optional<UIEventMetadata> uiMetadata) {
    std::lock_guard lock(lock_);
    uiMetadata_ = std::move(uiMetadata);
  }
  bool masked() const {
    std::lock_guard lock(lock_);
    return masked_;
  }
  void setMasked(bool masked) {
    std::lock_guard lock(lock_);
    masked_ = masked;
  }
  std::optional<std::string> maskColor() const {
    std::lock_guard lock(lock_);
    return maskColor_;
  }
  void setMaskColor(std::optional<std::string> maskColor) {
    std::lock_guard lock(lock_);
    maskColor_ = std::move(maskColor);
  }

  // The entries of this kind of event in its own dictionary (beside "startTime", "screenshotId"
  // and "type", which an entry of the same name replaces); none here.
  virtual platform::ValueDict eventFields() const { return {}; }

  // An event has no child items.
  std::vector<std::shared_ptr<TimedDictionaryProtocol>> childItems() const override { return {}; }
  std::string childItemsKey() const override { return ""; }
  // The event's dictionary form: its time range (start to end, or start to start when it has no
  // end) and {"coord": [x, y, width, height] of its metadata (zeros without), "masked",
  // "events": [its own dictionary]}, plus "maskColor" when it is masked and has one. Its own
  // dictionary holds "startTime" (milliseconds since 1970), "screenshotId" (only when the metadata
  // names one), "type" (the kind's text) and eventFields().
  TimedDictionary toTimedDictionary() const override;

 private:
  const TrackingEventType type_;
  mutable std::mutex lock_;
  platform::Date startTime_;
  std::optional<platform::Date> endTime_;
  std::weak_ptr<Session> session_;
  std::optional<UIEventMetadata> uiMetadata_;
  bool masked_ = false;
  std::optional<std::string> maskColor_;
};

// A number as a whole number, truncated toward zero: NaN gives 0, values beyond the signed 64-bit
// range the nearest end.
std::int64_t truncatedInt64(double value);
// Seconds as whole milliseconds, by the same rule (times before 1970 give negative numbers).
inline std::int64_t eventMilliseconds(double seconds) { return truncatedInt64(seconds * 1000.0); }

// The replay event of a custom event, made with its name; its kind is `custom`.
class CustomEvent : public Event {
 public:
  explicit CustomEvent(std::string name)
      : Event(TrackingEventType::custom), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  platform::ValueDict eventFields() const override { return {{"name", name_}}; }

 private:
  std::string name_;
};

}  // namespace qvx::replay
