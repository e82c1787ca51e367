#pragma once

#include <any>
#include <cstdint>
#include <memory>

namespace qvx {

class QVXMeasurement;

// Database job categories that the classic core queues.
enum QVXDBCategory : int32_t {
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
  // Queues one measurement for insertion.
  virtual void enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) = 0;
  // Blocks the caller until the database thread has taken every queued job.
  virtual void waitUntilQueueEmpty() = 0;
};

}  // namespace qvx
