/*
 * Runs three independent timers, each with a counter that start and cancel both raise. A start
 * hands its counter value to the callback, which passes it to the delegate; the delegate then uses
 * isCurrent to tell a valid expiry from an outdated one.
 */
#include "agent/ios-core/UserActions/user_action_timer.h"

#include <utility>

namespace qvx {
namespace {
// The enum value is the array index, so the enum's order must match the order in which the
// constructor fills slots_.
std::size_t slotOf(UserActionTimerKind kind) {
  return static_cast<std::size_t>(kind);
}
}  // namespace

std::shared_ptr<UserActionTimer> UserActionTimer::make(std::shared_ptr<Timing> decisionTimer,
                                                       std::shared_ptr<Timing> idleTimer,
                                                       std::shared_ptr<Timing> maxDurationTimer) {
  // The constructor is private, which rules out make_shared. Shared ownership is required because
  // start relies on weak_from_this.
  return std::shared_ptr<UserActionTimer>(new UserActionTimer(
      std::move(decisionTimer), std::move(idleTimer), std::move(maxDurationTimer)));
}

UserActionTimer::UserActionTimer(std::shared_ptr<Timing> decisionTimer,
                                 std::shared_ptr<Timing> idleTimer,
                                 std::shared_ptr<Timing> maxDurationTimer)
    : slots_{std::move(decisionTimer), std::move(idleTimer), std::move(maxDurationTimer)} {}

// Hands out a strong pointer, so the lock is already released when the delegate is called.
std::shared_ptr<UserActionTimerDelegate> UserActionTimer::delegate() const {
  std::lock_guard guard(lock_);
  return delegate_.lock();
}

void UserActionTimer::setDelegate(std::weak_ptr<UserActionTimerDelegate> delegate) {
  std::lock_guard guard(lock_);
  delegate_ = std::move(delegate);
}

void UserActionTimer::start(UserActionTimerKind kind, std::int64_t milliseconds) {
  const std::size_t slot = slotOf(kind);
  slots_[slot]->invalidate();
  // fetch_add returns the old value: with the counter at 4, this start becomes generation 5.
  const std::uint64_t generation = generations_[slot].fetch_add(1) + 1;
  std::weak_ptr<UserActionTimer> weakSelf = weak_from_this();
  // Converted to double before dividing, so 1500 milliseconds become 1.5 seconds.
  slots_[slot]->schedule(static_cast<double>(milliseconds) / 1000.0, false,
                         [weakSelf, kind, generation](Timing&) {
                           auto self = weakSelf.lock();
                           if (!self) return;
                           if (auto target = self->delegate()) {
                             target->timerDidExpire(kind, generation);
                           }
                         });
}

void UserActionTimer::cancel(UserActionTimerKind kind) {
  const std::size_t slot = slotOf(kind);
  // Outdates a callback already under way: if generation 5 was armed, the counter is now 6 and
  // isCurrent answers false for 5.
  generations_[slot].fetch_add(1);
  slots_[slot]->invalidate();
}

void UserActionTimer::cancelAll() {
  cancel(UserActionTimerKind::decision);
  cancel(UserActionTimerKind::idle);
  cancel(UserActionTimerKind::maxDuration);
}

bool UserActionTimer::isCurrent(UserActionTimerKind kind, std::uint64_t generation) const {
  return generations_[slotOf(kind)].load() == generation;
}

}  // namespace qvx
