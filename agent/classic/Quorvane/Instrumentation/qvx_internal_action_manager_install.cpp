// The manager's runtime class (the hooks' replacement methods, the table observer, the thread's
// entry) and the installation of the UI hooks.

#include <algorithm>
#include <cctype>
#include <string_view>

#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_delegate_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_navigation_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_timing.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/thread.h"
#include "platform/uikit/uikit.h"

namespace qvx {

using namespace action_manager_detail;
using platform::Id;
using platform::Sel;

namespace action_manager_detail {
// The thread's body (qvx_auto_user_action_thread.cpp); never returns.
[[noreturn]] void runAutoUserActionThread();
// Stops the thread's work when the process exits (before the thread starts).
void registerAutoUserActionThreadExit();
}  // namespace action_manager_detail

// The replacement methods run on the hooked object (the exchange left the platform's
// implementation under the replacement selector); the handlers, delegate answers and observers
// run on the manager instance.
QVX_DEFINE_CLASS(QVXInternalActionManager, "QVXInternalActionManager", platform::NSObject) {
  // The three groups and the thread entry share one runtime class, so their selectors must not
  // clash. That is why the hooks for the table, collection and tab bar versions of setDelegate:
  // each have their own replacement name.
  control_hooks::defineHandlers(builder);
  delegate_hooks::defineMethods(builder);
  navigation_hooks::defineMethods(builder);
  // Ignores both receiver and argument. The body does not return, so this selector may be sent
  // only on a thread reserved for it.
  builder.method("autoUserActionThread:",
                 [](QVXInternalActionManager&, const Id&) { runAutoUserActionThread(); });
}

namespace {

// The position is the link to ExcludedKind: the installer stores the result for name i in flag i.
// Reordering the names or the enum alone would exclude the wrong controls.
constexpr std::string_view kExcludedKindNames[kExcludedKindCount] = {
    "Button",     "ToolBar",      "SegmentedControl", "NavigationController", "TableView",
    "CollectionView", "TabBar",   "PageView",         "DatePicker",           "PickerView",
    "Slider",     "Stepper",      "Switch",           "RefreshControl",       "AlertView",
    "AlertAction", "ActionSheet", "Gesture"};

std::string lowercased(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters, because std::tolower is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One row of the hook table: exchanged unless its kind is excluded.
struct Hook {
  // A function and not a class pointer, so the runtime class is first asked for during
  // installation and not while static data is being set up.
  platform::Class* (*cls)();
  const char* selector;
  const char* replacement;
  // Empty means the row is exchanged whatever the app excluded.
  std::optional<ExcludedKind> unless;
};

// Each replacement has as many colons as its original, so the arguments line up after the
// exchange. The UIControl rows carry no kind because that base class serves buttons, sliders,
// switches and others alike, and one excluded kind must not silence the rest. Excluding "Button"
// also drops the UIAction row.
const Hook kHooks[] = {
    {&platform::UIControl::staticClass, "addTarget:action:forControlEvents:",
     "addTarget_QVX:action:forControlEvents:", std::nullopt},
    {&platform::UIControl::staticClass, "removeTarget:action:forControlEvents:",
     "removeTarget_QVX:action:forControlEvents:", std::nullopt},
    {&platform::UITableView::staticClass, "setDelegate:", "setTableViewDelegate_QVX:", kTableView},
    {&platform::UIPageViewController::staticClass, "setDataSource:",
     "setPageViewControllerDataSource_QVX:", kPageView},
    {&platform::UINavigationController::staticClass, "popToRootViewControllerAnimated:",
     "popToRootViewControllerAnimated_QVX:", kNavigationController},
    {&platform::UINavigationController::staticClass, "popToViewController:animated:",
     "popToViewController_QVX:animated:", kNavigationController},
    {&platform::UINavigationController::staticClass, "popViewControllerAnimated:",
     "popViewControllerAnimated_QVX:", kNavigationController},
    {&platform::UICollectionView::staticClass, "setDelegate:", "setCollectionViewDelegate_QVX:",
     kCollectionView},
    {&platform::UICollectionView::staticClass,
     "dequeueReusableCellWithReuseIdentifier:forIndexPath:",
     "dequeueReusableCellWithReuseIdentifier_QVX:forIndexPath:", kCollectionView},
    {&platform::UITabBar::staticClass, "setDelegate:", "setTabBarDelegate_QVX:", kTabBar},
    {&platform::UIAction::staticClass, "performWithSender:target:",
     "performWithSender_QVX:target:", kButton},
};

// Ends the self-timing of the installation on every path.
class InstallTiming {
 public:
  InstallTiming()
      : token_(qvx_startTiming<QVXInternalActionManager>(
            "QVXInternalActionManager-installExcludingControls:andUserClasses:")) {}
  ~InstallTiming() { qvx_endTiming<QVXInternalActionManager>(token_); }
  // Not copyable, since a second destructor would end the same timing token twice.
  InstallTiming(const InstallTiming&) = delete;
  InstallTiming& operator=(const InstallTiming&) = delete;

 private:
  std::string token_;
};

// The instance and its thread, made by the first installation.
std::shared_ptr<QVXInternalActionManager> instanceWithThread() {
  auto& s = state();
  std::lock_guard guard(s.installLock);
  // The instance doubles as the marker that the thread was made. Checking and setting it under
  // installLock keeps two concurrent installations from starting two threads.
  if (!s.targetInstance) {
    s.targetInstance = platform::create<QVXInternalActionManager>();
    // The thread's closure holds its own reference, so the instance outlives a later change of
    // targetInstance for as long as the thread needs it.
    const Id target = s.targetInstance;
    s.thread = platform::Thread::make(
        [target] { platform::msgSend(target, QVX_SEL("autoUserActionThread:"), Id()); });
    s.thread->setName(platform::format("QVX_AUA_THREAD_%@", std::string(kQVXAgentVersionString)));
    // The exit handling is registered before the start, so the thread does not run without it.
    registerAutoUserActionThreadExit();
    s.thread->start();
  }
  return s.targetInstance;
}

// The table selection observer, once per process.
void observeTableSelections(const std::shared_ptr<QVXInternalActionManager>& target) {
  auto& s = state();
  std::lock_guard guard(s.installLock);
  if (s.tableObserverRegistered) return;
  // Set under the lock together with the registration. A second registration would make the
  // notification center deliver each selection change twice.
  s.tableObserverRegistered = true;
  platform::addObserver(platform::NotificationCenter::defaultCenter(), target,
                        QVX_SEL("processTableNotification:"),
                        platform::UITableViewSelectionDidChangeNotification);
}

}  // namespace

std::shared_ptr<QVXInternalActionManager> QVXInternalActionManager::installExcludingControls(
    const std::vector<std::string>& controls, const std::vector<std::string>& userClasses) {
  // Declared first and so destroyed last, which makes the timing span the whole installation.
  InstallTiming timing;
  // The instance, the class names and the flags are all in place before the first exchange,
  // because a hook can fire on another thread as soon as it is swapped in.
  const auto target = instanceWithThread();
  installExcludedUserClasses(userClasses);
  auto& s = state();
  for (std::size_t kind = 0; kind < kExcludedKindCount; ++kind) {
    // Every flag is rewritten, so kinds excluded by an earlier call but not named now become
    // false. With controls {"tableview"} the flag at index 4 turns true, and the loop below skips
    // the table row along with its selection observer.
    s.excluded[kind].store(excludeControl(std::string(kExcludedKindNames[kind]), controls));
  }
  for (const Hook& hook : kHooks) {
    // Skipping leaves a method as it is; nothing here puts back one that an earlier installation
    // exchanged.
    if (hook.unless && isExcluded(*hook.unless)) continue;
    // The observer is tied to the one UITableView row, so it is registered only when table views
    // are not excluded.
    if (hook.unless == kTableView && hook.cls == &platform::UITableView::staticClass) {
      observeTableSelections(target);
    }
    // A failed exchange is logged and the loop goes on, so one unavailable method does not cost
    // the app the other hooks.
    if (!QVXSwapper::swapInstanceMethod(Sel::named(hook.selector), hook.cls(),
                                        Sel::named(hook.replacement), staticClass(), false,
                                        false)) {
      QVXLog(Warning, uiControl, "can't swap in '%@'.", hook.selector);
    }
  }
  return target;
}

void QVXInternalActionManager::installExcludedUserClasses(const std::vector<std::string>& classes) {
  auto list = std::make_shared<const std::vector<std::string>>(classes);
  auto& s = state();
  std::lock_guard guard(s.installLock);
  // Swapping leaves the old list in the local pointer, which is destroyed after the guard, so its
  // strings are not freed under the lock. Readers holding an earlier snapshot keep it unchanged,
  // because a list is replaced and not edited.
  s.excludedUserClasses.swap(list);
}

std::shared_ptr<const std::vector<std::string>> QVXInternalActionManager::excludedUserClasses() {
  auto& s = state();
  std::lock_guard guard(s.installLock);
  return s.excludedUserClasses;
}

// Compares whole names: "TABLEVIEW" matches "TableView", but "Table" does not. An empty list
// excludes nothing.
bool QVXInternalActionManager::excludeControl(const std::string& name,
                                              const std::vector<std::string>& list) {
  const std::string wanted = lowercased(name);
  return std::any_of(list.begin(), list.end(),
                     [&wanted](const std::string& entry) { return lowercased(entry) == wanted; });
}

std::shared_ptr<platform::Thread> QVXInternalActionManager::autoUserActionThread() {
  auto& s = state();
  std::lock_guard guard(s.installLock);
  return s.thread;
}

}  // namespace qvx
