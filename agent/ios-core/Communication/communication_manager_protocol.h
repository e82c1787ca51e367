#pragma once

#include <memory>

#include "agent/ios-core/Events/beacon_event_buildable.h"

namespace qvx {

// The entry of the core module's event pipeline, as its users see it.
class CommunicationManagerProtocol {
 public:
  virtual ~CommunicationManagerProtocol() = default;
  // Whether events may be scheduled now.
  virtual bool canScheduleEvents() const = 0;
  // Takes an event: buffered, delayed for the open user action, or enriched and stored or sent.
  // Answers false when the event was discarded.
  virtual bool schedule(std::shared_ptr<BeaconEventBuildable> beaconEvent) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Sends the stored events now; the default does nothing.
  virtual void flush() {}
};

}  // namespace qvx
