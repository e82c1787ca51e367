#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qvx::replay {

// The kind of a recorded replay event, stored in one byte in declaration order. Its raw value is
// the case name; the store keeps the raw text.
enum class TrackingEventType : std::uint8_t {
  touch = 0,
  resolution,
  inputStart,
  inputChange,
  inputEnd,
  custom,
  scroll,
  gesture,
  displayView,
  webLoadFinished,
  loadTable,
  lifecycle,
  startSession,
  alertView,
  switchView,
  keyboardShow,
  keyboardHide,
  dateSelected,
  map,
  generic,
};

inline constexpr std::array<std::string_view, 20> kTrackingEventTypeRawValues = {
    "touch",        "resolution",   "inputStart",   "inputChange", "inputEnd",
    "custom",       "scroll",       "gesture",      "displayView", "webLoadFinished",
    "loadTable",    "lifecycle",    "startSession", "alertView",   "switchView",
    "keyboardShow", "keyboardHide", "dateSelected", "map",         "generic",
};

// The raw text of a kind.
constexpr std::string_view rawValue(TrackingEventType type) {
  return kTrackingEventTypeRawValues[static_cast<std::size_t>(type)];
}

// The kind whose raw text is exactly `raw` (case-sensitive), or none.
constexpr std::optional<TrackingEventType> trackingEventType(std::string_view raw) {
  for (std::size_t i = 0; i < kTrackingEventTypeRawValues.size(); ++i) {
    if (kTrackingEventTypeRawValues[i] == raw) return static_cast<TrackingEventType>(i);
  }
  return std::nullopt;
}

}  // namespace qvx::replay
