#pragma once

#include <memory>

#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

enum class UIEventType : long { Touches = 0, Motion = 1, RemoteControl = 2, Presses = 3 };

// An event delivered through UIApplication sendEvent:.
class UIEvent : public NSObject {
  QVX_OBJECT(UIEvent)
 public:
  static std::shared_ptr<UIEvent> make(UIEventType type, double timestamp = 0);
  UIEventType type() const { return type_; }
  double timestamp() const { return timestamp_; }

 protected:
  UIEvent() = default;

 private:
  UIEventType type_ = UIEventType::Touches;
  double timestamp_ = 0;
};

}  // namespace platform
