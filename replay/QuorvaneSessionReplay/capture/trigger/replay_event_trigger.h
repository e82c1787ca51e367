#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qvx::replay {

// An interface event that would make the native capture take a screenshot. The raw value is what
// a trigger listener receives and what the cross-platform key class publishes.
enum class ReplayEventTrigger {
  appForeground,
  appBackground,
  viewDisplay,
  inputFieldEditing,
  keyboardShow,
  keyboardHide,
  deviceOrientationChange,
  tableReload,
  alertOrDialog,
  scroll,
  mapRegionChange,
  webViewLoad,
  datePickerChange,
  switchToggle,
};

inline constexpr std::size_t kReplayEventTriggerCount = 14;

// The fourteen triggers in case order.
inline constexpr std::array<ReplayEventTrigger, kReplayEventTriggerCount> kAllReplayEventTriggers{
    ReplayEventTrigger::appForeground,     ReplayEventTrigger::appBackground,
    ReplayEventTrigger::viewDisplay,       ReplayEventTrigger::inputFieldEditing,
    ReplayEventTrigger::keyboardShow,      ReplayEventTrigger::keyboardHide,
    ReplayEventTrigger::deviceOrientationChange, ReplayEventTrigger::tableReload,
    ReplayEventTrigger::alertOrDialog,     ReplayEventTrigger::scroll,
    ReplayEventTrigger::mapRegionChange,   ReplayEventTrigger::webViewLoad,
    ReplayEventTrigger::datePickerChange,  ReplayEventTrigger::switchToggle,
};

constexpr std::string_view rawValue(ReplayEventTrigger trigger) {
  switch (trigger) {
    case ReplayEventTrigger::appForeground:
      return "appForeground";
    case ReplayEventTrigger::appBackground:
      return "appBackground";
    case ReplayEventTrigger::viewDisplay:
      return "viewDisplay";
    case ReplayEventTrigger::inputFieldEditing:
      return "inputFieldEditing";
    case ReplayEventTrigger::keyboardShow:
      return "keyboardShow";
    case ReplayEventTrigger::keyboardHide:
      return "keyboardHide";
    case ReplayEventTrigger::deviceOrientationChange:
      return "deviceRotation";
    case ReplayEventTrigger::tableReload:
      return "tableReload";
    case ReplayEventTrigger::alertOrDialog:
      return "alertOrDialog";
    case ReplayEventTrigger::scroll:
      return "scroll";
    case ReplayEventTrigger::mapRegionChange:
      return "mapRegionChange";
    case ReplayEventTrigger::webViewLoad:
      return "webViewLoad";
    case ReplayEventTrigger::datePickerChange:
      return "datePickerChange";
    case ReplayEventTrigger::switchToggle:
      return "switchToggle";
  }
  return "";
}

// The trigger whose raw value is exactly `raw`; any other text is no trigger.
constexpr std::optional<ReplayEventTrigger> replayEventTriggerFromRawValue(std::string_view raw) {
  for (ReplayEventTrigger trigger : kAllReplayEventTriggers) {
    if (rawValue(trigger) == raw) return trigger;
  }
  return std::nullopt;
}

// What happens to the native capture of one trigger.
enum class ReplayEventTriggerDecision : int {
  allow = 0,         // the native capture goes ahead
  deny = 1,          // nothing is captured
  eventForward = 2,  // the trigger goes to the cross-platform listener, which captures itself
};

// The decision for a trigger under a flavour.
class ReplayEventTriggerPolicyProviding {
 public:
  virtual ~ReplayEventTriggerPolicyProviding() = default;
  virtual ReplayEventTriggerDecision decision(ReplayEventTrigger trigger,
                                              std::string_view flavor) const = 0;
};

// The decision tables of the two cross-platform flavours: "fl" denies every trigger (its layer
// captures on its own), "rn" allows some, denies some and forwards the rest. Any other flavour
// (compared exactly, case-sensitively) allows everything. The tables are constants.
class ReplayEventTriggerPolicyProvider final : public ReplayEventTriggerPolicyProviding {
 public:
  ReplayEventTriggerDecision decision(ReplayEventTrigger trigger,
                                      std::string_view flavor) const override;
};

}  // namespace qvx::replay
