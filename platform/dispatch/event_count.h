#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// A counter that threads sleep on until it moves: a waiter reads `current()`, looks at its own
// state, and if it has to wait calls `waitWhile()` with what it read; a waker changes the state
// first and then calls `advance()`, which wakes every sleeper in one call. A change made between
// the waiter's read and its sleep is not missed, since the counter has moved by then.
//
// Unlike a condition variable, nothing has to be locked to wait or to wake, so that woken threads
// go on at once rather than one after another through a shared mutex; and `advance()` makes no
// system call while no one sleeps. The deadline is on the steady clock (time of the machine, not
// the platform's clock).
class EventCount {
 public:
  std::uint32_t current() const { return count_.load(std::memory_order_seq_cst); }

  // Sleeps while the counter still reads `seen`, until `deadline` when given. Returns false when
  // the deadline passed; true otherwise, which may also be a spurious return (look again).
  bool waitWhile(std::uint32_t seen,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Moves the counter and wakes every sleeper.
  void advance();

 private:
  std::atomic<std::uint32_t> count_{0};
  std::atomic<std::uint32_t> sleepers_{0};
};

}  // namespace platform
