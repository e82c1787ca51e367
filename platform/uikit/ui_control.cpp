#include "platform/uikit/ui_control.h"

#include <algorithm>

#include "platform/uikit/uikit_image.h"

namespace platform {

std::vector<UIControlTargetAction> UIControl::targetActions() const {
  std::lock_guard guard(lock_);
  return targetActions_;
}

QVX_DEFINE_CLASS(UIControl, "UIControl", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("addTarget:action:forControlEvents:",
                 [](UIControl& self, const Id& target, Sel action, UIControlEvents events) {
                   std::lock_guard guard(self.lock_);
                   for (auto& entry : self.targetActions_) {
                     if (entry.target.lock() == target && entry.action == action) {
                       entry.events |= events;
                       return;
                     }
                   }
                   self.targetActions_.push_back({target, action, events});
                 });
  builder.method("removeTarget:action:forControlEvents:",
                 [](UIControl& self, const Id& target, Sel action, UIControlEvents events) {
                   std::lock_guard guard(self.lock_);
                   for (auto& entry : self.targetActions_) {
                     if ((!target || entry.target.lock() == target) &&
                         (action.isNull() || entry.action == action)) {
                       entry.events &= ~events;
                     }
                   }
                   std::erase_if(self.targetActions_,
                                 [](const UIControlTargetAction& e) { return e.events == 0; });
                 });
}
QVX_DEFINE_CLASS(UITableViewCell, "UITableViewCell", UIView) { builder.image(kUIKitImagePath); }
QVX_DEFINE_CLASS(UICollectionViewCell, "UICollectionViewCell", UIView) { builder.image(kUIKitImagePath); }

}  // namespace platform
