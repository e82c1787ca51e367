/*
 * Turns SwiftUI view appearances, disappearances and taps into calls on the agent's view,
 * lifecycle and user action code. An appearance starts the view, may open a touch action, reports
 * will-appear at once and leaves did-appear and the closing of the action to a later main queue
 * block. A disappearance undoes the view context first and then tells the lifecycle code. Both do
 * nothing when lifecycle monitoring is off. A shared stack of view names links the two:
 * appearances push, disappearances remove, and the name below the top is started again.
 */
#include "agent/classic/Quorvane/Startup/quorvane_swiftui.h"

#include <algorithm>
#include <mutex>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_lifecycle.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/runtime/associated_objects.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"
#include "platform/uikit/ui_control.h"

namespace qvx {
namespace {

// The view-name stack. Used on the main thread; the lock keeps stray callers safe.
struct ViewStack {
  std::mutex mutex;
  // Oldest first; the back is the view whose context is current. A name may occur more than once.
  std::vector<std::string> names;
};

ViewStack& viewStack() {
  // Allocated once and never destroyed, so late callers during process exit still find a valid
  // mutex.
  static ViewStack& stack = *new ViewStack;
  return stack;
}

bool lifecycleMonitoring() {
  return QVXCore::getPropertyManager()->shouldInstrumentLifecycleMonitoring();
}

}  // namespace

void QuorvaneSwiftUI::swiftUIViewWillAppear(const platform::ValueDict& values,
                                            const std::string& viewName, const platform::Id& view,
                                            const platform::Id& lifecycleKey, bool createAction) {
  if (!lifecycleMonitoring()) return;
  Quorvane::startSwiftUIViewWithName(viewName);
  QVXCore::userActionInterface()->didTriggerNavigation();
  // Comes before the lifecycle object is fetched, because the check for a known key inside should
  // see the state before this appearance.
  auto touch =
      createActionIfNeededForSwiftUIView(view, viewName, lifecycleKey, createAction, values);
  auto instrument = QVXAutoInstrument::shared();
  platform::Id lifedata = instrument ? instrument->getLifecycleObject(lifecycleKey) : nullptr;
  auto lifecycle = QVXLifecycle::shared();
  if (lifecycle) lifecycle->viewWillAppearForController(view, viewName, lifedata);
  // Queued, so did-appear runs after this call has returned. The captured copies keep the objects
  // alive until then, and the action is left last so that it is still open while did-appear is
  // handled.
  platform::DispatchQueue::main()->async([lifecycle, view, viewName, lifedata, touch] {
    if (lifecycle) lifecycle->viewDidAppearForController(view, viewName, lifedata);
    if (touch) touch->leaveActionIncludingAutoUserActions(true);
  });
  // Only the automatic view context reads the stack: without it nothing would ever pop it.
  if (QVXCore::getPropertyManager()->shouldAutoInstrumentViewContext()) {
    std::lock_guard lock(viewStack().mutex);
    viewStack().names.push_back(viewName);
  }
}

void QuorvaneSwiftUI::swiftUIViewDidDisappear(const platform::Id& view,
                                              const std::string& viewName,
                                              const platform::Id& lifecycleKey) {
  if (!lifecycleMonitoring()) return;
  stopViewContextFor(viewName);
  auto instrument = QVXAutoInstrument::shared();
  platform::Id lifedata = instrument ? instrument->getLifecycleObject(lifecycleKey) : nullptr;
  if (auto lifecycle = QVXLifecycle::shared()) {
    lifecycle->viewDidDisappearForController(view, lifedata);
  }
}

// With A, B on the stack, B's disappearance stops the current view and starts A again. If A goes
// first, it is only removed and B stays current. An unknown name or an empty stack changes
// nothing.
void QuorvaneSwiftUI::stopViewContextFor(const std::string& viewName) {
  if (!QVXCore::getPropertyManager()->shouldAutoInstrumentViewContext()) return;
  std::optional<std::string> restart;
  bool stop = false;
  {
    std::lock_guard lock(viewStack().mutex);
    auto& names = viewStack().names;
    if (!names.empty() && names.back() == viewName) {
      stop = true;
      names.pop_back();
      if (!names.empty()) restart = names.back();
    } else {
      // Removes each occurrence, so a covered view that has gone is not started again later.
      names.erase(std::remove(names.begin(), names.end(), viewName), names.end());
    }
  }
  // Called after the lock is released, so the mutex is not held while other agent code runs.
  if (stop) Quorvane::stopView();
  if (restart) Quorvane::startSwiftUIViewWithName(*restart);
}

std::shared_ptr<QVXAction> QuorvaneSwiftUI::createActionIfNeededForSwiftUIView(
    const platform::Id&, const std::string&, const platform::Id& lifecycleKey, bool createAction,
    const platform::ValueDict& values) {
  if (!createAction) return nullptr;
  auto instrument = QVXAutoInstrument::shared();
  // Without an instrument the view counts as new, which skips the navigation check.
  const bool isNew = !(instrument && instrument->hasLifecycleObject(lifecycleKey));
  if (!isNew) {
    auto open = QVXInternalActionManager::checkCurrentAutoUserActionExists();
    auto record = open ? open->measurement() : nullptr;
    // A known view reached by going back is already covered by the open automatic action, so a
    // second one is not made. The text may stand anywhere in the name.
    if (record && record->name().find("navigation back") != std::string::npos) {
      return nullptr;
    }
  }
  return touchActionWith(values);
}

std::shared_ptr<QVXAction> QuorvaneSwiftUI::touchActionWith(const platform::ValueDict& values,
                                                            bool) {
  std::string label;
  if (auto found = values.find("label"); found != values.end()) {
    // A label that is not a string falls back to its description. "Save" gives "Touch on Save"; a
    // missing label leaves just the prefix.
    label = found->second.asString().value_or(found->second.description());
  }
  auto action = QVXAction::enterActionWithName("Touch on " + label);
  report(values, action);
  return action;
}

void QuorvaneSwiftUI::report(const platform::ValueDict& values,
                             const std::shared_ptr<QVXAction>& action) {
  if (!action) return;
  for (const auto& [key, value] : values) {
    // The label is reported too, along with the other values.
    action->reportValueWithName(key, value.asString().value_or(value.description()));
  }
}

void QuorvaneSwiftUI::handleTapWith(const platform::ValueDict& values) {
  QVXLog(All, action, "Forwarding tap event to core agent");
  QVXCore::getUserInteractionManager()->swiftUIViewTappedObjc(values);
}

int32_t QuorvaneSwiftUI::leaveActionIncludingAutoUserActionsWith(
    const std::shared_ptr<QVXAction>& action) {
  // With no action the answer is 1, the public class's code for not executed.
  return action ? action->leaveActionIncludingAutoUserActions(true) : 1;
}

std::vector<std::string> QuorvaneSwiftUI::viewContextStack() {
  std::lock_guard lock(viewStack().mutex);
  // The copy is made while the lock is held, so the caller can read it freely.
  return viewStack().names;
}

}  // namespace qvx
