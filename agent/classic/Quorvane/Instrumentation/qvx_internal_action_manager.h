#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/date.h"
#include "platform/runtime/runtime.h"

namespace platform {
class NSIndexPath;
class Thread;
class UICollectionView;
class UILabel;
class UINavigationController;
class UITableView;
class UITableViewCell;
class UIView;
}  // namespace platform

namespace qvx {

// The keeper of automatic user actions: at most one is current; a current one that still waits
// for web requests (or, when replaced, for a lifecycle action) when it is replaced or expires is
// pending until its last request ends or the auto-user-action thread gives up on it.
//
// Its operations are class methods over state made on first use and never destroyed. The one
// instance (`getTargetInstance`) is a runtime object: it holds the replacement methods of the UI
// hooks ("<selector>_QVX" forms, whose receiver is the hooked object), the table selection
// observer and the thread's loop.
//
// Locks: `integrateActionLock` before `actionLock`, never the reverse; both recursive. The app's
// creation callback runs outside `actionLock`.
class QVXInternalActionManager : public platform::NSObject {
  QVX_OBJECT(QVXInternalActionManager)

 public:
  using Ptr = QVXAction::Ptr;
  using Text = std::optional<std::string>;
  // The app's callback, called with each new automatic user action; it may rename or cancel it.
  using CreationCallback = std::function<void(const Ptr&)>;

  // ---- Installation ----
  // Starts the thread (first time only), stores the excluded control classes and kinds, and
  // installs the UI hooks, each once per process. Answers the manager instance.
  static std::shared_ptr<QVXInternalActionManager> installExcludingControls(
      const std::vector<std::string>& controls, const std::vector<std::string>& userClasses);
  // Replaces the excluded control class names as a whole.
  static void installExcludedUserClasses(const std::vector<std::string>& classes);
  // A snapshot of the excluded control class names.
  static std::shared_ptr<const std::vector<std::string>> excludedUserClasses();
  // Whether the kind name is in the list, letter case ignored.
  static bool excludeControl(const std::string& name, const std::vector<std::string>& list);

  // "yyyy-MM-dd HH:mm:ss.SSS" in the device's time zone.
  static std::string formatDateIncludeMS(const platform::Date& date);

  // ---- Automatic user actions ----
  // Makes a new current action (the process's first is "Loading <app name>" from the session's
  // start); false when the action layer refuses or the app's callback cancels it.
  static bool createNewAutoUserActionWithName(const Text& name, bool forLifecycle,
                                              bool delayTimeout);
  // The current action; expires it (and answers none) once its time is up.
  static Ptr checkCurrentAutoUserActionExists();
  // A named child left at once under the current action, or a new current action of that name.
  static Ptr integrateActionWithName(const Text& name);
  static void setAutoUserActionCreationCallback(CreationCallback callback);
  // Takes the current action away: pending while requests are open, else closed.
  static void removeAutoUserAction();
  // Ends the current action's delayed time-out; it then expires a time-out after now.
  static void resetDelayedTimeout();
  // A lifecycle action under the current action (or under a new "Loading <controller>" one).
  static Ptr enterLifecycleActionWithControllerName(const Text& controllerName);

  // ---- Web requests ----
  // The tag of the current action, the request counted in it; tag 0 when there is none.
  static QVXTagInfo getInternalActionTagIdForRequestId(uint32_t requestId);
  static QVXTagInfo executeGetInternalActionTagIdForRequestId(uint32_t requestId);
  // A class named "RCTTouchHandler" exists.
  static bool isReactNativeApp();
  static std::string getWrappingActionNameForUrl(const platform::URL& url, bool showFullUrl);
  static bool setWebRequestStartTime(const platform::Date& startTime, uint32_t requestId);
  // The request's end reaches the action it was counted in; a pending action whose last request
  // ends is left.
  static void setWebRequestEndTime(const platform::Date& endTime, int64_t requestId,
                                   int64_t parentTagId);

  // ---- The thread ----
  // One tick: expires the current action when its time is up.
  static void autoUserActionTick();
  // One sweep: closes pending actions (and drops wrapper actions) older than the maximum duration.
  static void autoUserActionSweep();
  // The thread, once the first installation started it.
  static std::shared_ptr<platform::Thread> autoUserActionThread();

  // ---- Controls: kinds, exclusion and names ----
  // Whether the app excluded the control (by class name or by kind); a nil control is not.
  static bool isTypeExcludedForControl(const platform::Id& control);
  // 0 (not hooked), 1 button, 2 segmented control, 3 page control.
  static int32_t kindOfTypeForControl(const platform::Id& control, uint64_t controlEvents);
  // "{ UIControlEventTouchDown, UIControlEventTouchUpInside } " ("{ " for no known bit).
  static std::string controlEventsToString(uint64_t controlEvents);
  // The name of the automatic user action a touch on the sender starts, and a type for the log.
  static void getTitle(std::string* title, std::string* type, const platform::Id& sender);

  // ---- Cells ----
  // The labels below a view, front-most first, then those of its containers (to depth 3).
  static std::vector<std::shared_ptr<platform::UILabel>> labelsInView(
      const std::shared_ptr<platform::UIView>& view, int32_t depth);
  // The text of the cell's best-scored label; none without labels.
  static Text inferedTitleForCell(const std::shared_ptr<platform::UITableViewCell>& cell);
  // The name of a table cell's action: empty without cell, none when no action is wanted.
  static Text titleForTableCellAction(const std::shared_ptr<platform::UITableView>& tableView,
                                      const std::shared_ptr<platform::NSIndexPath>& indexPath);
  static void checkTableViewTap(const std::shared_ptr<platform::UITableView>& tableView,
                                const std::shared_ptr<platform::NSIndexPath>& indexPath);
  static void checkCollectionViewTap(
      const std::shared_ptr<platform::UICollectionView>& collectionView,
      const std::shared_ptr<platform::NSIndexPath>& indexPath);

  // ---- Delegates ----
  // Hooks the delegate's class for table selections (true when this call recorded it).
  static bool tableViewDelegate_swizzleDidSelectRowAtIndexPath(const platform::Id& delegate);
  static void collectionViewDelegate_swizzleDidSelectItemAtIndexPath(const platform::Id& delegate);
  // Hooks the delegate's own forwardInvocation: (true when this call recorded the class).
  static bool delegate_swizzleForwardInvocation(const platform::Id& delegate);

  // ---- Navigation ----
  // Opens "Touch on <title> Back" (or "Touch on navigation back") for the screen being left.
  static void popNavigationTap(const std::shared_ptr<platform::UINavigationController>& nav);

  // The current automatic user action as it stands (no expiry check).
  static Ptr currentAutoUserAction();

  // ---- Accessors ----
  static const void* getAssociatedObjectKey();
  static const void* getAssociatedObjectLockKey();
  static const void* getDequeueCellTsKey();
  static std::shared_ptr<QVXInternalActionManager> getTargetInstance();
  static void setTargetInstance(std::shared_ptr<QVXInternalActionManager> instance);
  // The pending actions, in order (for the hooks' logs and tests).
  static std::vector<Ptr> pendingAutoUserActions();

 protected:
  QVXInternalActionManager() = default;
};

// The control kinds the app excluded, as set by the last installation (false before the first).
class QVXExcludedControlAccess {
 public:
  static bool getExcludeGeneralButton();
  static bool getExcludeToolBarButton();
  static bool getExcludeSegmentedButton();
  static bool getExcludeNavigationController();
  static bool getExcludeTableView();
  static bool getExcludeCollectionView();
  static bool getExcludeTabBar();
  static bool getExcludePageView();
  static bool getExcludeDatePicker();
  static bool getExcludePickerView();
  static bool getExcludeSlider();
  static bool getExcludeStepper();
  static bool getExcludeSwitch();
  static bool getExcludeRefreshControl();
  static bool getExcludeAlertView();
  static bool getExcludeAlertAction();
  static bool getExcludeActionSheet();
  static bool getExcludeGesture();
};

}  // namespace qvx
