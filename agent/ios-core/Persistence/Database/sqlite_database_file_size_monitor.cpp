#include "agent/ios-core/Persistence/Database/sqlite_database_file_size_monitor.h"

#include <string>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/cancellable.h"
#include "agent/ios-core/Dispatching/timing.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_queue.h"

namespace qvx {

SQLiteDatabaseFileSizeMonitor::SQLiteDatabaseFileSizeMonitor(
    std::shared_ptr<Timing> timer, std::shared_ptr<SQLiteManager> databaseManager,
    std::shared_ptr<const DatabaseFileManager> fileManager, std::shared_ptr<LoggerProtocol> logger,
    std::shared_ptr<SelfMonitoring> selfMonitoringManager,
    std::shared_ptr<TimelineProtocol> timeline, double checkInInterval,
    double eventExpirationInterval)
    : timer_(std::move(timer)),
      databaseManager_(std::move(databaseManager)),
      fileManager_(std::move(fileManager)),
      logger_(std::move(logger)),
      selfMonitoringManager_(std::move(selfMonitoringManager)),
      timeline_(std::move(timeline)),
      checkInInterval_(checkInInterval),
      eventExpirationInterval_(eventExpirationInterval),
      cleanUpQueue_(platform::DispatchQueue::make("com.quorvane.databasefilesizemonitor.queue")) {}

bool SQLiteDatabaseFileSizeMonitor::isMonitoring() const {
  std::lock_guard guard(lock_);
  return isMonitoring_;
}

void SQLiteDatabaseFileSizeMonitor::startMonitoring() {
  stopMonitoring();
  std::weak_ptr<SQLiteDatabaseFileSizeMonitor> weakSelf = weak_from_this();
  // The timer only hands the pass over: a pass may delete and compact hundreds of megabytes, which
  // must not hold up the main thread.
  auto cancellable = timer_->schedule(checkInInterval_, true, [weakSelf](Timing&) {
    auto self = weakSelf.lock();
    if (!self) return;
    self->cleanUpQueue_->async([weakSelf] {
      if (auto monitor = weakSelf.lock()) monitor->runScheduledPass();
    });
  });
  std::lock_guard guard(lock_);
  timerCancellable_ = std::move(cancellable);
  isMonitoring_ = true;
}

void SQLiteDatabaseFileSizeMonitor::stopMonitoring() {
  std::shared_ptr<Cancellable> cancellable;
  {
    std::lock_guard guard(lock_);
    cancellable = std::move(timerCancellable_);
    timerCancellable_.reset();
    isMonitoring_ = false;
  }
  if (cancellable) cancellable->cancel();
}

void SQLiteDatabaseFileSizeMonitor::runScheduledPass() {
  try {
    performCleanUp();
  } catch (const SQLiteManagerError& error) {
    logger_->severe(LogCategory::database, __FILE__, __LINE__, error.what());
  }
}

bool SQLiteDatabaseFileSizeMonitor::fits() const {
  return fileManager_->maxFileSizeInBytes() >= fileManager_->currentFileSizeInBytes();
}

// The free pages that deletes leave behind are given back once, after the deletes of the pass; a
// pass that deleted nothing and finds the file within its limit writes nothing.
void SQLiteDatabaseFileSizeMonitor::performCleanUp() {
  const platform::Date cutOff(timeline_->agentTime().timeIntervalSince1970() -
                              eventExpirationInterval_);
  const std::int64_t expired = databaseManager_->removeExpired(cutOff);
  bool over = !fits();
  if (expired == 0 && !over) return;
  std::int64_t dropped = 0;
  for (;;) {
    // Sized from the pages in use, so the expired events' free pages count as gone already. One
    // round is enough unless the sizes were misjudged.
    const std::int64_t removed =
        over ? databaseManager_->removeOldestToFit(fileManager_->maxFileSizeInBytes()) : 0;
    dropped += removed;
    databaseManager_->releaseFreeSpace();
    over = !fits();
    if (!over) break;
    if (removed == 0) {
      // Nothing left to delete, and the file is still too large: going on would never end.
      logger_->warning(LogCategory::database, __FILE__, __LINE__,
                       "Database file still exceeds its size limit with no events left to "
                       "remove; dropped " + std::to_string(dropped) + " event(s)");
      return;
    }
  }
  if (dropped == 0) return;
  selfMonitoringManager_->log(SelfMonitoringEventName::databaseCleanupStelk,
                              "Dropped " + std::to_string(dropped) + " event(s)");
}

}  // namespace qvx
