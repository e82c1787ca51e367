#pragma once

#include <memory>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

class EventCache;

class EventCacheDelegate {
 public:
  virtual ~EventCacheDelegate() = default;
  // The hold time of `event` ended; the cache no longer holds it.
  virtual void cacheExpired(EventCache& cache, std::shared_ptr<BeaconEventBuildable> event) = 0;
};

// Holds one event for a while.
class EventCache {
 public:
  virtual ~EventCache() = default;
  virtual bool shouldCache(const BeaconEventBuildable& event) = 0;
  // Holds the event (replacing a held one) and starts the hold timer.
  virtual void cache(std::shared_ptr<BeaconEventBuildable> event) = 0;
  virtual std::shared_ptr<BeaconEventBuildable> cachedEvent() = 0;
  // Drops the held event and stops the timer.
  virtual void reset() = 0;
  // The held event, which the caller now owns: the cache drops it and stops the timer in the same
  // step, so the expiry and a caller never both take one event.
  virtual std::shared_ptr<BeaconEventBuildable> take() = 0;

  virtual std::shared_ptr<EventCacheDelegate> delegate() const = 0;
  virtual void setDelegate(const std::shared_ptr<EventCacheDelegate>& delegate) = 0;
};

}  // namespace qvx
