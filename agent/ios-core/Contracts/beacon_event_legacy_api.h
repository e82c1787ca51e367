#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace platform {
class NSError;
class NSException;
}  // namespace platform

namespace qvx {

class CustomEventData;
class ExceptionEventData;
class SessionPropertyEventData;
class WebRequestEventContext;
struct WebRequestEvent;

// The event pipeline's entry for the classic core, the public class and the hybrid bridge: each
// call builds an event and schedules it through the communication manager. One instance, handed
// out by `Assembly::beaconEventLegacyAPI()` (BeaconEventLegacyAPIService).
class BeaconEventLegacyAPI {
 public:
  virtual ~BeaconEventLegacyAPI() = default;
  virtual void sendErrorEventObjc(const std::optional<std::string>& name, int64_t errorCode) = 0;
  virtual void sendErrorEventObjc(const std::optional<std::string>& name,
                                  const platform::NSException& exception) = 0;
  virtual void sendErrorEventObjc(const std::optional<std::string>& name,
                                  const platform::NSError& error) = 0;

  // What the classic public class and the hybrid bridge hand over; the defaults take nothing.
  // A ready attribute dictionary of a cross-platform event (none is ignored).
  virtual void forwardEvent(const std::optional<platform::ValueDict>& fields) { (void)fields; }
  // A cross-platform app-start event with the keys it carries.
  virtual void forwardAppStartEvent(const std::optional<platform::ValueDict>& fields,
                                    const std::vector<std::string>& keys) {
    (void)fields;
    (void)keys;
  }
  // A custom event, a session-properties event and an exception event from their data objects.
  virtual void sendEvent(const std::shared_ptr<CustomEventData>& data) { (void)data; }
  virtual void sendSessionPropertyEvent(const std::shared_ptr<SessionPropertyEventData>& data) {
    (void)data;
  }
  virtual void sendExceptionEventObjc(const std::shared_ptr<ExceptionEventData>& data) {
    (void)data;
  }
  // A web request event with what the web request modifiers see of it (none is refused).
  virtual void sendWebRequestEventObjc(std::shared_ptr<const WebRequestEvent> event,
                                       std::shared_ptr<const WebRequestEventContext> context) {
    (void)event;
    (void)context;
  }
  // A ready event, scheduled like every other (the manual request timer's events).
  virtual void send(std::shared_ptr<class BeaconEventBuildable> event) { (void)event; }
  // An identify-user event (none only logs a warning).
  virtual void identifyUser(const std::optional<std::string>& userId) { (void)userId; }
};

}  // namespace qvx
