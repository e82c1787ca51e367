#pragma once

#include "agent/ios-core/Communication/communication_manager_protocol.h"
#include "agent/ios-core/NewUser/new_session_started_listener.h"

namespace qvx {

// Stands where the event pipeline's communication manager will stand: it takes no events
// (canScheduleEvents() is false and every event is discarded), and start and stop do nothing.
class CommunicationManager : public CommunicationManagerProtocol,
                             public NewSessionStartedListener {
 public:
  bool canScheduleEvents() const override { return false; }
  bool schedule(std::shared_ptr<BeaconEventBuildable>) override { return false; }
  void start() override {}
  void stop() override {}
  void newSessionStarted() override {}
  // Sends the stored events now.
  virtual void flush() {}

  // Whether the registry's communication manager takes events now: the classic core's question.
  static bool canScheduleEventsNow();
};

}  // namespace qvx
