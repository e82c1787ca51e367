#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class BeaconEvent;
class PreScheduleHandling;
class WebRequestEventContext;
struct WebRequestEvent;

// The manager's life: starting buffers events until it runs.
enum class CommunicationManagerState : int { stopped = 0, starting = 1, running = 2 };

// The entry of the core module's event pipeline, as its users see it.
class CommunicationManagerProtocol {
 public:
  virtual ~CommunicationManagerProtocol() = default;

  // Whether events may be scheduled now.
  virtual bool canScheduleEvents() const = 0;
  // Whether the event pipeline is active (the default: it is not).
  virtual bool isActive() const { return false; }
  // Asks the event pipeline for the configuration; the completion gets a success flag, the error
  // and the configuration as a version 3 dictionary, on the pipeline's queue. The default has no
  // pipeline to ask and never calls it.
  using ConfigurationCompletion = std::function<void(
      bool success, std::optional<platform::NSError> error, std::optional<platform::ValueDict> config)>;
  virtual void sendGetRequestObjcOnComplete(ConfigurationCompletion completion) { (void)completion; }
  // Takes an event: buffered, delayed for the open user action, or enriched and stored or sent.
  // Answers false when the event was discarded.
  virtual bool schedule(std::shared_ptr<BeaconEventBuildable> beaconEvent) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Sends the stored events now; the default does nothing.
  virtual void flush() {}

  // The members of the one scheduling path (see scheduleThroughManager). The defaults stand
  // until the event transport provides them: stopped, no pre-schedule handler, nothing done.
  virtual CommunicationManagerState state() const { return CommunicationManagerState::stopped; }
  virtual std::shared_ptr<PreScheduleHandling> preScheduleHandler() const { return nullptr; }
  // Buffers the event while starting, otherwise discards it with the note.
  virtual void deferOrDiscard(std::shared_ptr<BeaconEventBuildable>) {}
  // Enriches the event asynchronously and hands the result to scheduleEnriched.
  virtual void enrichAndSchedule(std::shared_ptr<BeaconEventBuildable>) {}
  // Throttling, privacy checks, then store or immediate send.
  virtual void scheduleEnriched(const BeaconEvent&) {}
  // The web request path: never buffered, never delayed.
  virtual void scheduleWebRequestEvent(std::shared_ptr<const WebRequestEvent>,
                                       std::shared_ptr<const WebRequestEventContext>) {}
};

}  // namespace qvx
