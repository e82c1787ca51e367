/*
 * Turns a resolved tap into the flat attribute dictionary that describes it. The constructor only
 * stores the touch; the first call of attributes() or tag() builds the dictionary, and later calls
 * work on that cached one. Both take lock_ first, so a tag set on one thread shows in each later
 * read on another.
 */
#include "agent/ios-core/UserInteractions/user_interaction_event.h"

#include "agent/ios-core/Events/int_value_converter.h"

namespace qvx {
namespace {

platform::Value componentsValue(const UIElement& element) {
  platform::ValueArray list;
  for (const auto& component : element.components) list.emplace_back(component);
  return platform::Value(std::move(list));
}

}  // namespace

// A responder already recorded in the touch wins; the argument counts only when the touch has
// none.
UserInteractionEvent::UserInteractionEvent(InteractionType type, std::optional<UIElement> responder,
                                           const PositionedTouch& touch,
                                           std::optional<std::int64_t> startTime)
    : interactionType_(type),
      position_(touch.touchPosition),
      element_(touch.touchedElement),
      elementResponder_(touch.touchedResponder ? touch.touchedResponder : std::move(responder)),
      eventStartTime_(startTime) {}

// The caller must hold lock_: std::mutex is not recursive, so it is not taken again here. The
// reference points into the cache and must not be used after the lock is released.
platform::ValueDict& UserInteractionEvent::builtLocked() const {
  if (attributes_) return *attributes_;
  platform::ValueDict a;
  a["interaction.type"] = "touch";
  a["characteristics.has_user_interaction"] = true;
  a["ui_element.id"] = element_.id;
  a["ui_element.components"] = componentsValue(element_);
  a["ui_element.detected_name"] = element_.detectedName;
  a["ui_element.name_origin"] = std::string(rawValue(element_.nameOrigin));
  // One position in a list; a coordinate the converter gives no integer for is written as 0.
  a["positions"] = platform::Value(platform::ValueArray{platform::Value(platform::ValueDict{
      {"x", IntValueConverter::int64Value(position_.x).value_or(0)},
      {"y", IntValueConverter::int64Value(position_.y).value_or(0)}})});
  if (elementResponder_) {
    a["ui_element.responder.id"] = elementResponder_->id;
    a["ui_element.responder.components"] = componentsValue(*elementResponder_);
    a["ui_element.responder.detected_name"] = elementResponder_->detectedName;
    a["ui_element.responder.name_origin"] = std::string(rawValue(elementResponder_->nameOrigin));
  }
  if (eventStartTime_) a["start_time"] = *eventStartTime_;
  (void)interactionType_;
  attributes_ = std::move(a);
  return *attributes_;
}

// Returns a copy, so a dictionary handed out before tag() does not gain the id.
platform::ValueDict UserInteractionEvent::attributes() const {
  std::lock_guard guard(lock_);
  return builtLocked();
}

// Builds the dictionary first if nobody has read it yet; a second tag replaces the first id.
void UserInteractionEvent::tag(const std::string& userActionId) {
  std::lock_guard guard(lock_);
  builtLocked()["user_action.instance_id"] = userActionId;
}

}  // namespace qvx
