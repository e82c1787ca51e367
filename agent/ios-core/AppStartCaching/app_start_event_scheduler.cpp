/*
 * Decides whether an app start goes out at once or waits to be merged. Native events and
 * cross-platform fields both pass through queue_, which guards the first-event flag; a held event
 * leaves the cache either through take(), to be merged and sent as a HybridEvent, or through
 * cacheExpired(), to be sent as it is.
 */
#include "agent/ios-core/AppStartCaching/app_start_event_scheduler.h"

#include <utility>

#include "agent/ios-core/AppStartCaching/app_start_event_merger.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/Events/hybrid_event.h"

namespace qvx {

std::shared_ptr<AppStartEventScheduler> AppStartEventScheduler::make(
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<DispatchingProtocol> queue,
    std::shared_ptr<EventCache> cache) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<AppStartEventScheduler> scheduler(new AppStartEventScheduler(
      std::move(communicationManager), std::move(logger), std::move(queue), std::move(cache)));
  // Needs the finished shared_ptr, which the constructor could not supply.
  scheduler->cache_->setDelegate(scheduler);
  return scheduler;
}

AppStartEventScheduler::AppStartEventScheduler(
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<DispatchingProtocol> queue,
    std::shared_ptr<EventCache> cache)
    : communicationManager_(std::move(communicationManager)),
      logger_(std::move(logger)),
      queue_(std::move(queue)),
      cache_(std::move(cache)) {}

void AppStartEventScheduler::scheduleNativeEvent(std::shared_ptr<BeaconEventBuildable> event) {
  std::weak_ptr<AppStartEventScheduler> weak = weak_from_this();
  // The block captures by reference and moves the event out, so it has to finish before sync
  // returns.
  queue_->sync([&] {
    auto self = weak.lock();
    if (!self) return;
    // The flag is set only when an event is really held: one that shouldCache() refuses is sent
    // and leaves the next native start eligible. Once set it stays set, so later native starts go
    // straight out.
    if (!sentFirstStartupEvent_ && cache_->shouldCache(*event)) {
      sentFirstStartupEvent_ = true;
      cache_->cache(std::move(event));
      return;
    }
    communicationManager_->schedule(std::move(event));
  });
}

void AppStartEventScheduler::scheduleCrossPlatformEvent(const platform::ValueDict& fields,
                                                        const std::vector<std::string>& keys) {
  std::weak_ptr<AppStartEventScheduler> weak = weak_from_this();
  queue_->sync([&] {
    auto self = weak.lock();
    if (!self) return;
    const auto held = cache_->take();
    if (held == nullptr) return;  // nothing held: the cross-platform start is dropped
    auto merged = AppStartEventMerger::merge(held->attributes(), fields, keys, logger_);
    communicationManager_->schedule(makeEvent<HybridEvent>(std::move(merged)));
  });
}

void AppStartEventScheduler::cacheExpired(EventCache&,
                                          std::shared_ptr<BeaconEventBuildable> event) {
  // Runs without queue_, as it touches neither the flag nor the cache.
  communicationManager_->schedule(std::move(event));
}

}  // namespace qvx
