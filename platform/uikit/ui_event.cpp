/*
 * Creates events and exposes their type and timestamp to runtime messages. Touch events pass
 * through the plain factory before their list is attached.
 */
#include "platform/uikit/ui_event.h"

namespace platform {

QVX_DEFINE_CLASS(UIEvent, "UIEvent", NSObject) {
  builder.image(kUIKitImagePath);
  builder.method("type", [](UIEvent& self) { return self.type_; });
  builder.method("timestamp", [](UIEvent& self) { return self.timestamp_; });
}

std::shared_ptr<UIEvent> UIEvent::make(UIEventType type, double timestamp) {
  auto event = create<UIEvent>();
  event->type_ = type;
  event->timestamp_ = timestamp;
  return event;
}

std::shared_ptr<UIEvent> UIEvent::makeTouches(std::vector<std::shared_ptr<UITouch>> touches,
                                              double timestamp) {
  auto event = make(UIEventType::Touches, timestamp);
  // Even an empty vector sets the optional, so allTouches() then holds an empty list, not none.
  event->allTouches_ = std::move(touches);
  return event;
}

}  // namespace platform
