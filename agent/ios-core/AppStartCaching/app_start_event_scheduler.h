#pragma once

#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/AppStartCaching/event_cache.h"
#include "agent/ios-core/AppStartCaching/startup_event_scheduler.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Dispatching/dispatching_protocol.h"

namespace qvx {

// Hands app-start events to the communication manager. In a cross-platform app the first native
// app start is held so that the cross-platform layer's app start can be merged into it; the held
// event has one owner: either the merge or the hold timer's expiry sends it, never both. Made only
// through make(), which makes the scheduler its cache's delegate.
class AppStartEventScheduler final : public StartupEventScheduler,
                                     public EventCacheDelegate,
                                     public std::enable_shared_from_this<AppStartEventScheduler> {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.startupevent.queue";

  static std::shared_ptr<AppStartEventScheduler> make(
      std::shared_ptr<CommunicationManagerProtocol> communicationManager,
      std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<DispatchingProtocol> queue,
      std::shared_ptr<EventCache> cache);

  void scheduleNativeEvent(std::shared_ptr<BeaconEventBuildable> event) override;
  void scheduleCrossPlatformEvent(const platform::ValueDict& fields,
                                  const std::vector<std::string>& keys) override;
  void cacheExpired(EventCache& cache, std::shared_ptr<BeaconEventBuildable> event) override;

 private:
  AppStartEventScheduler(std::shared_ptr<CommunicationManagerProtocol> communicationManager,
                         std::shared_ptr<LoggerProtocol> logger,
                         std::shared_ptr<DispatchingProtocol> queue,
                         std::shared_ptr<EventCache> cache);

  std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<DispatchingProtocol> queue_;
  std::shared_ptr<EventCache> cache_;
  bool sentFirstStartupEvent_ = false;  // on queue_ only
};

}  // namespace qvx
