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

}  // namespace platform
