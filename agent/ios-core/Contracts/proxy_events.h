#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace qvx {

// Registration side of a fan-out.
template <class Listener>
class ListenerManager {
 public:
  virtual ~ListenerManager() = default;
  virtual void addListener(const std::shared_ptr<Listener>& listener) = 0;
  virtual void removeListener(const std::shared_ptr<Listener>& listener) = 0;
};

// A fan-out over one listener interface. Listeners are held weakly: one that has been freed drops
// out by itself. Changes are delivered to a snapshot of the listeners, taken under the lock and
// called outside it, so a listener may add or remove listeners while it is being called.
template <class Listener>
class ProxyEvents : public ListenerManager<Listener> {
 public:
  void addListener(const std::shared_ptr<Listener>& listener) override {
    if (!listener) return;
    std::lock_guard guard(lock_);
    pruneLocked();
    const bool present = std::any_of(weakObjectListeners_.begin(), weakObjectListeners_.end(),
                                     [&](const auto& weak) { return weak.lock() == listener; });
    if (!present) weakObjectListeners_.push_back(listener);
  }

  // Adds the listener ahead of every other (or moves it there).
  void addFirstListener(const std::shared_ptr<Listener>& listener) {
    if (!listener) return;
    std::lock_guard guard(lock_);
    std::erase_if(weakObjectListeners_, [&](const auto& weak) {
      auto strong = weak.lock();
      return !strong || strong == listener;
    });
    weakObjectListeners_.insert(weakObjectListeners_.begin(), listener);
  }

  void removeListener(const std::shared_ptr<Listener>& listener) override {
    std::lock_guard guard(lock_);
    std::erase_if(weakObjectListeners_, [&](const auto& weak) {
      auto strong = weak.lock();
      return !strong || strong == listener;
    });
  }

  // The live listeners, in the order in which they were added.
  std::vector<std::shared_ptr<Listener>> allListeners() const {
    std::vector<std::shared_ptr<Listener>> result;
    std::lock_guard guard(lock_);
    result.reserve(weakObjectListeners_.size());
    for (const auto& weak : weakObjectListeners_) {
      if (auto strong = weak.lock()) result.push_back(std::move(strong));
    }
    return result;
  }

 private:
  void pruneLocked() {
    std::erase_if(weakObjectListeners_, [](const auto& weak) { return weak.expired(); });
  }

  mutable std::mutex lock_;
  std::vector<std::weak_ptr<Listener>> weakObjectListeners_;
};

}  // namespace qvx
