#pragma once

#include "platform/runtime/runtime.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/ui_responder.h"

namespace platform {

// A rectangle on screen. Made through the runtime's initialisers (init, initWithFrame:,
// initWithCoder:), so a hook on them sees every view.
class UIView : public UIResponder {
  QVX_OBJECT(UIView)
 public:
  // alloc + initWithFrame: (runtime-dispatched).
  static std::shared_ptr<UIView> make(CGRect frame = {});
  // alloc + initWithFrame: of a subclass `cls`.
  template <class T = UIView>
  static std::shared_ptr<T> make(Class* cls, CGRect frame = {}) {
    return std::dynamic_pointer_cast<T>(
        msgSend<Id>(alloc<T>(cls), QVX_SEL("initWithFrame:"), frame));
  }

  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }
  CGRect bounds() const { return CGRect{{0, 0}, frame_.size}; }

 protected:
  UIView() = default;

 private:
  CGRect frame_;
};

}  // namespace platform
