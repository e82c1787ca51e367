/*
 * Reports navigation pops, performed UIActions and recognised gestures as automatic user actions,
 * then lets the real work go on. The pop and UIAction hooks name and create the user action first,
 * and after that send the _QVX selector to the same object. Gestures take another path: the
 * handler reads the targets recorded for the recogniser through the control hooks, creates one
 * user action for the whole gesture and forwards the gesture to the recorded targets itself.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_navigation_hooks.h"

#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "platform/uikit/uikit.h"

namespace qvx {

using namespace touch_detail;
using platform::Id;
using platform::Sel;
using Manager = QVXInternalActionManager;

// A null controller, a bar without a top item and an untitled item all lead to the neutral name,
// as does the name privacy setting. With privacy off, a top item titled "Details" gives "Touch on
// Details Back".
void QVXInternalActionManager::popNavigationTap(
    const std::shared_ptr<platform::UINavigationController>& nav) {
  // The hooks call this before the pop is carried out, so the top item is still that of the screen
  // being left.
  const auto top = nav ? nav->navigationBar()->topItem() : nullptr;
  const auto title = top ? top->title() : std::nullopt;
  const std::string name = title && !uiActionNamePrivacy()
                               ? platform::format("Touch on %@ Back", *title)
                               : std::string("Touch on navigation back");
  createNewAutoUserActionWithName(name, false, false);
}

namespace navigation_hooks {
namespace {

// The cast gives null for an object that is no navigation controller, which popNavigationTap
// accepts.
std::shared_ptr<platform::UINavigationController> navigationOf(platform::Object& self) {
  return std::dynamic_pointer_cast<platform::UINavigationController>(self.self());
}

void processGestureAction(const Id& recogniser) {
  const auto book = control_hooks::bookkeepingOf(recogniser.get());
  if (!book || !book->actionListArray) return;
  // Works on a copy of the list, because the actions sent below run app code that may change the
  // recogniser's targets.
  const auto items = *book->actionListArray;
  if (!items.empty()) {
    // The first entry alone names the user action, so a gesture with several targets makes at most
    // one. A first target "CartView" with the action "tapped:" gives "Initiate CartView-tapped:".
    // If that target is gone no user action is made, yet the loop below still serves the other
    // entries.
    if (const Id target = items.front()->target()) {
      const std::string name = platform::format("Initiate %@-%@", classNameOf(target),
                                                items.front()->action().name());
      if (Manager::createNewAutoUserActionWithName(name, false, false)) {
        const auto current = Manager::currentAutoUserAction();
        QVXLogAll(autoAction, "Created new auto user action %d for gesture %@",
               current ? current->tagId() : 0, name);
      }
    }
  }
  const auto app = platform::UIApplication::sharedApplication();
  for (const auto& item : items) {
    const Id target = item->target();
    const std::string action = item->action().name();
    if (!target) {
      QVXLogAll(uiControl, "processGestureAction => item.target:nil, bypassing calling action=%@",
             action);
      continue;
    }
    QVXLogAll(uiControl, "processGestureAction => invoking hooked target:<%p, %@> action=%@",
              target, classNameOf(target), action);
    // The colons give the number of arguments: "tapped" counts 1 and is sent without a sender,
    // "tapped:" counts 2 and gets the recogniser as its sender. A higher count matches neither
    // branch.
    const auto parts = std::count(action.begin(), action.end(), ':') + 1;
    if (parts == 1) {
      app->sendAction(item->action(), target, nullptr, nullptr);
    } else if (parts == 2) {
      app->sendAction(item->action(), target, recogniser, nullptr);
    }
  }
}

}  // namespace

void defineMethods(platform::ClassBuilder<QVXInternalActionManager>& builder) {
  using namespace platform;
  builder.method("popToRootViewControllerAnimated_QVX:",
                 [](UINavigationController& self, bool animated) {
                   Manager::popNavigationTap(navigationOf(self));
                   // Once the methods are exchanged, the _QVX selector holds the original code, so
                   // this call reaches UIKit and not this block again. The same holds for the
                   // other replacements below.
                   return msgSend<NSArray>(&self, QVX_SEL("popToRootViewControllerAnimated_QVX:"),
                                           animated);
                 });
  builder.method("popToViewController_QVX:animated:",
                 [](UINavigationController& self, const std::shared_ptr<UIViewController>& vc,
                    bool animated) {
                   Manager::popNavigationTap(navigationOf(self));
                   return msgSend<NSArray>(&self, QVX_SEL("popToViewController_QVX:animated:"), vc,
                                           animated);
                 });
  builder.method("popViewControllerAnimated_QVX:",
                 [](UINavigationController& self, bool animated) {
                   Manager::popNavigationTap(navigationOf(self));
                   return msgSend<std::shared_ptr<UIViewController>>(
                       &self, QVX_SEL("popViewControllerAnimated_QVX:"), animated);
                 });
  builder.method("performWithSender_QVX:target:",
                 [](UIAction& self, const Id& sender, const Id& target) {
                   std::string title;
                   std::string type;
                   Manager::getTitle(&title, &type, sender);
                   // The user action is created before the original code runs, so it precedes
                   // whatever the handler does.
                   if (Manager::createNewAutoUserActionWithName(title, false, true)) {
                     const auto current = Manager::currentAutoUserAction();
                     QVXLogAll(autoAction, "Created new auto user action %d for %@ %@",
                            current ? current->tagId() : 0, type, title);
                   }
                   msgSend(&self, QVX_SEL("performWithSender_QVX:target:"), sender, target);
                 });
  builder.method("processGestureAction:", [](QVXInternalActionManager&, const Id& recogniser) {
    processGestureAction(recogniser);
  });
}

}  // namespace navigation_hooks
}  // namespace qvx
