/*
 * Keeps the one shared application object and moves it between inactive, active and background.
 * Each lifecycle step goes through notify, which messages the delegate first and then posts the
 * notification. The instance's lock_ guards the delegate, scenes, windows and background tasks; it
 * is not recursive, so it is released before a delegate or an expiration handler runs, as either
 * may call back into the application.
 */
#include "platform/uikit/ui_application.h"

#include <algorithm>

#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"

namespace platform {
namespace {

// This lock and the slot below are allocated once and never destroyed, so code that still runs
// during exit can use them.
std::mutex& sharedLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::shared_ptr<UIApplication>& sharedSlot() {
  static auto* slot = new std::shared_ptr<UIApplication>;
  return *slot;
}

}  // namespace

QVX_DEFINE_CLASS(UIApplication, "UIApplication", UIResponder) {
  builder.image(kUIKitImagePath);
  builder.method("init", [](UIApplication& self) { return self.self(); });
  builder.method("sendEvent:", [](UIApplication& self, const std::shared_ptr<UIEvent>& event) {
    if (auto window = self.keyWindow()) window->sendEvent(event);
  });
  builder.method("sendAction:to:from:forEvent:", [](UIApplication&, Sel action, const Id& target,
                                                    const Id& sender,
                                                    const std::shared_ptr<UIEvent>& event) {
    Id receiver = target;
    // With no target, walks the responder chain from the sender itself and stops at the first
    // object that responds to the action. With a target the loop does not run at all.
    for (Id r = sender; !receiver && r; r = msgSend<Id>(r, QVX_SEL("nextResponder"))) {
      if (r->respondsToSelector(action)) receiver = r;
      // The loop's step sends nextResponder, so an object without that method has to end the walk
      // here.
      if (!r->respondsToSelector(QVX_SEL("nextResponder"))) break;
    }
    if (!receiver) return false;
    // Each colon stands for one argument: "save" is sent with none, "save:" with the sender,
    // "save:event:" with the sender and the event. Three or more colons send nothing and give
    // false.
    const auto colons = std::count(action.name().begin(), action.name().end(), ':');
    switch (colons) {
      case 0:
        msgSend<void>(receiver, action);
        return true;
      case 1:
        msgSend<void>(receiver, action, sender);
        return true;
      case 2:
        msgSend<void>(receiver, action, sender, Id(event));
        return true;
      default:
        return false;
    }
  });
  builder.method("delegate", [](UIApplication& self) { return self.delegate(); });
  builder.method("applicationState", [](UIApplication& self) { return self.applicationState(); });
}

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  {
    // The block drops the lock before main() takes the same one.
    std::lock_guard lock(sharedLock());
    if (sharedSlot()) return sharedSlot();
  }
  return main();
}

std::shared_ptr<UIApplication> UIApplication::main(Class* principal, Class* delegateClass) {
  // Made outside the lock: a hooked init may itself ask for the shared application.
  auto app = create<UIApplication>(principal);
  {
    std::lock_guard lock(sharedLock());
    // Another thread, or the init just run, may have filled the slot meanwhile. The first
    // application stored wins; the new one is dropped and no delegate is made for it.
    if (sharedSlot()) return sharedSlot();
    sharedSlot() = app;
  }
  // Made after the slot is filled and unlocked, so a delegate whose init asks for the shared
  // application gets this one.
  if (delegateClass != nullptr) app->setDelegate(create<NSObject>(delegateClass));
  return app;
}

void UIApplication::resetSharedApplicationForTesting() {
  std::shared_ptr<UIApplication> old;
  {
    std::lock_guard lock(sharedLock());
    old.swap(sharedSlot());
  }
  if (!old) return;
  // Its background tasks go with it: their expiration handlers often hold the application.
  std::map<unsigned long, std::function<void()>> tasks;  // freed outside the lock
  // Locals go in reverse order: the guard unlocks, then the handlers are freed, and `old`, which
  // owns the mutex, is released last.
  std::lock_guard lock(old->lock_);
  tasks.swap(old->backgroundTasks_);
}

Id UIApplication::delegate() const {
  std::lock_guard lock(lock_);
  return delegate_;
}

void UIApplication::setDelegate(const Id& delegate) {
  std::lock_guard lock(lock_);
  delegate_ = delegate;
}

std::vector<Id> UIApplication::connectedScenes() const {
  std::lock_guard lock(lock_);
  return scenes_;
}

void UIApplication::addConnectedScene(const Id& scene) {
  std::lock_guard lock(lock_);
  scenes_.push_back(scene);
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
  std::lock_guard lock(lock_);
  std::vector<std::shared_ptr<UIWindow>> out;
  for (const auto& w : windows_) {
    // Windows are held weakly, so one that has died is skipped here; its entry stays until the
    // next addWindow.
    if (auto window = w.lock()) out.push_back(std::move(window));
  }
  return out;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const {
  std::lock_guard lock(lock_);
  return keyWindow_.lock();
}

void UIApplication::setKeyWindow(const std::shared_ptr<UIWindow>& window) {
  // Takes lock_ itself, so it has to finish before the guard below.
  addWindow(window);
  std::lock_guard lock(lock_);
  keyWindow_ = window;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow>& window) {
  std::lock_guard lock(lock_);
  std::erase_if(windows_, [](const auto& w) { return w.expired(); });
  for (const auto& w : windows_) {
    if (w.lock() == window) return;
  }
  windows_.push_back(window);
}

void UIApplication::notify(const char* delegateSelector, const char* notificationName) {
  Id d = delegate();
  Sel sel = Sel::named(delegateSelector);
  if (d && d->respondsToSelector(sel)) {
    // The two-argument form, used at launch, gets an empty object as its options.
    if (sel.argumentCount() == 2) {
      msgSend<void>(d, sel, self(), Id());
    } else {
      msgSend<void>(d, sel, self());
    }
  }
  NotificationCenter::defaultCenter().postNotificationName(notificationName, self());
}

void UIApplication::finishLaunching() {
  state_ = UIApplicationState::Inactive;
  notify("application:didFinishLaunchingWithOptions:", UIApplicationDidFinishLaunchingNotification);
  becomeActive();
}

void UIApplication::becomeActive() {
  if (state_ == UIApplicationState::Active) return;
  state_ = UIApplicationState::Active;
  notify("applicationDidBecomeActive:", UIApplicationDidBecomeActiveNotification);
}

void UIApplication::resignActive() {
  if (state_ != UIApplicationState::Active) return;
  // Sent while the state is still Active; the "did" messages go out after their state is set.
  notify("applicationWillResignActive:", UIApplicationWillResignActiveNotification);
  state_ = UIApplicationState::Inactive;
}

void UIApplication::enterBackground() {
  if (state_ == UIApplicationState::Background) return;
  // An active application resigns first, so its delegate hears of resigning before entering the
  // background. An inactive one skips that message.
  resignActive();
  state_ = UIApplicationState::Background;
  notify("applicationDidEnterBackground:", UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
  if (state_ != UIApplicationState::Background) return;
  notify("applicationWillEnterForeground:", UIApplicationWillEnterForegroundNotification);
  state_ = UIApplicationState::Inactive;
  becomeActive();
}

void UIApplication::terminate() {
  notify("applicationWillTerminate:", UIApplicationWillTerminateNotification);
}

unsigned long UIApplication::beginBackgroundTaskWithExpirationHandler(
    std::function<void()> handler) {
  std::lock_guard lock(lock_);
  // Numbers only go up, so a late or repeated end cannot hit a newer task.
  const unsigned long identifier = ++lastBackgroundTask_;
  backgroundTasks_.emplace(identifier, std::move(handler));
  return identifier;
}

void UIApplication::endBackgroundTask(unsigned long identifier) {
  // Declared before the guard and so destroyed after it unlocks: freeing a handler may run
  // destructors that call back in.
  std::function<void()> released;  // freed outside the lock
  std::lock_guard lock(lock_);
  const auto found = backgroundTasks_.find(identifier);
  if (found == backgroundTasks_.end()) return;
  released = std::move(found->second);
  backgroundTasks_.erase(found);
}

std::vector<unsigned long> UIApplication::runningBackgroundTasks() const {
  std::lock_guard lock(lock_);
  std::vector<unsigned long> identifiers;
  for (const auto& [identifier, handler] : backgroundTasks_) identifiers.push_back(identifier);
  return identifiers;
}

std::size_t UIApplication::expireBackgroundTasks() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(lock_);
    // Copied so that the handlers run unlocked and can call endBackgroundTask. Expiring removes no
    // task by itself. Empty handlers are skipped but counted: three tasks, one without a handler,
    // make two calls and return 3.
    for (const auto& [identifier, handler] : backgroundTasks_) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) {
    if (handler) handler();
  }
  return handlers.size();
}

}  // namespace platform
