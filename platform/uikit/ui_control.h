#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/uikit/ui_view.h"

namespace platform {

// A bit mask of control events (UIControlEvents).
using UIControlEvents = std::uint64_t;

// One target-action registration of a control: the target held weakly.
struct UIControlTargetAction {
  Weak<Object> target;
  Sel action;
  UIControlEvents events = 0;
};

// A control: keeps its target-action registrations. addTarget:action:forControlEvents: and
// removeTarget:action:forControlEvents: are runtime methods of UIControl itself. Adding a pair
// already registered adds the events to it; removing takes the events off every registration that
// matches (a null target or a null action matches any) and drops registrations left without
// events. Made with UIView::make<UIControl>(UIControl::staticClass()).
class UIControl : public UIView {
  QVX_OBJECT(UIControl)
 public:
  void addTarget(const Id& target, Sel action, UIControlEvents events) {
    send<void>(QVX_SEL("addTarget:action:forControlEvents:"), target, action, events);
  }
  void removeTarget(const Id& target, Sel action, UIControlEvents events) {
    send<void>(QVX_SEL("removeTarget:action:forControlEvents:"), target, action, events);
  }
  // The registrations, in the order they were made.
  std::vector<UIControlTargetAction> targetActions() const;

 protected:
  UIControl() = default;

 private:
  mutable std::mutex lock_;
  std::vector<UIControlTargetAction> targetActions_;
};

// Bare view classes that apps subclass and that take associated values (custom names). They add
// nothing to UIView; each is a runtime class of its own name.
class UITableViewCell : public UIView {
  QVX_OBJECT(UITableViewCell)
 protected:
  UITableViewCell() = default;
};

class UICollectionViewCell : public UIView {
  QVX_OBJECT(UICollectionViewCell)
 protected:
  UICollectionViewCell() = default;
};

}  // namespace platform
