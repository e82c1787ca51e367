#include "platform/time/clock_condition.h"

#include <unordered_set>
#include <vector>

#include "platform/time/clock.h"

namespace platform {

// The list entry of one ClockCondition. `guard` orders a waker against the condition's
// destruction: the waker locks the bound mutex only while holding `guard` and seeing `alive`.
struct ClockCondition::Node {
  explicit Node(std::mutex& m) : mutex(&m) {}
  std::mutex* mutex;
  std::condition_variable cv;
  std::mutex guard;
  bool alive = true;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_set<std::shared_ptr<ClockCondition::Node>> nodes;
};

Registry& registry() {
  static Registry* r = new Registry;  // never freed
  return *r;
}

}  // namespace

ClockCondition::ClockCondition(std::mutex& mutex) : node_(std::make_shared<Node>(mutex)) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  r.nodes.insert(node_);
}

ClockCondition::~ClockCondition() {
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.nodes.erase(node_);
  }
  std::lock_guard<std::mutex> guard(node_->guard);
  node_->alive = false;
}

void ClockCondition::notifyOne() {
  node_->cv.notify_one();
}
void ClockCondition::notifyAll() {
  node_->cv.notify_all();
}

void ClockCondition::wait(std::unique_lock<std::mutex>& lock) {
  node_->cv.wait(lock);
}

bool ClockCondition::waitUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadline) {
  const std::shared_ptr<Clock> clock = currentClock();
  const std::uint64_t now = clock->machTime();
  if (now >= deadline) return false;
  if (clock->isManual()) {
    node_->cv.wait(lock);
  } else {
    const std::uint64_t remaining = deadline - now;
    // Cap a single wait: a real wait of years is pointless and overflows time_point arithmetic.
    const std::uint64_t capped = remaining < 3600'000'000'000ull ? remaining : 3600'000'000'000ull;
    node_->cv.wait_for(lock, std::chrono::nanoseconds(capped));
  }
  return currentClock()->machTime() < deadline;
}

void ClockCondition::waitReal(std::unique_lock<std::mutex>& lock,
                              std::chrono::steady_clock::time_point limit) {
  node_->cv.wait_until(lock, limit);
}

void wakeAllClockWaiters() {
  std::vector<std::shared_ptr<ClockCondition::Node>> nodes;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    nodes.assign(r.nodes.begin(), r.nodes.end());
  }
  for (const auto& node : nodes) {
    std::lock_guard<std::mutex> guard(node->guard);
    if (!node->alive) continue;
    // Taking the bound mutex means a waiter that looked at the old time is now inside its wait.
    { std::lock_guard<std::mutex> bound(*node->mutex); }
    node->cv.notify_all();
  }
}

}  // namespace platform
