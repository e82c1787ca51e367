/*
 * Declares the service that accepts app, error, user and hybrid events and passes them to the
 * communication manager or the startup scheduler. The public calls validate and build, and the
 * private helpers log refusals and schedule. The service must be created as a shared_ptr, because
 * forwardEvent() takes a weak pointer to itself.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// Declarations are enough here: the types appear only behind references and shared_ptr, which can
// be held and destroyed while the type is incomplete.
class CommunicationManagerProtocol;
class CrossPlatformEventIntercepting;
class CustomEventData;
class ExceptionEventData;
class LineNumberMappingCache;
class LoggerProtocol;
class SessionPropertyEventData;
class StartupEventScheduler;
class WebRequestEventContext;
struct WebRequestEvent;

// The event pipeline's entry for the classic core and the hybrid bridge: each call checks its
// arguments, builds the event and sends it down the one scheduling path. Keeps no state.
class BeaconEventLegacyAPIService final
    : public BeaconEventLegacyAPI,
      public std::enable_shared_from_this<BeaconEventLegacyAPIService> {
 public:
  // The interceptors asked before a forwarded event is scheduled.
  const std::shared_ptr<CrossPlatformEventIntercepting>& interceptor() const { return interceptor_; }
  // The logger and the communication manager are used without null checks and are required. The
  // startup scheduler, the mapping cache and the interceptor may each be null, which switches off
  // just their part.
  BeaconEventLegacyAPIService(std::shared_ptr<StartupEventScheduler> scheduler,
                              std::shared_ptr<CommunicationManagerProtocol> communicationManager,
                              std::shared_ptr<LoggerProtocol> logger,
                              std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache,
                              std::shared_ptr<CrossPlatformEventIntercepting> interceptor);

  void sendEvent(const std::shared_ptr<CustomEventData>& data) override;
  void sendBizEventObjc(const std::optional<std::string>& type,
                        const std::optional<platform::ValueDict>& attributes);
  void sendWebRequestEventObjc(std::shared_ptr<const WebRequestEvent> event,
                               std::shared_ptr<const WebRequestEventContext> context) override;
  // The three overloads differ in where the error details come from: a bare code, an exception or
  // an NSError. Each requires a name.
  void sendErrorEventObjc(const std::optional<std::string>& name, int64_t errorCode) override;
  void sendErrorEventObjc(const std::optional<std::string>& name,
                          const platform::NSException& exception) override;
  void sendErrorEventObjc(const std::optional<std::string>& name,
                          const platform::NSError& error) override;
  void sendExceptionEventObjc(const std::shared_ptr<ExceptionEventData>& data) override;
  void identifyUser(const std::optional<std::string>& userId) override;
  void send(std::shared_ptr<BeaconEventBuildable> event) override;
  void sendSessionPropertyEvent(const std::shared_ptr<SessionPropertyEventData>& data) override;
  // May be held back: the interceptor can take the event and schedule it later or not at all.
  void forwardEvent(const std::optional<platform::ValueDict>& fields) override;
  // Needs characteristics.has_app_start to be true in addition to a valid start time.
  void forwardAppStartEvent(const std::optional<platform::ValueDict>& fields,
                            const std::vector<std::string>& keys) override;

 private:
  void refuse(const char* message);
  // The step shared by all events handed to the communication manager, apart from web requests.
  void schedule(std::shared_ptr<class BeaconEventBuildable> event);
  // For events built on the stack, which are wrapped in a shared event before scheduling.
  void scheduleLegacy(const BeaconEventBuildable& event);
  bool hasValidStartTime(const std::optional<platform::ValueDict>& fields) const;

  std::shared_ptr<StartupEventScheduler> scheduler_;
  std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache_;
  std::shared_ptr<CrossPlatformEventIntercepting> interceptor_;
};

}  // namespace qvx
