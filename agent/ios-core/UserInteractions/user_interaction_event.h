#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/Contracts/user_action_taggable.h"
#include "agent/ios-core/UserInteractions/ui_element.h"

namespace qvx {

// A resolved tap: the element touched, the responding element and where and when the finger went
// up. Its attributes are built on first read and kept; tagging adds the user action's id. The
// cache takes a lock: the main thread, the user action queue and the pipeline read it.
class UserInteractionEvent final : public BeaconEventBuildable, public UserActionTaggable {
 public:
  enum class InteractionType { touch };

  UserInteractionEvent(InteractionType type, std::optional<UIElement> responder,
                       const PositionedTouch& touch, std::optional<std::int64_t> startTime);

  platform::ValueDict attributes() const override;
  platform::ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }
  void tag(const std::string& userActionId) override;

  const UIElement& element() const { return element_; }
  const std::optional<UIElement>& elementResponder() const { return elementResponder_; }
  platform::CGPoint position() const { return position_; }
  std::optional<std::int64_t> eventStartTime() const { return eventStartTime_; }

 private:
  platform::ValueDict& builtLocked() const;

  InteractionType interactionType_;
  platform::CGPoint position_;
  UIElement element_;
  std::optional<UIElement> elementResponder_;
  std::optional<std::int64_t> eventStartTime_;
  mutable std::mutex lock_;
  mutable std::optional<platform::ValueDict> attributes_;
};

}  // namespace qvx
