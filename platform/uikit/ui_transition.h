#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/runtime.h"

namespace platform {

class UIWindow;

// The coordinator of a size transition, handed to viewWillTransitionToSize:withTransitionCoordinator:.
// A controller adds what runs alongside the transition and after it; the transition's driver ends
// it with completeTransition().
class UIViewControllerTransitionCoordinator : public NSObject {
  QVX_OBJECT(UIViewControllerTransitionCoordinator)
 public:
  static std::shared_ptr<UIViewControllerTransitionCoordinator> make();

  // Runtime method animateAlongsideTransition:completion:: keeps both blocks (an empty function
  // means none) until the transition ends; answers true.
  bool animateAlongsideTransition(std::function<void()> animation,
                                  std::function<void()> completion) {
    return send<bool>(QVX_SEL("animateAlongsideTransition:completion:"), std::move(animation),
                      std::move(completion));
  }

  // Ends the transition: runs the kept animations, then the kept completions, each once, in the
  // order they were added. Later calls run only what was added since.
  void completeTransition();
  // How many completions wait for the end of the transition.
  std::size_t pendingCompletionCount() const;

 protected:
  UIViewControllerTransitionCoordinator() = default;

 private:
  mutable std::mutex lock_;
  std::vector<std::function<void()>> animations_;
  std::vector<std::function<void()>> completions_;
};

// Turns the interface of `window` as the system does when the device rotates to `orientation`
// (a UIInterfaceOrientation raw value, 0 to 4): the window's scene takes the orientation, the
// window's width and height are swapped when the new orientation's side (portrait 1 and 2,
// landscape 3 and 4) does not match the window's shape, and the root view controller receives
// viewWillTransitionToSize:withTransitionCoordinator: with the new size and a new coordinator.
// The transition ends, and the coordinator's completions run, on the next turn of the main queue.
// Returns the coordinator.
std::shared_ptr<UIViewControllerTransitionCoordinator> rotateInterface(
    const std::shared_ptr<UIWindow>& window, long orientation);

}  // namespace platform
