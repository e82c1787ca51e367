/*
 * Holds back one app-start event for a later merge and passes it on when nobody collects it in
 * time. A caller asks shouldCache and then calls cache, which starts the timer; the event leaves
 * through take, called from outside or by expire. lock_ guards event_ and delegate_, and is
 * released before the timer or the delegate is called.
 */
#include "agent/ios-core/AppStartCaching/app_start_event_cache.h"

#include <utility>

namespace qvx {

std::shared_ptr<AppStartEventCache> AppStartEventCache::make(
    std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager,
    std::shared_ptr<Timing> timer) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<AppStartEventCache>(
      new AppStartEventCache(std::move(propertyManager), std::move(timer)));
}

AppStartEventCache::AppStartEventCache(
    std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager,
    std::shared_ptr<Timing> timer)
    : propertyManager_(std::move(propertyManager)), timer_(std::move(timer)) {}

bool AppStartEventCache::shouldCache(const BeaconEventBuildable& event) {
  const platform::ValueDict attributes = event.attributes();
  const auto hasAppStart = attributes.find("characteristics.has_app_start");
  if (hasAppStart == attributes.end() || hasAppStart->second.asBool() != true) return false;
  if (!propertyManager_->shouldCacheAppStartEvent()) return false;
  std::lock_guard guard(lock_);
  return event_ == nullptr;
}

void AppStartEventCache::cache(std::shared_ptr<BeaconEventBuildable> event) {
  {
    std::lock_guard guard(lock_);
    event_ = std::move(event);
  }
  // A replaced event's timer is cancelled, so the new one gets the full ten seconds.
  timer_->invalidate();
  // Weak, because the cache owns the timer and a strong pointer would tie them in a cycle.
  std::weak_ptr<AppStartEventCache> weak = weak_from_this();
  timer_->schedule(kTimeout, false, [weak](Timing&) {
    if (auto self = weak.lock()) self->expire();
  });
}

std::shared_ptr<BeaconEventBuildable> AppStartEventCache::cachedEvent() {
  std::lock_guard guard(lock_);
  return event_;
}

void AppStartEventCache::reset() {
  take();
}

std::shared_ptr<BeaconEventBuildable> AppStartEventCache::take() {
  std::shared_ptr<BeaconEventBuildable> event;
  {
    std::lock_guard guard(lock_);
    // Moved out under the lock, so a merge and an expiry cannot both get the event.
    event = std::move(event_);
    event_ = nullptr;
  }
  timer_->invalidate();
  return event;
}

void AppStartEventCache::expire() {
  auto event = take();
  if (event == nullptr) return;  // merged (or reset) meanwhile
  // The cache is already empty here; with the delegate gone, the event is dropped.
  if (auto delegate = this->delegate()) delegate->cacheExpired(*this, std::move(event));
}

std::shared_ptr<EventCacheDelegate> AppStartEventCache::delegate() const {
  std::lock_guard guard(lock_);
  return delegate_.lock();
}

void AppStartEventCache::setDelegate(const std::shared_ptr<EventCacheDelegate>& delegate) {
  std::lock_guard guard(lock_);
  delegate_ = delegate;
}

}  // namespace qvx
