#pragma once

namespace platform {
class UIViewController;
}

namespace qvx::replay {

// Whether `controller` is one of the system's own controllers that never stand for a screen of the
// app: its runtime class name equals "UIInputWindowController",
// "UICompatibilityInputViewController", "UISplitViewController",
// "UISystemInputAssistantViewController" or "UIPredictionViewController", or begins with
// "UIKeyboard", "UIApplication", "UIAlert" or "UISystem".
bool isSystemViewController(const platform::UIViewController& controller);

// Whether `controller` is the selected controller of the tab bar controller that is its parent.
bool isSelectedTabRoot(const platform::UIViewController& controller);

// Adds the replay's hook methods (`qv…` and their backups) to UIViewController,
// UINavigationController, UITabBarController and UIAlertController, and the runtime method
// `isSelectedTabRoot` to UIViewController. Called by addReplayHookMethods().
//
// Each hook resolves its fan-out at every post and names controllers by their metadata
// (makeViewControllerMetadata) after resolving them with topViewController:
// - viewDidAppear: / viewDidDisappear:: the replaced method first; then, unless the controller is
//   a system one, didAppear: (preceded by the tab bar's didSelect: when the controller is its
//   tab bar's selected root) or didDisappear: of the top controller, presented ones followed.
// - presentViewController:animated:completion:: present:animated: of the top presented controller
//   goes out before the presentation starts.
// - dismissViewControllerAnimated:completion:: dismissFrom:to:animated: names the controller
//   leaving first and the one revealed second, whichever side the dismiss was sent to; then the
//   replaced method.
// - viewWillTransitionToSize:withTransitionCoordinator:: the replaced method, then a completion on
//   the coordinator that posts viewDidTransition when the transition ends (no coordinator, no
//   post).
// - initWithCoder: of a navigation controller: push:animated: NO of its top controller; push and
//   the three pops post push:animated: / popFrom:to:animated: before the replaced method; a pop on
//   a stack of fewer than two, or to the controller already on top, posts nothing.
// - setSelectedViewController:: the replaced method, then didSelect: of the new top controller.
// - UIAlertController viewDidAppear: / viewDidDisappear:: the replaced method, then the shared
//   AlertViewLogic with the alert's view and action 0 (appeared) or 1 (disappeared).
// Results of the replaced methods are returned unchanged.
void addViewControllerHookMethods();

}  // namespace qvx::replay
