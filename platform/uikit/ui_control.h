#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/uikit/ui_event.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_view.h"

namespace platform {

class UIAction;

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
  // A UIAction performed (sender: the control) when one of the events fires.
  void addAction(const std::shared_ptr<UIAction>& action, UIControlEvents events);

  // sendAction:to:forEvent: (runtime): hands the action to the application's
  // sendAction:to:from:forEvent: with this control as sender.
  void sendAction(Sel action, const Id& target, const std::shared_ptr<UIEvent>& event) {
    send<void>(QVX_SEL("sendAction:to:forEvent:"), action, target, event);
  }
  // Fires each event bit of the mask in turn: the registrations holding it, in the order they
  // were made, then the UIActions added for it.
  void sendActionsForControlEvents(UIControlEvents events);

  // Touches as a finger makes them: a tap (down; up inside, then primary action triggered), a
  // touch that ends outside, a touch that is cancelled.
  void simulateTap();
  void simulateTouchEndingOutside();
  void simulateTouchCancelled();

 protected:
  UIControl() = default;

 private:
  mutable std::mutex lock_;
  std::vector<UIControlTargetAction> targetActions_;
  std::vector<std::pair<std::shared_ptr<UIAction>, UIControlEvents>> actions_;
};

// Bare view classes that apps subclass and that take associated values (custom names). They add
// nothing to UIView; each is a runtime class of its own name.
// A cell holds its content in a content view (made on first use, a subview of the cell).
class UIListCell : public UIView {
 public:
  std::shared_ptr<UIView> contentView();
  bool isSelected() const { return selected_; }

 protected:
  UIListCell() = default;
  bool selected_ = false;

 private:
  std::shared_ptr<UIView> contentView_;
};

class UITableViewCell : public UIListCell {
  QVX_OBJECT(UITableViewCell)
 public:
  // The standard text label, made on first use inside the content view.
  std::shared_ptr<UILabel> textLabel();
  std::shared_ptr<UILabel> existingTextLabel() const { return textLabel_; }
  // setSelected:animated: (runtime).
  void setSelected(bool selected, bool animated) {
    send<void>(QVX_SEL("setSelected:animated:"), selected, animated);
  }

 protected:
  UITableViewCell() = default;

 private:
  std::shared_ptr<UILabel> textLabel_;
};

class UICollectionViewCell : public UIListCell {
  QVX_OBJECT(UICollectionViewCell)
 public:
  // setSelected: (runtime); observable under the key "isSelected" at every set.
  void setSelected(bool selected) { send<void>(QVX_SEL("setSelected:"), selected); }

 protected:
  UICollectionViewCell() = default;
};

}  // namespace platform
