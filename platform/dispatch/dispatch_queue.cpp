/*
 * Runs blocks on serial, concurrent and main queues. A serial queue keeps a FIFO list and a busy
 * flag that stands for the exclusion: one holder at a time, either a drain job on the worker pool
 * or a thread inside sync, which passes it on directly while work is waiting. Concurrent queues
 * keep no list and give each async block to the pool, while main-queue blocks wait until
 * drainMainQueue() is called. A per-thread list of frames records which queues a thread is running
 * on, which is how a sync that would wait for itself is found.
 */
#include "platform/dispatch/dispatch_queue.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_work_item.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/spin_wait.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/kernel/fork_generation.h"

namespace platform {

// Either a block to run or, with waiter set and the block empty, a marker holding a sync caller's
// place in the FIFO order.
struct DispatchQueue::Item {
  std::function<void()> block;
  SyncWaiter* waiter = nullptr;  // a sync caller waiting for the exclusion
};

// Lives on the stack of the thread blocked in syncRaw(). granted is guarded by the queue's mutex_,
// and the grant is signalled with that mutex held, so the waiter cannot return and destroy cv
// before notify_one() is done.
struct DispatchQueue::SyncWaiter {
  std::condition_variable cv;
  bool granted = false;
};

namespace {

// The queues the calling thread is running on, innermost first (a list through the stack).
struct Frame {
  const DispatchQueue* queue;
  Frame* outer;
};
thread_local Frame* tInnermost = nullptr;

// Pushes a frame for the current scope and pops it at the end. Not copyable, because tInnermost
// points into the object itself.
class FrameScope {
 public:
  explicit FrameScope(const DispatchQueue* queue) : frame_{queue, tInnermost} {
    tInnermost = &frame_;
  }
  ~FrameScope() { tInnermost = frame_.outer; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame frame_;
};

struct MainWakeup {
  std::mutex mutex;
  // Shared so that a caller can keep the hook alive while another thread replaces it.
  std::shared_ptr<const std::function<void()>> wakeup;
};

MainWakeup& mainWakeup() {
  static MainWakeup* w = new MainWakeup;  // never freed
  return *w;
}

void wakeMain() {
  std::shared_ptr<const std::function<void()>> wakeup;
  {
    MainWakeup& w = mainWakeup();
    std::lock_guard<std::mutex> guard(w.mutex);
    wakeup = w.wakeup;
  }
  // Called with the mutex released, so the hook may itself replace the wakeup without deadlocking.
  if (wakeup && *wakeup) (*wakeup)();
}

// sync onto a queue the thread already holds: a deadlock on the platform, a programming error
// here. Debug builds stop with a message; release builds run the block inline.
void reportSyncOnCurrentQueue([[maybe_unused]] const std::string& label) {
#ifndef NDEBUG
  std::fprintf(stderr,
               "dispatch: programming error: sync onto queue \"%s\" from code already running on "
               "that queue would deadlock\n",
               label.c_str());
  std::fflush(stderr);
  std::abort();
#endif
}

}  // namespace

struct DispatchQueue::Private {
  static std::shared_ptr<DispatchQueue> makeQueue(std::string label, DispatchQoS qos,
                                                  DispatchQueueAttributes attributes, Kind kind) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(
        std::move(label), qos, attributes, DispatchAutoreleaseFrequency::inherit, nullptr, kind));
  }

  static std::size_t drainMain() {
    DispatchQueue& queue = *DispatchQueue::main();
    std::size_t pending = 0;
    {
      std::lock_guard<std::mutex> guard(queue.mutex_);
      // Only blocks already queued at the start are run, so a block that queues itself again
      // cannot keep this loop going. With 3 pending and the first adding one more, 3 run and the
      // new one waits for the next drain.
      pending = queue.items_.size();
    }
    FrameScope scope(&queue);
    std::size_t ran = 0;
    while (ran < pending) {
      Item item;
      {
        std::lock_guard<std::mutex> guard(queue.mutex_);
        // A block may drain the main queue itself and use up items counted above. With 3 pending,
        // if the first block drains the other 2, this call stops here and returns 1.
        if (queue.items_.empty()) break;
        item = std::move(queue.items_.front());
        queue.items_.pop_front();
      }
      runReportingExceptions(item.block, "a main-queue block");
      ++ran;
    }
    return ran;
  }

  static bool mainHasWork() {
    DispatchQueue& queue = *DispatchQueue::main();
    std::lock_guard<std::mutex> guard(queue.mutex_);
    return !queue.items_.empty();
  }
};

DispatchQueue::DispatchQueue(std::string label, DispatchQoS qos, DispatchQueueAttributes attributes,
                             DispatchAutoreleaseFrequency autoreleaseFrequency,
                             std::shared_ptr<DispatchQueue> target, Kind kind)
    : label_(std::move(label)),
      qos_(qos),
      attributes_(attributes),
      autoreleaseFrequency_(autoreleaseFrequency),
      target_(std::move(target)),
      kind_(kind) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::make(
    std::string label, DispatchQoS qos, DispatchQueueAttributes attributes,
    DispatchAutoreleaseFrequency autoreleaseFrequency, std::shared_ptr<DispatchQueue> target) {
  const Kind kind =
      attributes == DispatchQueueAttributes::concurrent ? Kind::concurrent : Kind::serial;
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(
      std::move(label), qos, attributes, autoreleaseFrequency, std::move(target), kind));
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
  // The pointer is leaked on purpose of lifetime: the queue and the returned reference stay valid
  // through static destruction.
  static const auto* queue = new std::shared_ptr<DispatchQueue>(Private::makeQueue(
      "main", DispatchQoS::userInteractive, DispatchQueueAttributes::none, Kind::main));
  return *queue;
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::global(DispatchQoS qos) {
  static const auto* queues = [] {
    auto* list = new std::array<std::shared_ptr<DispatchQueue>, 6>;
    // The order matters: the switch below picks queues by their index in this table, and a value
    // matching no case gets index 3, the default queue.
    const std::array<std::pair<DispatchQoS, const char*>, 6> classes{{
        {DispatchQoS::unspecified, "global.unspecified"},
        {DispatchQoS::background, "global.background"},
        {DispatchQoS::utility, "global.utility"},
        {DispatchQoS::default_, "global.default"},
        {DispatchQoS::userInitiated, "global.userInitiated"},
        {DispatchQoS::userInteractive, "global.userInteractive"},
    }};
    for (std::size_t i = 0; i < classes.size(); ++i) {
      (*list)[i] = Private::makeQueue(classes[i].second, classes[i].first,
                                      DispatchQueueAttributes::concurrent, Kind::concurrent);
    }
    return list;
  }();
  switch (qos) {
    case DispatchQoS::unspecified:
      return (*queues)[0];
    case DispatchQoS::background:
      return (*queues)[1];
    case DispatchQoS::utility:
      return (*queues)[2];
    case DispatchQoS::userInitiated:
      return (*queues)[4];
    case DispatchQoS::userInteractive:
      return (*queues)[5];
    case DispatchQoS::default_:
      break;
  }
  return (*queues)[3];
}

void DispatchQueue::async(std::function<void()> block) {
  if (kind_ == Kind::concurrent) {
    // Each block is its own pool job, so blocks of a concurrent queue may overlap. The captured
    // self keeps the queue alive until the block has run.
    submitToWorkerPool([self = shared_from_this(), block = std::move(block)] {
      FrameScope scope(self.get());
      runReportingExceptions(block, "an async block");
    });
    return;
  }
  enqueue(Item{std::move(block), nullptr});
}

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) {
  async([item = std::move(item)] { item->perform(); });
}

void DispatchQueue::async(const DispatchGroup& group, std::function<void()> block) {
  DispatchGroup held = group;
  // Entered before the block is submitted, so the group cannot reach zero between this call and
  // the block's run. The copy shares the caller's group state.
  held.enter();
  async([held, block = std::move(block)]() mutable {
    runReportingExceptions(block, "an async block");
    held.leave();
  });
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::function<void()> block) {
  // The block joins the queue only when the timer fires, so it runs behind work queued before that
  // moment, not just behind work queued before this call. The timer action holds the queue alive
  // until then.
  scheduleDispatchAction(deadline.uptimeNanoseconds,
                         [self = shared_from_this(), block = std::move(block)]() mutable {
                           self->async(std::move(block));
                         });
}

void DispatchQueue::asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item) {
  asyncAfter(deadline, [item = std::move(item)] { item->perform(); });
}

void DispatchQueue::asyncAfter(double seconds, std::function<void()> block) {
  asyncAfter(DispatchTime::now() + seconds, std::move(block));
}

void DispatchQueue::sync(const std::shared_ptr<DispatchWorkItem>& item) {
  sync([&item] { item->perform(); });
}

void DispatchQueue::enqueue(Item item) {
  if (kind_ == Kind::main) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      items_.push_back(std::move(item));
    }
    wakeMain();
    return;
  }
  bool start = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    items_.push_back(std::move(item));
    // Whoever turns busy_ on must start the drain. If it is already on, the current holder will
    // reach the new item, so a burst of async calls on an idle queue need not start a drain for
    // each block.
    if (!busy_.load(std::memory_order_relaxed)) {
      busy_.store(true, std::memory_order_relaxed);
      start = true;
    }
  }
  if (start) submitToWorkerPool([self = shared_from_this()] { self->drain(); });
}

// Must be entered with busy_ already set on its behalf. Runs items in order until the list is
// empty or a sync caller's marker comes up.
void DispatchQueue::drain() {
  FrameScope scope(this);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (items_.empty()) {
      // Cleared under the same lock as the empty test. An enqueue therefore either adds its item
      // before the test or finds the queue idle and starts a new drain; no item is left stranded.
      busy_.store(false, std::memory_order_relaxed);
      return;
    }
    Item item = std::move(items_.front());
    items_.pop_front();
    // busy_ stays set across the handover, so no other thread can slip in. This job ends here, and
    // the sync caller restarts draining through releaseExclusion() if items remain.
    if (item.waiter != nullptr) {
      // A sync caller is next: the exclusion passes to it.
      item.waiter->granted = true;
      item.waiter->cv.notify_one();
      return;
    }
    // The block runs unlocked so that it can queue more work on this same queue.
    lock.unlock();
    runReportingExceptions(item.block, "an async block");
    item.block = nullptr;  // free captures outside the lock
    lock.lock();
  }
}

// Ends a sync caller's hold in one of three ways: an empty list makes the queue idle, a marker in
// front passes the exclusion to that caller, and a block in front starts a drain on the pool with
// busy_ still set. The sync thread thus never runs other callers' async blocks.
void DispatchQueue::releaseExclusion() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (items_.empty()) {
      busy_.store(false, std::memory_order_relaxed);
      return;
    }
    if (SyncWaiter* waiter = items_.front().waiter) {
      items_.pop_front();
      waiter->granted = true;
      waiter->cv.notify_one();
      return;
    }
  }
  submitToWorkerPool([self = shared_from_this()] { self->drain(); });
}

bool DispatchQueue::tryTakeIdleExclusion() {
  // The sections run under a queue's exclusion are mostly short; while the queue is held, a brief
  // spin is far cheaper than parking and being woken. A queue is idle only with no work waiting
  // (the holder hands the exclusion to queued work directly), so taking it here keeps FIFO order.
  constexpr int kSpins = 128;
  for (int i = 0;; ++i) {
    // The unlocked read is only a hint that avoids contending for the mutex. The second test under
    // the lock decides, and the lock also makes the previous holder's writes visible, which is why
    // relaxed order is enough.
    if (!busy_.load(std::memory_order_relaxed)) {
      std::lock_guard<std::mutex> guard(mutex_);
      if (!busy_.load(std::memory_order_relaxed)) {
        busy_.store(true, std::memory_order_relaxed);
        return true;
      }
    }
    // Tested after the flag, so a full wait reads it 129 times with 128 spin steps between.
    if (i == kSpins) return false;
    spinWaitStep(i, kSpins);
  }
}

// Returns only once fn has finished, so context may live on the caller's stack. Concurrent queues
// run fn at once on the calling thread.
void DispatchQueue::syncRaw(void (*fn)(void*), void* context) {
  if (kind_ == Kind::concurrent) {
    FrameScope scope(this);
    fn(context);
    return;
  }
  // Must come before any waiting: a thread already on this queue would wait for itself. Outer
  // frames count too, so sync from A to B and back to A is caught.
  if (isCurrent()) {
    reportSyncOnCurrentQueue(label_);
    FrameScope scope(this);
    fn(context);
    return;
  }
  if (kind_ == Kind::main) {
    // The main queue's blocks run on the main thread: hand the block over and wait.
    struct HandOff {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
      std::exception_ptr error;
    } handOff;
    enqueue(Item{[&handOff, fn, context] {
                   try {
                     fn(context);
                   } catch (...) {
                     // Carried back and rethrown on the calling thread, so sync throws there just
                     // as if fn had run in place.
                     handOff.error = std::current_exception();
                   }
                   std::lock_guard<std::mutex> guard(handOff.mutex);
                   handOff.done = true;
                   handOff.cv.notify_one();
                 },
                 nullptr});
    std::unique_lock<std::mutex> lock(handOff.mutex);
    handOff.cv.wait(lock, [&handOff] { return handOff.done; });
    if (handOff.error) std::rethrow_exception(handOff.error);
    return;
  }
  if (!tryTakeIdleExclusion()) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!busy_.load(std::memory_order_relaxed)) {
      busy_.store(true, std::memory_order_relaxed);  // became idle meanwhile
    } else {
      // Queued behind the work already there, FIFO: the exclusion is handed over when this
      // marker is reached.
      SyncWaiter waiter;
      // With a list of block A, this marker and block B, the drain runs A, grants this caller and
      // stops. The caller runs fn, and its release finds B and submits a new drain.
      items_.push_back(Item{nullptr, &waiter});
      // Waiting releases mutex_, so the holder can go on. Once granted, busy_ is already set for
      // this caller.
      waiter.cv.wait(lock, [&waiter] { return waiter.granted; });
    }
  }
  // A destructor, so the exclusion is released even when fn throws. Declared before the frame
  // scope and therefore destroyed after it: the thread stops counting as on this queue before
  // another holder takes over.
  struct Release {
    DispatchQueue* queue;
    ~Release() { queue->releaseExclusion(); }
  } release{this};
  FrameScope scope(this);
  fn(context);
}

const DispatchQueue* DispatchQueue::current() {
  if (tInnermost != nullptr) return tInnermost->queue;
  // Outside any block, the main thread still counts as being on the main queue; other threads get
  // null.
  return isMainThreadId() ? main().get() : nullptr;
}

std::string DispatchQueue::currentQueueLabel() {
  const DispatchQueue* queue = current();
  return queue != nullptr ? queue->label() : std::string();
}

bool DispatchQueue::isCurrent() const {
  for (const Frame* frame = tInnermost; frame != nullptr; frame = frame->outer) {
    if (frame->queue == this) return true;
  }
  return kind_ == Kind::main && isMainThreadId();
}

// An empty value removes the key. The replaced value's destructor runs after the guard is gone, so
// it may use this queue's specifics again.
void DispatchQueue::setSpecificRaw(const void* key, std::any value) {
  std::any previous;  // freed outside the lock
  std::lock_guard<std::mutex> guard(specificsMutex_);
  if (value.has_value()) {
    std::any& slot = specifics_[key];
    previous = std::move(slot);
    slot = std::move(value);
  } else if (auto it = specifics_.find(key); it != specifics_.end()) {
    previous = std::move(it->second);
    specifics_.erase(it);
  }
}

std::any DispatchQueue::specificRaw(const void* key) const {
  {
    std::lock_guard<std::mutex> guard(specificsMutex_);
    if (auto it = specifics_.find(key); it != specifics_.end()) return it->second;
  }
  // A key not set here is looked up along the chain of targets. This queue's lock is released
  // first, so no two of these mutexes are held together.
  return target_ ? target_->specificRaw(key) : std::any();
}

std::size_t drainMainQueue() {
  return DispatchQueue::Private::drainMain();
}

bool mainQueueHasWork() {
  return DispatchQueue::Private::mainHasWork();
}

void setMainQueueWakeup(std::function<void()> wakeup) {
  MainWakeup& w = mainWakeup();
  std::lock_guard<std::mutex> guard(w.mutex);
  // An empty function clears the hook. A thread that copied the old one may still call it after
  // this returns.
  w.wakeup = wakeup ? std::make_shared<const std::function<void()>>(std::move(wakeup)) : nullptr;
}

bool isMainThreadId() {
  // Cached per thread; a fork makes the cache stale (the child's one thread is its initial
  // thread), so it is recomputed after one.
  thread_local std::uint32_t cachedGeneration = 0;
  thread_local bool cachedIsMain = false;
  const std::uint32_t generation = forkGeneration();
  if (generation != cachedGeneration) {
    cachedGeneration = generation;
    // On Linux the initial thread's id equals the process id, and no other thread's does.
    cachedIsMain = gettid() == getpid();
  }
  return cachedIsMain;
}

}  // namespace platform
