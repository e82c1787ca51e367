#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/uikit/ui_event.h"
#include "platform/uikit/ui_responder.h"
#include "platform/uikit/ui_window.h"

namespace platform {

enum class UIApplicationState : long { Active = 0, Inactive = 1, Background = 2 };

// The application object. The shared instance is made through the runtime (alloc, then the
// runtime-dispatched `init`), so a hook on UIApplication's init sees it. sendEvent: is a runtime
// method. The lifecycle driver (finishLaunching, enterBackground, enterForeground, ...) sets the
// state, tells the delegate (when it responds) and posts the application notifications through
// the default notification center, with the application as the notification's object.
class UIApplication : public UIResponder {
  QVX_OBJECT(UIApplication)
 public:
  // The shared application; made on first use (of class UIApplication) when main() was not called.
  static std::shared_ptr<UIApplication> sharedApplication();
  // Like UIApplicationMain: makes the shared application of class `principal` (null: UIApplication)
  // and, when `delegateClass` is given, its delegate, both through alloc + init. Does not launch.
  static std::shared_ptr<UIApplication> main(Class* principal = nullptr,
                                             Class* delegateClass = nullptr);
  // Forgets the shared application and ends its background tasks, unexpired (tests: a fresh
  // application per test).
  static void resetSharedApplicationForTesting();

  Id delegate() const;
  void setDelegate(const Id& delegate);
  UIApplicationState applicationState() const { return state_.load(); }

  void sendEvent(const std::shared_ptr<UIEvent>& event) {
    send<void>(QVX_SEL("sendEvent:"), event);
  }
  // sendAction:to:from:forEvent: (runtime): sends the action to the target with no argument, the
  // sender, or the sender and the event, by the colons in its name; a nil target means the first
  // responder from the sender up that answers it. False when nothing was sent.
  bool sendAction(Sel action, const Id& target, const Id& sender,
                  const std::shared_ptr<UIEvent>& event) {
    return send<bool>(QVX_SEL("sendAction:to:from:forEvent:"), action, target, sender, event);
  }

  // The connected scenes (unordered; empty for an app without scenes).
  std::vector<Id> connectedScenes() const;
  void addConnectedScene(const Id& scene);
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  std::shared_ptr<UIWindow> keyWindow() const;
  void setKeyWindow(const std::shared_ptr<UIWindow>& window);
  void addWindow(const std::shared_ptr<UIWindow>& window);

  // ---- lifecycle driver ----
  // application:didFinishLaunchingWithOptions: and UIApplicationDidFinishLaunchingNotification,
  // then becomeActive().
  void finishLaunching();
  // Inactive -> active: applicationDidBecomeActive:, UIApplicationDidBecomeActiveNotification.
  void becomeActive();
  // Active -> inactive: applicationWillResignActive:, UIApplicationWillResignActiveNotification.
  void resignActive();
  // resignActive() when active, then background: applicationDidEnterBackground:,
  // UIApplicationDidEnterBackgroundNotification.
  void enterBackground();
  // Background -> inactive: applicationWillEnterForeground:,
  // UIApplicationWillEnterForegroundNotification; then becomeActive().
  void enterForeground();
  // applicationWillTerminate:, UIApplicationWillTerminateNotification.
  void terminate();

  // ---- background tasks ----
  // The identifier of no task.
  static constexpr unsigned long UIBackgroundTaskInvalid = 0;
  // Starts a background task and answers its identifier (1, 2, ... in order; never
  // UIBackgroundTaskInvalid). The expiration handler is kept with the task until it ends.
  unsigned long beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
  // Ends the task; an unknown or already ended identifier is ignored.
  void endBackgroundTask(unsigned long identifier);
  // The identifiers of the tasks begun and not yet ended, ascending.
  std::vector<unsigned long> runningBackgroundTasks() const;
  // The system's time for the app's background work is over: runs the expiration handlers of the
  // tasks running now, in order, outside the application's lock (a handler usually ends its task).
  // Answers how many handlers ran.
  std::size_t expireBackgroundTasks();

 protected:
  UIApplication() = default;

 private:
  void notify(const char* delegateSelector, const char* notificationName);

  mutable std::mutex lock_;
  Id delegate_;
  std::atomic<UIApplicationState> state_{UIApplicationState::Inactive};
  std::vector<Id> scenes_;
  std::vector<std::weak_ptr<UIWindow>> windows_;
  std::weak_ptr<UIWindow> keyWindow_;
  unsigned long lastBackgroundTask_ = UIBackgroundTaskInvalid;
  std::map<unsigned long, std::function<void()>> backgroundTasks_;
};

}  // namespace platform
