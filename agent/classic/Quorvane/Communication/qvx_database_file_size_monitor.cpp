/*
 * Keeps the measurement database within a size limit while offline recovery is enabled. A
 * repeating timer on a queue of its own starts a cleanup in two stages: measurements past a set
 * age go first, and if the file is still too large, the oldest ones follow in steps until it fits.
 * The database layer is held weakly, so a cleanup that finds it gone does nothing.
 */
#include "agent/classic/Quorvane/Communication/qvx_database_file_size_monitor.h"

#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_source_timer.h"

namespace qvx {

std::shared_ptr<QVXDatabaseFileSizeMonitor>
QVXDatabaseFileSizeMonitor::initWithSqliteAbstractionLayer(
    const std::shared_ptr<QVXSqliteAbstractionLayer>& layer) {
  // The monitor must be owned by a shared_ptr, because startMonitoring takes a weak pointer to
  // itself.
  return std::shared_ptr<QVXDatabaseFileSizeMonitor>(new QVXDatabaseFileSizeMonitor(layer));
}

QVXDatabaseFileSizeMonitor::QVXDatabaseFileSizeMonitor(
    std::weak_ptr<QVXSqliteAbstractionLayer> layer)
    : sqlAbstractionLayer_(std::move(layer)),
      cleanupQueue_(platform::DispatchQueue::make("com.quorvane.dbFileSizeMonitor")) {}

QVXDatabaseFileSizeMonitor::~QVXDatabaseFileSizeMonitor() {
  stopMonitoring();
}

void QVXDatabaseFileSizeMonitor::startMonitoring() {
  if (!QVXCore::getPropertyManager()->enableOfflineRecovery()) {
    QVXLog(All, dbManager, "Database file size monitor not started: offline recovery is disabled");
    return;
  }
  // A second start replaces the running timer, so two never clean up side by side.
  stopMonitoring();
  auto timer = platform::DispatchSourceTimer::make(cleanupQueue_);
  // The first cleanup comes one full interval after the start, not at once.
  timer->schedule(platform::DispatchTime::now() + checkInterval_, checkInterval_, 1.0);
  // A strong pointer would form a cycle from monitor to timer to handler and back, and the
  // destructor that stops the timer would never run.
  std::weak_ptr<QVXDatabaseFileSizeMonitor> weak = weak_from_this();
  timer->setEventHandler([weak] {
    if (auto monitor = weak.lock()) monitor->performCleanUpNow();
  });
  {
    std::lock_guard lock(timerLock_);
    timer_ = timer;
  }
  // Dispatch timers are created suspended, so nothing fires before this call.
  timer->resume();
  isMonitoring_.store(true);
  QVXLog(All, dbManager,
         "Database file size monitor started (check interval: %.0f seconds, max size: %lld bytes)",
         checkInterval_, static_cast<long long>(maxDatabaseSizeInBytes()));
}

void QVXDatabaseFileSizeMonitor::stopMonitoring() {
  std::shared_ptr<platform::DispatchSourceTimer> timer;
  {
    std::lock_guard lock(timerLock_);
    // Taking the timer out under the lock leaves null behind, so a repeated stop, such as the one
    // in the destructor, has nothing to cancel.
    timer.swap(timer_);
  }
  if (timer) timer->cancel();
  if (isMonitoring_.exchange(false)) QVXLog(All, dbManager, "Database file size monitor stopped");
}

void QVXDatabaseFileSizeMonitor::performCleanUpNow() {
  const auto layer = sqlAbstractionLayer_.lock();
  if (!layer) {
    QVXLog(Warning, dbManager,
           "Database file size monitor: sqlAbstractionLayer is nil, skipping cleanup");
    return;
  }
  QVXLog(All, dbManager, "Database file size monitor: performing cleanup");
  // The negative interval puts the limit in the past: with an age of 600 seconds, a cleanup at
  // 12:00 removes what is older than 11:50.
  const platform::Date cutOff = QVXCore::getTimeline()->agentTime().addingTimeInterval(
      -ClassicRoadLimits::databaseSizeMeasurementAgeSeconds);
  const int expired = layer->deleteMeasurementsBeforeDate(cutOff);
  if (expired > 0) {
    QVXLog(Info, dbManager, "Database cleanup: removed %d expired measurements", expired);
    // SQLite keeps freed pages in the file, so the file has to be compacted before its size is
    // compared with the limit.
    layer->vacuum();
  }
  const int32_t trimmed = trimDatabaseToSizeLimit(layer);
  // Only measurements dropped for size are reported as an event; expired ones are just logged.
  if (trimmed > 0) {
    const std::string payload = platform::format("events_dropped:%d", trimmed);
    if (auto monitoring = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
      monitoring->monitoringEventWithName("DatabaseCleanup", payload);
    }
    QVXLog(Info, dbManager, "Database cleanup: reported SFM event - %@", payload);
  }
}

int32_t QVXDatabaseFileSizeMonitor::trimDatabaseToSizeLimit(
    const std::shared_ptr<QVXSqliteAbstractionLayer>& layer) {
  int64_t size = layer->getDatabaseFileSizeInBytes();
  const int64_t limit = maxDatabaseSizeInBytes();
  if (size <= limit) {
    QVXLog(All, dbManager, "Database size (%lld bytes) is within limit (%lld bytes)",
           static_cast<long long>(size), static_cast<long long>(limit));
    return 0;
  }
  QVXLog(Warning, dbManager,
         "Database size (%lld bytes) exceeds limit (%lld bytes), removing oldest measurements",
         static_cast<long long>(size), static_cast<long long>(limit));
  int32_t total = 0;
  while (size > limit) {
    const int deleted =
        layer->deleteOldestMeasurements(ClassicRoadLimits::databaseSizeDeletionStepCount);
    // Covers zero and negative counts; without this exit the loop could go on forever with nothing
    // left to delete.
    if (deleted < 1) {
      QVXLog(Warning, dbManager,
             "Database cleanup: no more measurements to delete, but still over size limit");
      break;
    }
    // Counted before the vacuum, so rows already deleted are still reported if that fails.
    total += deleted;
    // Without a VACUUM the file does not shrink, and the loop would empty the table.
    if (layer->vacuum() != 0) {
      QVXLog(Warning, dbManager, "Database cleanup: vacuum failed, size trimming stopped");
      break;
    }
    // Measured anew after each step; a file exactly at the limit ends the loop.
    size = layer->getDatabaseFileSizeInBytes();
  }
  if (total > 0) {
    QVXLog(Info, dbManager,
           "Database cleanup: removed %d oldest measurements to reduce size. New size: %lld bytes",
           total, static_cast<long long>(size));
  }
  return total;
}

}  // namespace qvx
