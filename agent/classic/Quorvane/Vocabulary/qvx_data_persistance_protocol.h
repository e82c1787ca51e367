#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvx {

class QVXMeasurement;
class QVXSessionInfo;

// Database job categories that the classic core queues.
enum QVXDBCategory : int32_t {
  QVXDBCategorySendMetrics = 0,
  QVXDBCategoryInsertMeasurement = 1,
  QVXDBCategoryInsertCrashReport = 3,
  QVXDBCategoryDeleteSessionData = 6,
  QVXDBCategorySendingEnded = 10,
  QVXDBCategoryDeleteMeasurements = 2,
  QVXDBCategoryInsertSession = 4,
  QVXDBCategoryUpdateSession = 5,
  QVXDBCategoryPurgeOldSessions = 7,
  QVXDBCategoryCloseDatabase = 8,
  QVXDBCategoryEndBackgroundTask = 9,
  QVXDBCategoryStopThread = 11,
  QVXDBCategoryOrphanedMeasurementCheck = 12,
};

// The classic measurement store as its users see it: jobs queued for its database thread.
class QVXDataPersistanceProtocol {
 public:
  virtual ~QVXDataPersistanceProtocol() = default;
  // Queues a job of the category with its object (a session record for the session categories);
  // answers whether it was queued.
  virtual bool enqueueCategory(int32_t category, std::any object) = 0;
  // Queues one measurement for insertion; answers whether it was queued.
  virtual bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) = 0;

  // The rest of the store's surface. The defaults serve stand-ins that only record jobs.
  // Queues the session's formatted crash report.
  virtual bool enqueueSession(std::shared_ptr<QVXSessionInfo> session,
                              const std::string& formattedCrash) {
    (void)session;
    (void)formattedCrash;
    return false;
  }
  // Queues the deletion of the measurements (category 2).
  virtual bool enqueueDeleteMeasurements(std::vector<std::shared_ptr<QVXMeasurement>> list) {
    return enqueueCategory(QVXDBCategoryDeleteMeasurements, std::move(list));
  }
  // Starts the database thread; answers whether one was started.
  virtual bool startDBMgrThread() { return false; }
  virtual void stopDBMgrThread() {}
  // Block the caller until the thread stopped (at most 120 s) or the queue is empty (5 s).
  virtual void waitUntilDBMgrThreadStopped() {}
  virtual void waitUntilQueueEmpty() {}
  // 0 stopped, 1 running, 2 starting.
  virtual int32_t status() const { return 0; }
  virtual std::size_t actualQueueLength() const { return 0; }
};

}  // namespace qvx
