/*
 * Runs a periodic sweep of pending touches: on each tick, a repeating main-run-loop timer calls
 * filterExpiredTouches on the interaction manager. start creates the timer only if the property
 * manager tracks native touches, stop invalidates and drops it, and restart chains the two. The
 * object has to be owned by a shared_ptr before start, because the tick reaches it through
 * weak_from_this.
 */
#include "agent/ios-core/UserInteractions/touches_scheduler.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager_advanced_access_protocol.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/foundation/threads/run_loop.h"

namespace qvx {

TouchesScheduler::TouchesScheduler(
    std::shared_ptr<UserInteractionManagerProtocol> userInteractionsManager,
    std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager, double timeInterval,
    std::shared_ptr<LoggerProtocol> logger)
    : timeIntervalInSeconds_(timeInterval),
      userInteractionsManager_(std::move(userInteractionsManager)),
      propertyManager_(std::move(propertyManager)),
      logger_(std::move(logger)) {}

void TouchesScheduler::info(const char* message) {
  if (logger_) logger_->info(LogCategory::communication, __FILE__, __LINE__, message);
}

void TouchesScheduler::start(bool fireNow) {
  if (!propertyManager_ || !propertyManager_->shouldTrackNativeTouches()) {
    info("Not starting touches scheduler because native touches are disabled");
    return;
  }
  info("Starting touches scheduler");
  if (schedulerTimer_) schedulerTimer_->invalidate();
  // The run loop holds the timer and the timer holds this block, so a strong capture would keep
  // the scheduler alive until stop. A tick after its destruction does nothing.
  std::weak_ptr<TouchesScheduler> weakSelf = weak_from_this();
  schedulerTimer_ = platform::Timer::make(timeIntervalInSeconds_, true, [weakSelf](platform::Timer&) {
    if (auto self = weakSelf.lock()) self->processTouches();
  });
  // In common modes the timer also fires while the user scrolls, when the main run loop leaves its
  // default mode.
  platform::RunLoop::main().addTimer(schedulerTimer_, platform::kRunLoopCommonModes);
  if (fireNow) schedulerTimer_->fire();
}

void TouchesScheduler::restart(bool fireNow) {
  stop();
  start(fireNow);
}

void TouchesScheduler::stop() {
  info("Stopping Touches scheduler");
  if (schedulerTimer_) schedulerTimer_->invalidate();
  schedulerTimer_.reset();
}

void TouchesScheduler::processTouches() {
  info("Processing Touches");
  userInteractionsManager_->filterExpiredTouches();
}

}  // namespace qvx
