#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

class UITouch;

enum class UIEventType : long { Touches = 0, Motion = 1, RemoteControl = 2, Presses = 3 };

// An event delivered through UIApplication sendEvent:.
class UIEvent : public NSObject {
  QVX_OBJECT(UIEvent)
 public:
  static std::shared_ptr<UIEvent> make(UIEventType type, double timestamp = 0);
  // A touches event carrying these touches (ui_touch.h).
  static std::shared_ptr<UIEvent> makeTouches(std::vector<std::shared_ptr<UITouch>> touches,
                                              double timestamp = 0);
  UIEventType type() const { return type_; }
  double timestamp() const { return timestamp_; }
  // The event's touches; none for an event without a touch set.
  const std::optional<std::vector<std::shared_ptr<UITouch>>>& allTouches() const {
    return allTouches_;
  }

 protected:
  UIEvent() = default;

 private:
  UIEventType type_ = UIEventType::Touches;
  double timestamp_ = 0;
  std::optional<std::vector<std::shared_ptr<UITouch>>> allTouches_;
};

}  // namespace platform
