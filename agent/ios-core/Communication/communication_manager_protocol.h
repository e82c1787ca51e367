#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/ios-core/Events/beacon_event_buildable.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace qvx {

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
};

}  // namespace qvx
