#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class HttpRequestEventData;
class TraceContextConfigProvider;

// A web request that the app reported itself, ready for the event pipeline.
class ManualWebRequestEventStelk final : public BeaconEventBuildable {
 public:
  ManualWebRequestEventStelk(platform::ValueDict attributes, platform::ValueDict customAttributes)
      : attributes_(std::move(attributes)), customAttributes_(std::move(customAttributes)) {}
  platform::ValueDict attributes() const override { return attributes_; }
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

 private:
  const platform::ValueDict attributes_;
  const platform::ValueDict customAttributes_;
};

// Where the gateway hands its events: the communication manager.
class WebRequestGatewayEventScheduler {
 public:
  virtual ~WebRequestGatewayEventScheduler() = default;
  virtual void scheduleManualWebRequestEvent(std::shared_ptr<ManualWebRequestEventStelk> event) = 0;
};

// Checks manually reported web request data and hands the event to the scheduler, held weakly
// and set when the core agent starts; until then (and once the scheduler is gone) reports are
// checked and dropped without a message.
class WebRequestGateway {
 public:
  // `now`: the agent clock, seconds since 1970.
  WebRequestGateway(std::shared_ptr<TraceContextConfigProvider> configProvider,
                    std::function<double()> now);
  virtual ~WebRequestGateway() = default;

  void setScheduler(const std::shared_ptr<WebRequestGatewayEventScheduler>& scheduler);
  std::shared_ptr<WebRequestGatewayEventScheduler> scheduler() const;

  virtual void forward(const std::shared_ptr<HttpRequestEventData>& data);

 private:
  std::shared_ptr<TraceContextConfigProvider> configProvider_;
  std::function<double()> now_;
  mutable std::mutex mutex_;
  std::weak_ptr<WebRequestGatewayEventScheduler> scheduler_;
};

}  // namespace qvx
