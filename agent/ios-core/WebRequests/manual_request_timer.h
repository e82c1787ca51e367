#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/WebRequests/manual_web_request_instrumentation.h"

namespace qvx {

class BeaconEventLegacyAPI;

// A request that the app timed itself. Attributes are built on first read and cached.
class ManualInstrumentedWebRequestEvent final : public BeaconEventBuildable {
 public:
  ManualInstrumentedWebRequestEvent(double startTime, double endTime, std::string urlFull,
                                    std::string responsePhrase, std::int64_t responseStatusCode,
                                    std::int64_t transferSize, std::int64_t requestSize);
  platform::ValueDict attributes() const override;
  platform::ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }

 private:
  platform::ValueDict buildAttributes() const;
  const double startTime_;
  const double endTime_;
  const std::string urlFull_;
  const std::string responsePhrase_;
  const std::int64_t responseStatusCode_;
  const std::int64_t transferSize_;
  const std::int64_t requestSize_;
  mutable std::mutex cacheMutex_;
  mutable std::optional<platform::ValueDict> attributesCache_;
};

// The timer of one request: the first start claims the start time (atomically: of concurrent
// starts exactly one succeeds); every stop after it sends an event with that start.
class ManualRequestTimer final : public ManualWebRequestInstrumentation {
 public:
  // `now`: the agent clock, seconds since 1970.
  ManualRequestTimer(std::shared_ptr<BeaconEventLegacyAPI> beaconEventAPI, std::string url,
                     std::function<double()> now, std::shared_ptr<LoggerProtocol> logger);

  // `getRequestTimingObjcWith:` with the registry's services (made in the public API's wiring,
  // public_api_services.cpp); see make().
  static std::shared_ptr<ManualWebRequestInstrumentation> getRequestTimingObjc(
      const std::optional<std::string>& url);
  // A timer for the URL; a none URL warns and times "".
  static std::shared_ptr<ManualWebRequestInstrumentation> make(
      const std::optional<std::string>& url, std::shared_ptr<BeaconEventLegacyAPI> beaconEventAPI,
      std::function<double()> now, std::shared_ptr<LoggerProtocol> logger);

  bool startRequestTiming() override;
  void stopRequestTimingObjc(const std::optional<std::string>& statusCode, std::int64_t bytesSent,
                             std::int64_t bytesReceived) override;
  void stopRequestTiming(const std::string& statusCode, std::int64_t bytesSent,
                         std::int64_t bytesReceived);

 private:
  void warn(const std::string& message) const;

  std::shared_ptr<BeaconEventLegacyAPI> beaconEventAPI_;
  const std::string webRequestUrl_;
  std::function<double()> now_;
  std::shared_ptr<LoggerProtocol> logger_;
  mutable std::mutex mutex_;
  std::optional<double> startTime_;
};

}  // namespace qvx
