#pragma once

#include <functional>
#include <memory>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

class QVXAction;

// The send-interval manager: the timer that asks for a send every interval, and the register of
// open root actions. sharedInstance() gives the installed object; on first use the real manager
// (QVXSendIntervalManagerImpl) is made and installed. Tests install fakes into
// ServiceSlot<QVXSendIntervalManager>.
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

  // Interval sending; the defaults do nothing.
  virtual void start() {}
  virtual void setSendInterval(double seconds) { (void)seconds; }
  virtual double getSendInterval() const { return 120.0; }
  // Ends every open root action.
  virtual void leaveAllOpenActions() {}
  // An action is open.
  virtual bool hasActions() const { return false; }
  // The manager's timer runs.
  virtual bool running() const { return false; }
  // Runs the block once no action is open (at once when none is).
  virtual void addNoOpenActionBlock(std::function<void()> block) {
    if (block) block();
  }
  // The session-switch callback, run whenever no action is open; null clears it.
  virtual void setNoOpenActionsCallback(std::function<void()> callback) { (void)callback; }

  static std::shared_ptr<QVXSendIntervalManager> sharedInstance();
  // The next sharedInstance() makes a new manager.
  static void resetDispatchTokens();
};

}  // namespace qvx
