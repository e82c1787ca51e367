#pragma once

#include <cstdint>
#include <memory>

#include "agent/ios-core/Contracts/view_change_listener.h"
#include "platform/runtime/ns_object.h"

namespace platform {
struct Notification;
}

namespace qvx::replay {

class KeyboardEventLogic;
class ProxyLifecycleEvents;
class ProxyOnViewChangeEvents;
class Scheduler;

// The observers reached by selector or through the agent's view-change registry; runtime objects,
// each shared and connected once by its registration.

// Follows the app's passages to the background and back (key "ApplicationLifecycleObserver"). Its
// initialiser (make) adds it to the default notification centre: "toBackground" for
// UIApplicationDidEnterBackgroundNotification, then "toForeground" for
// UIApplicationDidBecomeActiveNotification. Going to the background tells the lifecycle fan-out
// (action 0), stops the upload timer and runs one upload pass; coming back tells it (action 1) and
// restarts the timer, which fires at once.
class ApplicationLifecycleObserver : public platform::NSObject {
  QVX_OBJECT(ApplicationLifecycleObserver)
 public:
  static std::shared_ptr<ApplicationLifecycleObserver> make(
      std::shared_ptr<ProxyLifecycleEvents> lifecycleEventsListener,
      std::shared_ptr<Scheduler> scheduler);

  const std::shared_ptr<ProxyLifecycleEvents>& lifecycleEventsListener() const {
    return lifecycleEventsListener_;
  }
  const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }

  virtual void toBackground();
  virtual void toForeground();

 protected:
  ApplicationLifecycleObserver() = default;

 private:
  std::shared_ptr<ProxyLifecycleEvents> lifecycleEventsListener_;
  std::shared_ptr<Scheduler> scheduler_;
};

// Follows the keyboard (key "KeyboardObserver"). Its registration adds it to the default
// notification centre: "keyboardDidAppearWithNotification:" for UIKeyboardDidShowNotification,
// then "keyboardDidDisappearWithNotification:" for UIKeyboardDidHideNotification. The keyboard's
// end frame (userInfo "UIKeyboardFrameEndUserInfoKey", a rectangle value) goes to the logic; a
// notification without one is ignored.
class KeyboardObserver : public platform::NSObject {
  QVX_OBJECT(KeyboardObserver)
 public:
  static std::shared_ptr<KeyboardObserver> make(std::shared_ptr<KeyboardEventLogic> logic);

  const std::shared_ptr<KeyboardEventLogic>& logic() const { return logic_; }

  virtual void keyboardDidAppear(const platform::Notification& notification);
  virtual void keyboardDidDisappear(const platform::Notification& notification);

 protected:
  KeyboardObserver() = default;

 private:
  std::shared_ptr<KeyboardEventLogic> logic_;
};

// Hands each view change of the agent's view-change registry to the view-change fan-out (key
// "OnViewChangeObserver").
class OnViewChangeObserver : public platform::NSObject, public qvx::ViewChangeListener {
  QVX_OBJECT(OnViewChangeObserver)
 public:
  static std::shared_ptr<OnViewChangeObserver> make(
      std::shared_ptr<ProxyOnViewChangeEvents> onViewChangeEventsListener);

  const std::shared_ptr<ProxyOnViewChangeEvents>& onViewChangeEventsListener() const {
    return onViewChangeEventsListener_;
  }

  void viewDidChange(std::int32_t viewType, const platform::CGRect& frame) override;

 protected:
  OnViewChangeObserver() = default;

 private:
  std::shared_ptr<ProxyOnViewChangeEvents> onViewChangeEventsListener_;
};

}  // namespace qvx::replay
