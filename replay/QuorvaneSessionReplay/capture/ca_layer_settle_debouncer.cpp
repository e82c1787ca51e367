/*
 * Holds back captures until layer layout has calmed down. Each wait becomes a Waiter with a start
 * time and a last-change time; the layout relay and running transitions push the last-change time
 * forward, and a repeating tick on the main queue compares both times with the waiter's window.
 * The waiter list drives everything else: while it is empty no relay is registered and no further
 * tick is scheduled. Waits leave the list either through a tick, which runs their completion, or
 * through abortAll.
 */
#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"

#include <array>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_window.h"

namespace qvx::replay {

namespace settle_impl {

double nowMs() { return mediaTimeMs(); }

// A controller's transition coordinator reports an animated transition.
bool hasAnimatedTransition(const platform::UIViewController& controller) {
  // Each selector is probed before it is sent, and a missing selector or coordinator gives false,
  // so such a controller counts as idle.
  const platform::Sel coordinatorSel = QVX_SEL("transitionCoordinator");
  if (!controller.respondsToSelector(coordinatorSel)) return false;
  const platform::Id coordinator = controller.send<platform::Id>(coordinatorSel);
  const platform::Sel animated = QVX_SEL("isAnimated");
  return coordinator && coordinator->respondsToSelector(animated) &&
         coordinator->send<bool>(animated);
}

}  // namespace settle_impl

SettleWindow CALayerSettleDebouncer::settleWindow(std::string_view eventName) {
  static constexpr std::array<std::pair<std::string_view, SettleWindow>, 7> kSettleTable = {{
      {"keyboardShow", {64, 250, 1000}},
      {"keyboardHide", {64, 250, 1000}},
      {"deviceRotation", {64, 100, 1000}},
      {"inputFieldEditing", {64, 0, 250}},
      {"switchToggle", {64, 0, 250}},
      {"scroll", {64, 0, 250}},
      {"webViewLoad", {64, 100, 500}},
  }};
  // For example "scroll" gives {64, 0, 250}: with no layout after the start it settles at the
  // first tick from 64 ms on, and under constant layout at the first tick from 250 ms on.
  for (const auto& [name, window] : kSettleTable) {
    if (name == eventName) return window;
  }
  return SettleWindow{64, 100, 500};
}

bool CALayerSettleDebouncer::isViewControllerTransitionActive() {
  std::vector<std::shared_ptr<platform::UIViewController>> stack;
  for (const auto& scene : platform::UIApplication::sharedApplication()->connectedScenes()) {
    const auto windowScene = std::dynamic_pointer_cast<platform::UIWindowScene>(scene);
    if (!windowScene) continue;
    for (const auto& window : windowScene->windows()) {
      if (window && !window->isHidden() && window->rootViewController()) {
        stack.push_back(window->rootViewController());
      }
    }
  }
  // Counts visits, not distinct controllers, as no record of visited ones is kept. The limit is
  // tested after the pop, so a tree of exactly that many is still searched in full and only one
  // more gives true.
  int examined = 0;
  while (!stack.empty()) {
    const auto controller = stack.back();
    stack.pop_back();
    if (examined == ReplayLimits::kTransitionSearchControllerCount) return true;
    ++examined;
    if (settle_impl::hasAnimatedTransition(*controller)) return true;
    for (const auto& child : controller->childViewControllers()) {
      if (child) stack.push_back(child);
    }
    if (auto presented = controller->presentedViewController()) stack.push_back(presented);
  }
  return false;
}

CALayerSettleDebouncer::~CALayerSettleDebouncer() {
  if (relayToken_) removeLayoutRelay(*relayToken_);
}

void CALayerSettleDebouncer::waitForSettle(SettleWindow window, std::function<void()> completion,
                                           std::function<void()> onAborted) {
  // Taken before the hop to the main queue, so a wait that sits there for 100 ms has already used
  // 100 ms of its minMs and capMs.
  const double now = settle_impl::nowMs();
  if (!platform::Thread::isMainThread()) {
    platform::DispatchQueue::main()->async(
        [weak = weak_from_this(), window, completion = std::move(completion),
         onAborted = std::move(onAborted), now]() mutable {
          if (auto self = weak.lock()) {
            self->addWaiter(window, std::move(completion), std::move(onAborted), now);
          }
        });
    return;
  }
  addWaiter(window, std::move(completion), std::move(onAborted), now);
}

void CALayerSettleDebouncer::addWaiter(SettleWindow window, std::function<void()> completion,
                                       std::function<void()> onAborted, double now) {
  // The start time doubles as the first change time, so even a wait that sees no layout at all
  // lasts quietMs, unless capMs comes first.
  waiters_.push_back(std::make_shared<Waiter>(
      Waiter{window, std::move(completion), std::move(onAborted), now, now, false}));
  updateRelayRegistration();
  scheduleTick();
}

void CALayerSettleDebouncer::updateRelayRegistration() {
  if (waiters_.empty()) {
    if (relayToken_) {
      removeLayoutRelay(*relayToken_);
      relayToken_.reset();
    }
    return;
  }
  if (relayToken_) return;
  relayToken_ = addLayoutRelay([weak = weak_from_this()] {
    const auto self = weak.lock();
    // Layout that the completions themselves cause is ignored; otherwise one capture would prolong
    // the waits still open.
    if (!self || self->isRunningCompletions_) return;
    const double now = settle_impl::nowMs();
    for (const auto& waiter : self->waiters_) {
      if (!waiter->isFinished) waiter->lastChangeTime = now;
    }
  });
}

void CALayerSettleDebouncer::scheduleTick() {
  if (tickScheduled_ || waiters_.empty()) return;
  tickScheduled_ = true;
  constexpr double kTickSeconds = ReplayLimits::kLayerSettleTickMs / 1000.0;
  platform::DispatchQueue::main()->asyncAfter(kTickSeconds, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) {
      // Cleared before tick() runs, because the scheduleTick() at its end would otherwise return
      // early and the remaining waiters would never be checked again.
      self->tickScheduled_ = false;
      self->tick();
    }
  });
}

void CALayerSettleDebouncer::tick() {
  const double now = settle_impl::nowMs();
  // A transition moves only the last-change time. The start time stays, so capMs still ends the
  // wait however long the transition runs.
  if (!isRunningCompletions_ && !waiters_.empty() && isTransitionActive_ && isTransitionActive_()) {
    for (const auto& waiter : waiters_) waiter->lastChangeTime = now;
  }
  std::vector<std::shared_ptr<Waiter>> finished;
  std::vector<std::shared_ptr<Waiter>> waiting;
  for (const auto& waiter : waiters_) {
    const auto& w = waiter->window;
    // With {64, 100, 500} and the last layout 80 ms after the start, the wait settles at the first
    // tick from 144 ms on; with layout that never stops, from 500 ms on.
    const bool settled = (now - waiter->startTime >= w.minMs &&
                          now - waiter->lastChangeTime >= w.quietMs) ||
                         now - waiter->startTime >= w.capMs;
    if (settled) {
      waiter->isFinished = true;
      finished.push_back(waiter);
    } else {
      waiting.push_back(waiter);
    }
  }
  // The list and the relay are brought up to date before any completion runs, since a completion
  // may call waitForSettle and add to waiters_; the loop below walks the local list, which such a
  // call can't touch.
  waiters_ = std::move(waiting);
  updateRelayRegistration();
  if (!finished.empty()) {
    isRunningCompletions_ = true;
    for (const auto& waiter : finished) {
      if (waiter->completion) waiter->completion();
    }
    isRunningCompletions_ = false;
  }
  scheduleTick();
}

void CALayerSettleDebouncer::abortAll() {
  if (!platform::Thread::isMainThread() || waiters_.empty()) return;
  // Taken out of the member first, so a wait begun from an onAborted lands in the emptied list and
  // isn't abandoned with the others.
  auto former = std::move(waiters_);
  waiters_.clear();
  for (const auto& waiter : former) waiter->isFinished = true;
  updateRelayRegistration();
  for (const auto& waiter : former) {
    if (waiter->onAborted) waiter->onAborted();
  }
}

void CALayerSettleDebouncer::lifecycleEventWithAction(LifecycleAction action) {
  if (action != LifecycleAction::toForeground) abortAll();
}

}  // namespace qvx::replay
