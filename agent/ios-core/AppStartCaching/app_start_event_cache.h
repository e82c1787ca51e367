#pragma once

#include <memory>
#include <mutex>

#include "agent/ios-core/AppStartCaching/event_cache.h"
#include "agent/ios-core/Dispatching/timing.h"
#include "agent/ios-core/PropertyManager/property_manager_advanced_access_protocol.h"

namespace qvx {

// Holds the first native app-start event of a cross-platform app for up to ten seconds, so that
// the cross-platform layer's own app start can be merged into it. When the time is up the event
// goes to the delegate alone. Made only through make().
class AppStartEventCache final : public EventCache,
                                 public std::enable_shared_from_this<AppStartEventCache> {
 public:
  static constexpr double kTimeout = 10.0;

  static std::shared_ptr<AppStartEventCache> make(
      std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager,
      std::shared_ptr<Timing> timer);

  // True when the event is an app start ("characteristics.has_app_start" is true), the app's
  // flavour is a cross-platform one and nothing is held.
  bool shouldCache(const BeaconEventBuildable& event) override;
  void cache(std::shared_ptr<BeaconEventBuildable> event) override;
  std::shared_ptr<BeaconEventBuildable> cachedEvent() override;
  void reset() override;
  std::shared_ptr<BeaconEventBuildable> take() override;

  std::shared_ptr<EventCacheDelegate> delegate() const override;
  void setDelegate(const std::shared_ptr<EventCacheDelegate>& delegate) override;

 private:
  AppStartEventCache(std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager,
                     std::shared_ptr<Timing> timer);
  void expire();

  mutable std::mutex lock_;
  std::shared_ptr<BeaconEventBuildable> event_;
  std::weak_ptr<EventCacheDelegate> delegate_;
  std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager_;
  std::shared_ptr<Timing> timer_;
};

}  // namespace qvx
