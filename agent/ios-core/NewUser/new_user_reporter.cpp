/*
 * Decides when the new-user event may go out and hands it to the communication manager. Session
 * starts and privacy changes both lead into evaluate, which checks the stored flag, then
 * eligibility, then claims the hand-over. A failed step leaves the flag untouched, so a later
 * trigger tries again.
 */
#include "agent/ios-core/NewUser/new_user_reporter.h"

#include <string>
#include <utility>

#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/NewUser/new_user_event.h"

namespace qvx {

// The two listener managers are only stored here for the accessors; constructing the reporter
// registers it with neither.
NewUserReporter::NewUserReporter(
    std::shared_ptr<NewUserChecking> checker,
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager,
    std::shared_ptr<ListenerManager<DataPrivacyChangeListener>> proxyDataPrivacyChange,
    std::shared_ptr<ListenerManager<NewSessionStartedListener>> proxyNewSessionStarted,
    std::shared_ptr<LoggerProtocol> logger)
    : checker_(std::move(checker)),
      communicationManager_(std::move(communicationManager)),
      privacyManager_(std::move(privacyManager)),
      proxyDataPrivacyChange_(std::move(proxyDataPrivacyChange)),
      proxyNewSessionStarted_(std::move(proxyNewSessionStarted)),
      logger_(std::move(logger)) {}

void NewUserReporter::evaluate(std::optional<bool> shouldAllowEventsReporting) {
  if (!checker_->isNewUser()) return;
  const bool allowed =
      shouldAllowEventsReporting.value_or(privacyManager_->shouldAllowEventsReporting());
  const bool ready = communicationManager_->canScheduleEvents();
  if (!allowed || !ready) {
    logger_->all(LogCategory::agentSession, __FILE__, __LINE__,
                 std::string("new_user event deferred: not eligible yet (allowsReporting=") +
                     boolText(allowed) + ", canScheduleEvents=" + boolText(ready) + ")");
    return;
  }

  // One evaluation at a time hands the event over; one that finds another at it leaves it to
  // that one. The checker is asked again once the hand-over is ours, since an evaluation that
  // just finished may have sent the event.
  if (handingOver_.exchange(true, std::memory_order_acq_rel)) return;
  if (checker_->isNewUser()) {
    logger_->info(LogCategory::agentSession, __FILE__, __LINE__,
                  "Sending standalone new_user event");
    // The flag is cleared only after acceptance and while the hand-over is still held, so the next
    // evaluation to claim it reads the updated flag.
    if (communicationManager_->schedule(makeEvent<NewUserEvent>())) {
      checker_->markSent();
    } else {
      logger_->all(LogCategory::agentSession, __FILE__, __LINE__,
                   "new_user event not accepted; it is tried again later");
    }
  }
  // Both branches must reach this line: a return added above it would leave the hand-over claimed
  // and block every later evaluation.
  handingOver_.store(false, std::memory_order_release);
}

void NewUserReporter::newSessionStarted() {
  evaluate(std::nullopt);
}

void NewUserReporter::dataPrivacyDidChange(int dataCollectionLevel, bool) {
  // Passes on the level just announced, so that the decision rests on it: 0 defers the event, 1 or
  // more allows it.
  evaluate(dataCollectionLevel >= 1);
}

}  // namespace qvx
