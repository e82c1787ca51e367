/*
 * Forwards view and user-action calls to the agent's own objects, which are held by shared
 * pointer. Every forward checks its pointer first, so a call whose target is null does nothing and
 * reports nothing. No state is kept here besides those pointers.
 */
#include "agent/ios-core/HybridBridge/hybrid_bridge_services.h"

#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/UserActions/manual_user_action_handling.h"

namespace qvx {

HybridBridgeViewContext::HybridBridgeViewContext(
    std::shared_ptr<ViewContextInternalProtocol> viewContext,
    std::shared_ptr<ViewContext> publicViewContext)
    : viewContext_(std::move(viewContext)), publicViewContext_(std::move(publicViewContext)) {}

void HybridBridgeViewContext::startViewWithFields(
    const std::optional<platform::ValueDict>& fields) {
  // Only absent fields stop the call; an empty dictionary is still forwarded, and judging it is
  // left to the view context.
  if (fields && viewContext_) viewContext_->startView(*fields);
}

void HybridBridgeViewContext::stopView() {
  // Checks the public pointer alone, so stopping does not depend on the internal one used for
  // starting.
  if (publicViewContext_) publicViewContext_->stopView();
}

HybridBridgeUserAction::HybridBridgeUserAction(
    std::shared_ptr<ManualUserActionHandling> manualUserActionHandling,
    std::shared_ptr<SignificantEventListener> significantEventListener)
    : manualUserActionHandling_(std::move(manualUserActionHandling)),
      significantEventListener_(std::move(significantEventListener)) {}

void HybridBridgeUserAction::notifyWebRequestStarted() {
  // Needs only the listener and works even when there is no user action handler.
  if (significantEventListener_) {
    significantEventListener_->didTrigger(SignificantEvent::webRequestStarted);
  }
}

void HybridBridgeUserAction::setAutomaticUserActionDetectionWithEnabled(bool enabled) {
  if (manualUserActionHandling_) manualUserActionHandling_->setAutomaticUserActionDetection(enabled);
}

// The action id is passed on unchanged, and the later calls for this action have to repeat it.
// Absent properties are forwarded as absent, not as an empty dictionary.
void HybridBridgeUserAction::createUserActionWithActionId(
    const std::string& actionId, const std::string& name, bool completeAutomatically,
    const std::optional<platform::ValueDict>& properties) {
  if (manualUserActionHandling_) {
    manualUserActionHandling_->createManualUserAction(actionId, name, completeAutomatically,
                                                      properties);
  }
}

void HybridBridgeUserAction::addEventPropertyWithActionId(const std::string& actionId,
                                                          const std::string& key,
                                                          const platform::Value& value) {
  if (manualUserActionHandling_) manualUserActionHandling_->addEventProperty(actionId, key, value);
}

// Ids are not checked here; an unknown or already completed one reaches the handler like any
// other.
void HybridBridgeUserAction::completeUserActionWithActionId(const std::string& actionId) {
  if (manualUserActionHandling_) manualUserActionHandling_->completeManualUserAction(actionId);
}

void HybridBridgeUserAction::setCompleteUserActionAutomaticallyWithActionId(
    const std::string& actionId, bool enabled) {
  if (manualUserActionHandling_) manualUserActionHandling_->setCompleteAutomatically(actionId, enabled);
}

}  // namespace qvx
