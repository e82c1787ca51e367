/*
 * Checks plug-in calls against the agent's permissions and passes them on to services of the core.
 * Forwarding calls ask the execution gate first; those that produce user data also ask the
 * performance gate, and a refusal at a gate drops the call with a log line. For a crash event the
 * crash opt-in takes the place of the performance gate, and adding a subscriber asks no gate.
 */
#include "agent/classic/Quorvane/Actions/hybrid_bridge.h"

#include <memory>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/HybridBridge/hybrid_bridge_services.h"

namespace qvx {
namespace {

// The two texts a call can be refused with, one per gate, so that the same gates serve both event
// and app start calls.
struct RefusalLines {
  const char* notAllowed;
  const char* noPerformanceData;
};

constexpr RefusalLines kEventLines{
    "Not forwarding event via bridge - excution not allowed",
    "Not forwarding event via bridge - data collection level is lower than Performance"};
constexpr RefusalLines kAppStartLines{
    "Not forwarding app start event via bridge - excution not allowed",
    "Not forwarding app start event via bridge - data collection level is lower than "
    "Performance"};

bool executionGate(const RefusalLines& lines) {
  if (QVXAgentBehaviour::sharedInstance()->executionAllowed()) return true;
  QVXLog(All, jsBridge, "%@", std::string(lines.notAllowed));
  return false;
}

bool performanceGate(const RefusalLines& lines) {
  if (QVXAgentBehaviour::sharedInstance()->shouldSendUserEvents()) return true;
  QVXLog(All, jsBridge, "%@", std::string(lines.noPerformanceData));
  return false;
}

// Execution, then performance data.
bool bothGates(const RefusalLines& lines = kEventLines) {
  // The order shows in the log: when execution is refused, the second gate is not asked and one
  // line is written, not two.
  return executionGate(lines) && performanceGate(lines);
}

}  // namespace

void HybridBridge::forwardEvent(const std::optional<platform::ValueDict>& fields) {
  if (!executionGate(kEventLines)) return;
  // Sorted out before the performance gate is asked, so a crash leaves no refusal line about the
  // data collection level.
  if (eventAttributesContainCrashCharacteristics(fields)) {
    // A crash goes through whatever the data collection level, but only with the crash opt-in.
    if (!QVXPrivacyManager::sharedInstance()->crashReportingOptedIn()) return;
  } else if (!performanceGate(kEventLines)) {
    return;
  }
  QVXCore::beaconEventLegacyAPI()->forwardEvent(fields);
}

void HybridBridge::forwardAppStartEvent(const std::optional<platform::ValueDict>& fields,
                                        const std::vector<std::string>& keys) {
  if (!bothGates(kAppStartLines)) return;
  QVXCore::beaconEventLegacyAPI()->forwardAppStartEvent(fields, keys);
}

void HybridBridge::addConfigurationSubscriber(
    std::shared_ptr<HybridConfigurationSubscriber> subscriber) {
  if (!subscriber) return;
  // The closure holds the subscriber by shared pointer, which keeps it alive for as long as the
  // publisher keeps the closure.
  QVXCore::configurationPublisher()->addSubscriber(
      [subscriber](const platform::ValueDict& configuration) {
        subscriber->notifyWithConfiguration(configuration);
      });
}

void HybridBridge::startView(const std::optional<platform::ValueDict>& fields) {
  // Refusals here and in the calls below are logged with the event texts, the default of
  // bothGates().
  if (bothGates()) QVXCore::hybridBridgeViewContext()->startViewWithFields(fields);
}

void HybridBridge::stopView() {
  if (bothGates()) QVXCore::hybridBridgeViewContext()->stopView();
}

void HybridBridge::notifyWebRequestStarted() {
  if (bothGates()) QVXCore::hybridBridgeUserAction()->notifyWebRequestStarted();
}

void HybridBridge::setAutomaticUserActionDetection(bool enabled) {
  // Only execution is asked, so the switch is passed on even while user events are not to be sent.
  if (!executionGate(kEventLines)) return;
  QVXCore::hybridBridgeUserAction()->setAutomaticUserActionDetectionWithEnabled(enabled);
}

void HybridBridge::createUserAction(const std::string& actionId, const std::string& name,
                                    bool completeAutomatically,
                                    const std::optional<platform::ValueDict>& properties) {
  if (!bothGates()) return;
  QVXCore::hybridBridgeUserAction()->createUserActionWithActionId(
      actionId, name, completeAutomatically, properties);
}

void HybridBridge::addEventPropertyToUserAction(const std::string& actionId,
                                                const std::string& key,
                                                const platform::Value& value) {
  if (!bothGates()) return;
  QVXCore::hybridBridgeUserAction()->addEventPropertyWithActionId(actionId, key, value);
}

void HybridBridge::completeUserAction(const std::string& actionId) {
  if (bothGates()) QVXCore::hybridBridgeUserAction()->completeUserActionWithActionId(actionId);
}

void HybridBridge::setCompleteUserActionAutomatically(const std::string& actionId, bool enabled) {
  if (!bothGates()) return;
  QVXCore::hybridBridgeUserAction()->setCompleteUserActionAutomaticallyWithActionId(
      actionId, enabled);
}

bool HybridBridge::eventAttributesContainCrashCharacteristics(
    const std::optional<platform::ValueDict>& fields) {
  if (!fields) return false;
  const auto found = fields->find("has_crash");
  // A missing, none or null entry is the ordinary case of an event without a crash, so it is
  // answered without a log line.
  if (found == fields->end() || found->second.isNone() || found->second.isNull()) return false;
  const platform::Value& value = found->second;
  if (!value.isNumber()) {
    QVXLog(All, jsBridge, "has_crash attributes is set to a non-boolean value, will be ignored");
    return false;
  }
  // true and false count as 1 and 0.
  const double number =
      value.isBool() ? (*value.asBool() ? 1.0 : 0.0) : value.asDouble().value_or(-1.0);
  // A number that cannot be read as a double has become -1.0 and is turned down here along with
  // values such as 2 or 0.5; true arrives as 1.0 and passes.
  if (number != 0.0 && number != 1.0) {
    QVXLog(All, jsBridge,
           "has_crash attributes is set to a nsnumber not equal to 1 or 0, will be ignored");
    return false;
  }
  return number == 1.0;
}

}  // namespace qvx
