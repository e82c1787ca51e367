#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qvx::replay {

// The small enumerations the replay storage shares with capture and upload. Each is kept and
// passed as its signed 16-bit raw value; made from a raw value, it accepts exactly its listed
// values and is nothing for any other.

// How much the replay masks by default.
enum class MaskingLevelType : std::int16_t { maskAll = 0, maskInputsAndWebViews = 1, custom = 2 };

// A group of view classes masked by default while the rule is enabled.
enum class MaskingRule : std::int16_t {
  inputFields = 0,
  texts = 1,
  images = 2,
  webViews = 3,
  switches = 4,
  datePickers = 5,
  mapViews = 6,
};
inline constexpr std::array<MaskingRule, 7> kAllMaskingRules = {
    MaskingRule::inputFields, MaskingRule::texts,    MaskingRule::images,
    MaskingRule::webViews,    MaskingRule::switches, MaskingRule::datePickers,
    MaskingRule::mapViews};

// The kind of a self-monitoring record (there is one).
enum class SelfMonitoringType : std::int16_t { screenshotMetrics = 0 };

// The kind of a point of interest of the upload (there is one).
enum class POI : std::int16_t { standard = 0 };

// What a switch did: now off (1) or on (2); 0 is valid but never recorded.
enum class SwitchViewAction : std::int16_t { unknown = 0, off = 1, on = 2 };

// The app went to the background or came to the foreground.
enum class LifecycleAction : std::int16_t { toBackground = 0, toForeground = 1 };

// An alert appeared or disappeared.
enum class AlertViewAction : std::int16_t { didAppear = 0, didDisappear = 1 };

namespace record_enumerations_detail {
template <class Enumeration>
constexpr std::optional<Enumeration> inRange(std::int16_t raw, std::int16_t last) {
  if (raw < 0 || raw > last) return std::nullopt;
  return static_cast<Enumeration>(raw);
}
}  // namespace record_enumerations_detail

constexpr std::optional<MaskingLevelType> maskingLevelTypeFromRawValue(std::int16_t raw) {
  return record_enumerations_detail::inRange<MaskingLevelType>(raw, 2);
}
constexpr std::optional<MaskingRule> maskingRuleFromRawValue(std::int16_t raw) {
  return record_enumerations_detail::inRange<MaskingRule>(raw, 6);
}
constexpr std::optional<SelfMonitoringType> selfMonitoringTypeFromRawValue(std::int16_t raw) {
  return record_enumerations_detail::inRange<SelfMonitoringType>(raw, 0);
}
constexpr std::optional<POI> poiFromRawValue(std::int16_t raw) {
  return record_enumerations_detail::inRange<POI>(raw, 0);
}
constexpr std::optional<SwitchViewAction> switchViewActionFromRawValue(std::int16_t raw) {
  return record_enumerations_detail::inRange<SwitchViewAction>(raw, 2);
}
constexpr std::optional<LifecycleAction> lifecycleActionFromRawValue(std::int16_t raw) {
  return record_enumerations_detail::inRange<LifecycleAction>(raw, 1);
}
constexpr std::optional<AlertViewAction> alertViewActionFromRawValue(std::int16_t raw) {
  return record_enumerations_detail::inRange<AlertViewAction>(raw, 1);
}

// The raw value of any of them.
template <class Enumeration>
constexpr std::int16_t rawValue(Enumeration value) {
  return static_cast<std::int16_t>(value);
}

}  // namespace qvx::replay
