#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/ios-core/Dispatching/timing.h"

namespace qvx {

enum class UserActionTimerKind { decision, idle, maxDuration };

// Told when a timer fires, on the main thread. `generation` names the start that armed it: the
// receiver asks the timer manager whether that start is still the slot's current one, because a
// start or cancel made while the timer was already firing must win.
class UserActionTimerDelegate {
 public:
  virtual ~UserActionTimerDelegate() = default;
  virtual void timerDidExpire(UserActionTimerKind kind, std::uint64_t generation) = 0;
};

// The three one-shot timers of the user-action controller, one slot each: a start replaces the
// slot's running timer.
class UserActionTimerManaging {
 public:
  virtual ~UserActionTimerManaging() = default;
  virtual std::shared_ptr<UserActionTimerDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<UserActionTimerDelegate> delegate) = 0;
  virtual void startDecisionTimerAfter(std::int64_t milliseconds) = 0;
  virtual void cancelDecisionTimer() = 0;
  virtual void startIdleTimerAfter(std::int64_t milliseconds) = 0;
  virtual void cancelIdleTimer() = 0;
  virtual void startMaxDurationTimerAfter(std::int64_t milliseconds) = 0;
  virtual void cancelMaxDurationTimer() = 0;
  // Decision, idle, then max duration.
  virtual void cancelAll() = 0;
  // Whether `generation` is the last start of the slot and no cancel followed it.
  virtual bool isCurrent(UserActionTimerKind kind, std::uint64_t generation) const = 0;
};

// Timers on the main run loop in the common modes, started and cancelled from any thread (the
// controller's queue). A firing timer holds neither the manager nor the delegate.
class UserActionTimer final : public UserActionTimerManaging,
                              public std::enable_shared_from_this<UserActionTimer> {
 public:
  static std::shared_ptr<UserActionTimer> make(std::shared_ptr<Timing> decisionTimer,
                                               std::shared_ptr<Timing> idleTimer,
                                               std::shared_ptr<Timing> maxDurationTimer);

  std::shared_ptr<UserActionTimerDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<UserActionTimerDelegate> delegate) override;
  void startDecisionTimerAfter(std::int64_t milliseconds) override {
    start(UserActionTimerKind::decision, milliseconds);
  }
  void cancelDecisionTimer() override { cancel(UserActionTimerKind::decision); }
  void startIdleTimerAfter(std::int64_t milliseconds) override {
    start(UserActionTimerKind::idle, milliseconds);
  }
  void cancelIdleTimer() override { cancel(UserActionTimerKind::idle); }
  void startMaxDurationTimerAfter(std::int64_t milliseconds) override {
    start(UserActionTimerKind::maxDuration, milliseconds);
  }
  void cancelMaxDurationTimer() override { cancel(UserActionTimerKind::maxDuration); }
  void cancelAll() override;
  bool isCurrent(UserActionTimerKind kind, std::uint64_t generation) const override;

 private:
  UserActionTimer(std::shared_ptr<Timing> decisionTimer, std::shared_ptr<Timing> idleTimer,
                  std::shared_ptr<Timing> maxDurationTimer);
  void start(UserActionTimerKind kind, std::int64_t milliseconds);
  void cancel(UserActionTimerKind kind);

  std::array<std::shared_ptr<Timing>, 3> slots_;
  std::array<std::atomic<std::uint64_t>, 3> generations_{};
  mutable std::mutex lock_;
  std::weak_ptr<UserActionTimerDelegate> delegate_;
};

}  // namespace qvx
