#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/HybridBridge/hybrid_configuration_publisher.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class ManualUserActionHandling;
class SignificantEventListener;
class ViewContext;
class ViewContextInternalProtocol;

// The view context as hybrid and cross-platform layers drive it: both pointers name the one view
// context of the process (its internal face starts views from fields, its public face stops them).
class HybridBridgeViewContext {
 public:
  HybridBridgeViewContext(std::shared_ptr<ViewContextInternalProtocol> viewContext,
                          std::shared_ptr<ViewContext> publicViewContext);

  // Fields with "view.name" and an optional "view.detected_name"; without fields nothing happens.
  void startViewWithFields(const std::optional<platform::ValueDict>& fields);
  void stopView();

 private:
  std::shared_ptr<ViewContextInternalProtocol> viewContext_;
  std::shared_ptr<ViewContext> publicViewContext_;
};

// The user actions as hybrid and cross-platform layers drive them, under the layer's own action
// ids. Every entry is a plain forward: the user action controller decides and logs.
class HybridBridgeUserAction {
 public:
  HybridBridgeUserAction(std::shared_ptr<ManualUserActionHandling> manualUserActionHandling,
                         std::shared_ptr<SignificantEventListener> significantEventListener);

  // Reports a web request start to the significant-event fan-out, as a native request does.
  void notifyWebRequestStarted();
  void setAutomaticUserActionDetectionWithEnabled(bool enabled);
  // Returns once the controller has run the creation on its queue.
  void createUserActionWithActionId(const std::string& actionId, const std::string& name,
                                    bool completeAutomatically,
                                    const std::optional<platform::ValueDict>& properties);
  void addEventPropertyWithActionId(const std::string& actionId, const std::string& key,
                                    const platform::Value& value);
  void completeUserActionWithActionId(const std::string& actionId);
  void setCompleteUserActionAutomaticallyWithActionId(const std::string& actionId, bool enabled);

 private:
  std::shared_ptr<ManualUserActionHandling> manualUserActionHandling_;
  std::shared_ptr<SignificantEventListener> significantEventListener_;
};

}  // namespace qvx
