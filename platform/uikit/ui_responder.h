#pragma once

#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

// The base of objects that take part in event handling.
class UIResponder : public NSObject {
  QVX_OBJECT(UIResponder)
 public:
  // The next responder (runtime method `nextResponder`); null by default.
  Id nextResponder() const { return send<Id>(QVX_SEL("nextResponder")); }

 protected:
  UIResponder() = default;
};

}  // namespace platform
