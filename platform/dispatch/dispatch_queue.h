#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/dispatch/dispatch_time.h"

namespace platform {

class DispatchGroup;
class DispatchWorkItem;

// The key of a queue-specific value: the address of a (static) key object names the slot, T is
// the type of the value stored under it.
//   static const platform::DispatchSpecificKey<std::uint8_t> kQueueIdentity;
//   queue->setSpecific(kQueueIdentity, 1);
//   if (platform::DispatchQueue::getSpecific(kQueueIdentity)) { /* on that queue */ }
template <class T>
class DispatchSpecificKey {
 public:
  DispatchSpecificKey() = default;
  DispatchSpecificKey(const DispatchSpecificKey&) = delete;
  DispatchSpecificKey& operator=(const DispatchSpecificKey&) = delete;
};

// A value type with no content, for keys that only mark a queue.
struct DispatchSpecificMarker {};

enum class DispatchQueueAttributes { none, concurrent };
enum class DispatchAutoreleaseFrequency { inherit, workItem, never };

// A dispatch queue: serial (FIFO, one block at a time), concurrent (the global queues and queues
// made with DispatchQueueAttributes::concurrent) or the main queue.
//
// Queues are shared-owned; make them with make() and keep the shared_ptr. Queued blocks keep
// their queue alive until they have run; an idle queue is freed with its last reference.
//
// - async: serial queues run their blocks on worker threads of a small shared pool (threads are
//   started on demand, up to a fixed bound, and end after a few idle seconds). The main queue's
//   blocks run only on the main thread, when the main run loop is pumped
//   (platform/foundation/threads/run_loop.h; hooks in platform/dispatch/main_queue.h).
// - sync: runs the block on the CALLER's thread once the queue is free and every block queued
//   before it has run, holding the queue's exclusion meanwhile (on a concurrent queue it just runs
//   the block). Nested sync across different queues works. sync onto a serial queue the calling
//   thread is already on (directly or through nested syncs; the main thread is always on the main
//   queue) would deadlock: debug builds print a message and abort; release builds run the block
//   inline. sync onto the main queue from another thread hands the block to the main thread and
//   waits for it.
//   On a serial queue (a FIFO with an exclusion flag) sync takes the exclusion at once when the
//   queue is idle; otherwise a marker in the FIFO hands it over when the blocks before it have
//   run, so nested sync across queues costs no thread hop. A caller that finds the queue held
//   spins briefly before it parks, since most sections under a queue are short; a queue counts as
//   idle only with nothing waiting, which keeps FIFO order. A per-thread chain of the queues the
//   thread is running on answers getSpecific, isCurrent and the sync-onto-itself check.
// - Exceptions from an async block are caught and reported on stderr; from a sync block they
//   propagate to the caller (the exclusion is released).
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  enum class Kind { serial, concurrent, main };

  static std::shared_ptr<DispatchQueue> make(
      std::string label, DispatchQoS qos = DispatchQoS::unspecified,
      DispatchQueueAttributes attributes = DispatchQueueAttributes::none,
      DispatchAutoreleaseFrequency autoreleaseFrequency = DispatchAutoreleaseFrequency::inherit,
      std::shared_ptr<DispatchQueue> target = nullptr);

  // The main queue (never freed).
  static const std::shared_ptr<DispatchQueue>& main();
  // The concurrent global queue of a quality of service (never freed).
  static const std::shared_ptr<DispatchQueue>& global(DispatchQoS qos = DispatchQoS::default_);

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  DispatchQoS qos() const { return qos_; }
  DispatchQueueAttributes attributes() const { return attributes_; }
  DispatchAutoreleaseFrequency autoreleaseFrequency() const { return autoreleaseFrequency_; }
  // The target given at creation; only consulted by getSpecific() (a value not set on this queue
  // is looked up on its target).
  const std::shared_ptr<DispatchQueue>& target() const { return target_; }
  Kind kind() const { return kind_; }

  void async(std::function<void()> block);
  // Runs the item unless it has been cancelled by the time it comes up.
  void async(std::shared_ptr<DispatchWorkItem> item);
  // The group is entered now and left when the block has run.
  void async(const DispatchGroup& group, std::function<void()> block);

  // Queues the block when the platform clock reaches `deadline`.
  void asyncAfter(DispatchTime deadline, std::function<void()> block);
  void asyncAfter(DispatchTime deadline, std::shared_ptr<DispatchWorkItem> item);
  // `seconds` from now.
  void asyncAfter(double seconds, std::function<void()> block);

  // Runs `block` under the queue's exclusion (see above) and returns what it returns.
  template <class F>
  std::invoke_result_t<F&> sync(F&& block) {
    using R = std::invoke_result_t<F&>;
    using Fn = std::remove_reference_t<F>;
    if constexpr (std::is_void_v<R>) {
      syncRaw([](void* f) { (*static_cast<Fn*>(f))(); },
              const_cast<void*>(static_cast<const void*>(std::addressof(block))));
    } else {
      std::optional<R> result;
      auto call = [&] { result.emplace(block()); };
      syncRaw([](void* f) { (*static_cast<decltype(call)*>(f))(); }, &call);
      return std::move(*result);
    }
  }
  void sync(const std::shared_ptr<DispatchWorkItem>& item);

  // Queue-specific values. setSpecific stores a copy of `value` under `key` on this queue.
  template <class T>
  void setSpecific(const DispatchSpecificKey<T>& key, T value) {
    setSpecificRaw(&key, std::any(std::move(value)));
  }
  template <class T>
  void removeSpecific(const DispatchSpecificKey<T>& key) {
    setSpecificRaw(&key, std::any());
  }
  // The value stored under `key` on this queue (or its target).
  template <class T>
  std::optional<T> specific(const DispatchSpecificKey<T>& key) const {
    std::any value = specificRaw(&key);
    if (const T* typed = std::any_cast<T>(&value)) return *typed;
    return std::nullopt;
  }
  // The value stored under `key` on the queue the calling thread is running on (the innermost
  // one, inside nested syncs too), or nothing when not on a queue.
  template <class T>
  static std::optional<T> getSpecific(const DispatchSpecificKey<T>& key) {
    const DispatchQueue* queue = current();
    if (queue == nullptr) return std::nullopt;
    return queue->specific(key);
  }

  // The queue the calling thread is running on: the innermost queue of an async block or sync
  // call; the main queue on the main thread otherwise; null elsewhere.
  static const DispatchQueue* current();
  // Its label, or "" when none.
  static std::string currentQueueLabel();
  // Whether the calling thread is running on this queue, at any depth of nested syncs.
  bool isCurrent() const;

  // Implementation detail of sync(): `fn(context)` runs under the exclusion.
  void syncRaw(void (*fn)(void*), void* context);

  struct Private;  // the implementation's helpers (dispatch_queue.cpp)

 private:
  struct Item;
  struct SyncWaiter;

  DispatchQueue(std::string label, DispatchQoS qos, DispatchQueueAttributes attributes,
                DispatchAutoreleaseFrequency autoreleaseFrequency,
                std::shared_ptr<DispatchQueue> target, Kind kind);

  void enqueue(Item item);
  void drain();
  void releaseExclusion();
  bool tryTakeIdleExclusion();
  void setSpecificRaw(const void* key, std::any value);
  std::any specificRaw(const void* key) const;

  const std::string label_;
  const DispatchQoS qos_;
  const DispatchQueueAttributes attributes_;
  const DispatchAutoreleaseFrequency autoreleaseFrequency_;
  const std::shared_ptr<DispatchQueue> target_;
  const Kind kind_;

  std::mutex mutex_;
  std::deque<Item> items_;  // serial and main queues
  // Serial: a drain job or a sync caller holds the exclusion. Written under mutex_ only; read
  // without it by a sync caller that spins briefly before it parks.
  std::atomic<bool> busy_{false};

  mutable std::mutex specificsMutex_;
  std::unordered_map<const void*, std::any> specifics_;
};

}  // namespace platform
