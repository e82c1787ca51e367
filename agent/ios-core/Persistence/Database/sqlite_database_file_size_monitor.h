#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/ios-core/Persistence/Database/database_file_size_monitor.h"

namespace platform {
class DispatchQueue;
}  // namespace platform

namespace qvx {

class Cancellable;
class DatabaseFileManager;
class LoggerProtocol;
class SelfMonitoring;
class SQLiteManager;
class TimelineProtocol;
class Timing;

// Keeps the event database small while nothing can be sent: every five minutes it deletes the
// events older than ten minutes, then, when the database on disk is over its limit, as many of the
// oldest events as it takes to fit, in one delete. Free space is given back only after a delete
// (or when free pages alone hold the file over its limit). The timer fires on the main run loop;
// the passes run on the monitor's own serial queue, one at a time.
class SQLiteDatabaseFileSizeMonitor final
    : public DatabaseFileSizeMonitor,
      public std::enable_shared_from_this<SQLiteDatabaseFileSizeMonitor> {
 public:
  SQLiteDatabaseFileSizeMonitor(std::shared_ptr<Timing> timer,
                                std::shared_ptr<SQLiteManager> databaseManager,
                                std::shared_ptr<const DatabaseFileManager> fileManager,
                                std::shared_ptr<LoggerProtocol> logger,
                                std::shared_ptr<SelfMonitoring> selfMonitoringManager,
                                std::shared_ptr<TimelineProtocol> timeline,
                                double checkInInterval = 300.0,
                                double eventExpirationInterval = 600.0);

  bool isMonitoring() const override;
  void startMonitoring() override;
  void stopMonitoring() override;

  // One pass on the calling thread; throws the database layer's error. Public for tests.
  void performCleanUp();
  // The queue the timer's passes run on.
  const std::shared_ptr<platform::DispatchQueue>& cleanUpQueue() const { return cleanUpQueue_; }

 private:
  // A pass of the timer: its error is logged.
  void runScheduledPass();
  bool fits() const;

  std::shared_ptr<Timing> timer_;
  std::shared_ptr<SQLiteManager> databaseManager_;
  std::shared_ptr<const DatabaseFileManager> fileManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<SelfMonitoring> selfMonitoringManager_;
  std::shared_ptr<TimelineProtocol> timeline_;
  const double checkInInterval_;
  const double eventExpirationInterval_;
  const std::shared_ptr<platform::DispatchQueue> cleanUpQueue_;

  mutable std::mutex lock_;
  bool isMonitoring_ = false;                       // under lock_
  std::shared_ptr<Cancellable> timerCancellable_;  // under lock_
};

}  // namespace qvx
