/*
 * Keeps a control's registrations and turns event masks into calls. Target-action pairs travel
 * through the runtime method sendAction:to:forEvent: to the shared application, while UIAction
 * objects are performed directly. Both lists are guarded by one lock, which is released before
 * handlers run, so a handler may change the registrations. The simulated touches are fixed
 * sequences of events, and the cells at the end build their content on demand.
 */
#include "platform/uikit/ui_control.h"

#include <algorithm>

#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_page_view_controller.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

std::vector<UIControlTargetAction> UIControl::targetActions() const {
  // Answers a copy, so the caller can walk it without holding the lock.
  std::lock_guard guard(lock_);
  return targetActions_;
}

void UIControl::addAction(const std::shared_ptr<UIAction>& action, UIControlEvents events) {
  std::lock_guard guard(lock_);
  actions_.emplace_back(action, events);
}

void UIControl::sendActionsForControlEvents(UIControlEvents events) {
  // Visits the bits from lowest to highest: for 0x41 it fires 0x1, then 0x40, and stops at 0x80.
  // The test against zero ends the loop when the mask holds the top bit, since the shift then
  // wraps to 0, which is never above the mask.
  for (UIControlEvents bit = 1; bit != 0 && bit <= events; bit <<= 1) {
    if ((events & bit) == 0) continue;
    const auto event = UIEvent::make(UIEventType::Touches);
    for (const auto& entry : targetActions()) {
      if ((entry.events & bit) != 0) sendAction(entry.action, entry.target.lock(), event);
    }
    std::vector<std::shared_ptr<UIAction>> actions;
    {
      // The mutex is not recursive, so the matching actions are copied out and performed after it
      // is released. As the copy is taken after the target-actions ran, a UIAction that one of
      // them adds for this bit is performed in the same round.
      std::lock_guard guard(lock_);
      for (const auto& [action, mask] : actions_) {
        if ((mask & bit) != 0) actions.push_back(action);
      }
    }
    for (const auto& action : actions) action->performWithSender(self(), nullptr);
  }
}

void UIControl::simulateTap() {
  // The literals are the values of touch down, touch up inside and primary action triggered in
  // ui_controls.h, and must stay in step with them.
  sendActionsForControlEvents(0x1);
  sendActionsForControlEvents(0x40);
  sendActionsForControlEvents(0x2000);
}

void UIControl::simulateTouchEndingOutside() {
  sendActionsForControlEvents(0x1);
  sendActionsForControlEvents(0x80);
}

void UIControl::simulateTouchCancelled() {
  sendActionsForControlEvents(0x1);
  sendActionsForControlEvents(0x100);
}

std::shared_ptr<UIView> UIListCell::contentView() {
  if (!contentView_) {
    contentView_ = UIView::make(bounds());
    addSubview(contentView_);
  }
  return contentView_;
}

std::shared_ptr<UILabel> UITableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = UILabel::make();
    // Going through contentView() makes the content view first when the cell has none yet.
    contentView()->addSubview(textLabel_);
  }
  return textLabel_;
}

QVX_DEFINE_CLASS(UIControl, "UIControl", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("sendAction:to:forEvent:", [](UIControl& self, Sel action, const Id& target,
                                               const std::shared_ptr<UIEvent>& event) {
    UIApplication::sharedApplication()->sendAction(action, target, self.self(), event);
  });
  builder.method("addTarget:action:forControlEvents:",
                 [](UIControl& self, const Id& target, Sel action, UIControlEvents events) {
                   std::lock_guard guard(self.lock_);
                   for (auto& entry : self.targetActions_) {
                     if (entry.target.lock() == target && entry.action == action) {
                       // Merging keeps one entry per pair: adding 0x1 and later 0x40 leaves a
                       // single entry with 0x41, in its first position.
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
                       // Only the given bits go: taking 0x40 from 0x41 leaves 0x1, and taking 0x41
                       // leaves 0.
                       entry.events &= ~events;
                     }
                   }
                   // Empty entries are dropped after the loop, because erasing inside it would
                   // invalidate its iterators.
                   std::erase_if(self.targetActions_,
                                 [](const UIControlTargetAction& e) { return e.events == 0; });
                 });
}
QVX_DEFINE_CLASS(UITableViewCell, "UITableViewCell", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("setSelected:animated:",
                 [](UITableViewCell& self, bool selected, bool) { self.selected_ = selected; });
}
QVX_DEFINE_CLASS(UICollectionViewCell, "UICollectionViewCell", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("setSelected:", [](UICollectionViewCell& self, bool selected) {
    // Read before the write, so that observers are given both the old and the new value.
    const bool old = self.selected_;
    self.selected_ = selected;
    didChangeValueForKey(self, "isSelected", old, selected);
  });
}

}  // namespace platform
