/*
 * Keeps one value per type name and lets concurrent requests for a type share a single factory
 * call. A request fetches the type's serial queue under semaphore_, then on that queue looks in
 * instances_ and, on a miss, runs the factory and stores the result. instancesQueue_ guards the
 * instance table and dispatchQueue_ the queue table. Replacing a stored value raises a count that
 * tells holders of cached instances to ask again.
 */
#include "agent/ios-core/Contracts/service_registry.h"

namespace qvx {

namespace {

std::shared_ptr<platform::DispatchQueue> makeSerialQueue(std::string label) {
  return platform::DispatchQueue::make(std::move(label), platform::DispatchQoS::unspecified,
                                       platform::DispatchQueueAttributes::none,
                                       platform::DispatchAutoreleaseFrequency::inherit, nullptr);
}

}  // namespace

ScopeContainer::ScopeContainer()
    : semaphore_(makeSerialQueue("semaphore")),
      dispatchQueue_(makeSerialQueue("dispatch_queue")),
      instancesQueue_(makeSerialQueue("instances_queue")) {}

std::any ScopeContainer::getOrRegister(const std::string& typeName,
                                       const std::type_info& storedType,
                                       const std::function<std::any()>& createInstanceHandler,
                                       std::uint64_t* epoch) {
  // Held until the get-or-create step below has ended; while it is held, every other request for
  // the type finds this same queue and waits on it.
  const std::shared_ptr<platform::DispatchQueue> typeQueue =
      semaphore_->sync([&] { return getOrCreateDispatchQueue(typeName); });

  return typeQueue->sync([&]() -> std::any {
    std::any existing = instancesQueue_->sync([&]() -> std::any {
      auto found = instances_.find(typeName);
      // A value of another type counts as a miss, and so does an empty std::any, whose type is
      // void; the new instance then replaces it.
      if (found == instances_.end() || found->second.type() != storedType) return {};
      // Read in the same step as the instance, so no replacement can fall between the two.
      if (epoch != nullptr) *epoch = registrations_.load(std::memory_order_relaxed);
      return found->second;
    });
    if (existing.has_value()) return existing;

    std::any created = createInstanceHandler();
    const std::uint64_t stored = registerInstance(typeName, created);
    if (epoch != nullptr) *epoch = stored;
    return created;
  });
}

std::uint64_t ScopeContainer::registerInstance(const std::string& typeName, std::any instance) {
  return instancesQueue_->sync([&] {
    // try_emplace leaves its argument unmoved when the name is taken, so instance is still whole
    // for the assignment below. The first store under a name leaves the count at 0, a second makes
    // it 1.
    auto [slot, added] = instances_.try_emplace(typeName, std::move(instance));
    if (added) return registrations_.load(std::memory_order_relaxed);
    // A replacement: shortcuts taken before it may hand out the replaced value.
    slot->second = std::move(instance);
    return registrations_.fetch_add(1, std::memory_order_acq_rel) + 1;
  });
}

void ScopeContainer::retain(std::shared_ptr<const void> entry) {
  std::lock_guard guard(retainedLock_);
  retained_.push_back(std::move(entry));
}

bool ScopeContainer::hasLiveDispatchQueue(const std::string& typeName) {
  return semaphore_->sync([&] { return getStoredDispatchQueue(typeName) != nullptr; });
}

std::shared_ptr<platform::DispatchQueue> ScopeContainer::getOrCreateDispatchQueue(
    const std::string& typeName) {
  // Look-up and store run as one step under semaphore_; otherwise two requests could each make a
  // queue for the same type and both run its factory.
  if (auto stored = getStoredDispatchQueue(typeName)) return stored;
  auto queue = makeSerialQueue(typeName);
  storeDispatchQueue(queue);
  return queue;
}

std::shared_ptr<platform::DispatchQueue> ScopeContainer::getStoredDispatchQueue(
    const std::string& typeName) {
  return dispatchQueue_->sync([&]() -> std::shared_ptr<platform::DispatchQueue> {
    auto found = dispatchQueues_.find(typeName);
    if (found == dispatchQueues_.end()) return nullptr;
    // An expired entry locks to null and counts as absent; it stays in the table until a new queue
    // overwrites it.
    return found->second.lock();
  });
}

void ScopeContainer::storeDispatchQueue(const std::shared_ptr<platform::DispatchQueue>& queue) {
  dispatchQueue_->sync([&] { dispatchQueues_[queue->label()] = queue; });
}

}  // namespace qvx
