/*
 * Rotates a window and runs the blocks registered to go along with the change. rotateInterface
 * updates the scene and the window's frame, hands a new coordinator to the root controller and
 * queues completeTransition on the main queue. Blocks registered before that runs are called then,
 * animations first and completions after. The two block lists are guarded by one lock.
 */
#include "platform/uikit/ui_transition.h"

#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_window.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

QVX_DEFINE_CLASS(UIViewControllerTransitionCoordinator, "_UIViewControllerTransitionCoordinator",
                 NSObject) {
  builder.image(kUIKitImagePath);
  builder.method("animateAlongsideTransition:completion:",
                 [](UIViewControllerTransitionCoordinator& self, std::function<void()> animation,
                    std::function<void()> completion) {
                   std::lock_guard guard(self.lock_);
                   if (animation) self.animations_.push_back(std::move(animation));
                   if (completion) self.completions_.push_back(std::move(completion));
                   return true;
                 });
}

std::shared_ptr<UIViewControllerTransitionCoordinator> UIViewControllerTransitionCoordinator::make() {
  return create<UIViewControllerTransitionCoordinator>();
}

void UIViewControllerTransitionCoordinator::completeTransition() {
  std::vector<std::function<void()>> animations;
  std::vector<std::function<void()>> completions;
  {
    // The lists are emptied under the lock and the blocks run after its release, so a block may
    // register more without deadlock; those wait for another completeTransition call.
    std::lock_guard guard(lock_);
    animations.swap(animations_);
    completions.swap(completions_);
  }
  for (const auto& animation : animations) animation();
  for (const auto& completion : completions) completion();
}

std::size_t UIViewControllerTransitionCoordinator::pendingCompletionCount() const {
  std::lock_guard guard(lock_);
  return completions_.size();
}

std::shared_ptr<UIViewControllerTransitionCoordinator> rotateInterface(
    const std::shared_ptr<UIWindow>& window, long orientation) {
  auto coordinator = UIViewControllerTransitionCoordinator::make();
  if (!window) return coordinator;
  if (const auto scene = window->windowScene()) scene->setInterfaceOrientation(orientation);
  CGRect frame = window->frame();
  const bool portrait = orientation == 1 || orientation == 2;
  const bool landscape = orientation == 3 || orientation == 4;
  // The sides are swapped only when they disagree with the orientation: 390 by 844 becomes 844 by
  // 390 for orientation 3, and going on to 4 leaves it as it is.
  if ((portrait && frame.size.width > frame.size.height) ||
      (landscape && frame.size.height > frame.size.width)) {
    std::swap(frame.size.width, frame.size.height);
    window->setFrame(frame);
  }
  if (const auto root = window->rootViewController()) {
    root->viewWillTransitionToSize(frame.size, coordinator);
  }
  // Queued instead of called at once, so a caller on the main queue can still add blocks to the
  // returned coordinator; the capture keeps it alive until then.
  DispatchQueue::main()->async([coordinator] { coordinator->completeTransition(); });
  return coordinator;
}

}  // namespace platform
