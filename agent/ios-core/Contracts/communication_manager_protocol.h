#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class BeaconEvent;
class WebRequestEventContext;
struct WebRequestEvent;

// The manager's life: starting buffers events until it runs.
enum class CommunicationManagerState : int { stopped = 0, starting = 1, running = 2 };

// The entry of the core module's event pipeline, as its producers see it: every event goes in
// through schedule() (web requests through scheduleWebRequestEvent()), which decides its way.
class CommunicationManagerProtocol {
 public:
  virtual ~CommunicationManagerProtocol() = default;

  // The manager's life (the default: stopped).
  virtual CommunicationManagerState state() const { return CommunicationManagerState::stopped; }
  // Whether the event pipeline is active (the default: it is not).
  virtual bool isActive() const { return false; }
  // Whether events may be scheduled now.
  virtual bool canScheduleEvents() const = 0;
  // Asks the event pipeline for the configuration; the completion gets a success flag, the error
  // and the configuration as a version 3 dictionary, on the pipeline's queue. The default has no
  // pipeline to ask and never calls it.
  using ConfigurationCompletion = std::function<void(
      bool success, std::optional<platform::NSError> error, std::optional<platform::ValueDict> config)>;
  virtual void sendGetRequestObjcOnComplete(ConfigurationCompletion completion) { (void)completion; }
  // Takes an event: buffered, delayed for the open user action, or enriched and stored or sent.
  // Answers false when the event was discarded.
  virtual bool schedule(std::shared_ptr<BeaconEventBuildable> beaconEvent) = 0;
  // The web request road: never buffered, never delayed. The default does nothing.
  virtual void scheduleWebRequestEvent(std::shared_ptr<const WebRequestEvent>,
                                       std::shared_ptr<const WebRequestEventContext>) {}
  // Takes an event its producer enriched itself: throttling, privacy checks, then store or
  // immediate send. The default does nothing.
  virtual void scheduleEnriched(const BeaconEvent&) {}
  virtual void start() = 0;
  virtual void stop() = 0;
  // Sends the stored events now; the default does nothing.
  virtual void flush() {}
};

}  // namespace qvx
