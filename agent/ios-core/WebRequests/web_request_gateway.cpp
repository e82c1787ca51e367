/*
 * Stamps web request data reported by the app with the agent clock and the current trace settings,
 * and passes the resulting event to a scheduler that may be attached later or already be gone.
 */
#include "agent/ios-core/WebRequests/web_request_gateway.h"

#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"

namespace qvx {

WebRequestGateway::WebRequestGateway(std::shared_ptr<TraceContextConfigProvider> configProvider,
                                     std::function<double()> now)
    : configProvider_(std::move(configProvider)), now_(std::move(now)) {}

void WebRequestGateway::setScheduler(
    const std::shared_ptr<WebRequestGatewayEventScheduler>& scheduler) {
  std::lock_guard lock(mutex_);
  scheduler_ = scheduler;
}

std::shared_ptr<WebRequestGatewayEventScheduler> WebRequestGateway::scheduler() const {
  std::lock_guard lock(mutex_);
  return scheduler_.lock();
}

void WebRequestGateway::forward(const std::shared_ptr<HttpRequestEventData>& data) {
  if (!data) return;
  const bool enabled = configProvider_->traceContextEnabled();
  const bool initialized = !configProvider_->traceStateKeyPrefix().empty();
  auto event = data->makeEvent(now_(), enabled, initialized);
  // The strong reference keeps the scheduler alive through the call, and mutex_ is already
  // released, so the scheduler may call back into the gateway.
  auto target = scheduler();
  if (event && target) target->scheduleManualWebRequestEvent(std::move(event));
}

}  // namespace qvx
