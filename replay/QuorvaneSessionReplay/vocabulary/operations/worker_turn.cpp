/*
 * Hands out the turn by ticket, first come first served, and remembers per thread which turn is
 * held, so that a nested Holding neither waits for itself nor gives the turn up early.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/operations/worker_turn.h"

namespace qvx::replay {

namespace {

// The turn the current thread holds, if any.
thread_local WorkerTurn* heldTurn = nullptr;

}  // namespace

WorkerTurn::Holding::Holding(WorkerTurn* turn) {
  if (turn == nullptr || turn == heldTurn) return;
  turn->take();
  taken_ = turn;
  outer_ = heldTurn;
  heldTurn = turn;
}

WorkerTurn::Holding::~Holding() {
  if (taken_ == nullptr) return;
  heldTurn = outer_;
  taken_->give();
}

WorkerTurn::Yield::Yield() : given_(heldTurn) {
  if (given_ == nullptr) return;
  heldTurn = nullptr;
  given_->give();
}

WorkerTurn::Yield::~Yield() {
  if (given_ == nullptr) return;
  given_->take();
  heldTurn = given_;
}

void WorkerTurn::take() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  served_.wait(lock, [&] { return serving_ == ticket; });
}

void WorkerTurn::give() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Wakes all waiters because only the one whose ticket equals serving_ can go on; waking a single
  // one could pick another.
  served_.notify_all();
}

}  // namespace qvx::replay
