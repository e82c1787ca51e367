#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"

namespace qvx::replay {
namespace {

using Decision = ReplayEventTriggerDecision;
using DecisionTable = std::array<Decision, kReplayEventTriggerCount>;

// Indexed by the trigger's case position.
constexpr DecisionTable kReactNativeDecisions{
    Decision::eventForward,  // appForeground
    Decision::allow,         // appBackground
    Decision::deny,          // viewDisplay
    Decision::allow,         // inputFieldEditing
    Decision::eventForward,  // keyboardShow
    Decision::eventForward,  // keyboardHide
    Decision::allow,         // deviceOrientationChange
    Decision::deny,          // tableReload
    Decision::allow,         // alertOrDialog
    Decision::eventForward,  // scroll
    Decision::deny,          // mapRegionChange
    Decision::eventForward,  // webViewLoad
    Decision::deny,          // datePickerChange
    Decision::eventForward,  // switchToggle
};

}  // namespace

ReplayEventTriggerDecision ReplayEventTriggerPolicyProvider::decision(
    ReplayEventTrigger trigger, std::string_view flavor) const {
  const auto index = static_cast<std::size_t>(trigger);
  if (index >= kReplayEventTriggerCount) return Decision::allow;
  if (flavor == "fl") return Decision::deny;  // its layer captures every trigger itself
  if (flavor == "rn") return kReactNativeDecisions[index];
  return Decision::allow;
}

}  // namespace qvx::replay
