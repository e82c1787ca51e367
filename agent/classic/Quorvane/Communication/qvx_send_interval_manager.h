#pragma once

#include <functional>
#include <memory>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

class QVXAction;

// The send-interval manager's register of open actions, as the actions reach it. Installed into
// ServiceSlot<QVXSendIntervalManager> by the classic transport.
class QVXSendIntervalManager {
 public:
  virtual ~QVXSendIntervalManager() = default;
  // Registers the action as open (while the manager runs).
  virtual void actionEntered(const std::shared_ptr<QVXAction>& action) = 0;
  // Removes the action's registration (while the manager runs).
  virtual void actionLeft(const std::shared_ptr<QVXAction>& action) = 0;
  // Stops the send-interval timer.
  virtual void stop() {}
  // Sends what is stored now.
  virtual void flushData() {}

  // What the agent controller and the public class call; the defaults do nothing.
  virtual void start() {}
  virtual bool running() const { return false; }
  // An action is open.
  virtual bool hasActions() const { return false; }
  // Leaves every open root action.
  virtual void leaveAllOpenActions() {}
  // The block called (on a global queue) once no action is open; none removes it.
  virtual void setNoOpenActionsCallback(std::function<void()> callback) { (void)callback; }

  static std::shared_ptr<QVXSendIntervalManager> sharedInstance() {
    return ServiceSlot<QVXSendIntervalManager>::get();
  }
};

}  // namespace qvx
