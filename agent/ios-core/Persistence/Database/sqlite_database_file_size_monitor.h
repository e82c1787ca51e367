#pragma once

#include <memory>
#include <mutex>

#include "agent/ios-core/Persistence/Database/database_file_size_monitor.h"

namespace qvx {

class Cancellable;
class DatabaseFileManager;
class LoggerProtocol;
class SelfMonitoring;
class SQLiteManager;
class TimelineProtocol;
class Timing;

// Keeps the event database small while nothing can be sent: every five minutes it deletes the
// events older than ten minutes, then, while the file is over its limit, the oldest events in
// steps of 20 (each delete compacts the file). Passes run on the main run loop.
class SQLiteDatabaseFileSizeMonitor final
    : public DatabaseFileSizeMonitor,
      public std::enable_shared_from_this<SQLiteDatabaseFileSizeMonitor> {
 public:
  static constexpr std::int64_t kMaxNumberOfEventsToRemoveDuringCleanUpCycle = 20;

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

  // One pass; throws the database layer's error. Public for tests.
  void performCleanUp();

 private:
  std::shared_ptr<Timing> timer_;
  std::shared_ptr<SQLiteManager> databaseManager_;
  std::shared_ptr<const DatabaseFileManager> fileManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<SelfMonitoring> selfMonitoringManager_;
  std::shared_ptr<TimelineProtocol> timeline_;
  const double checkInInterval_;
  const double eventExpirationInterval_;

  mutable std::mutex lock_;
  bool isMonitoring_ = false;                       // under lock_
  std::shared_ptr<Cancellable> timerCancellable_;  // under lock_
};

}  // namespace qvx
