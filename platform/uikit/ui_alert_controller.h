#pragma once

#include <memory>

#include "platform/uikit/ui_view_controller.h"

namespace platform {

// A minimal alert: its view, of the private class "_UIAlertControllerView", has the alert
// controller as its next responder.
class UIAlertController : public UIViewController {
  QVX_OBJECT(UIAlertController)
 public:
  static std::shared_ptr<UIAlertController> make(Class* cls = nullptr);

 protected:
  UIAlertController() = default;
};

}  // namespace platform
