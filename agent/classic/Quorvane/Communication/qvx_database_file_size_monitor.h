#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"

namespace platform {
class DispatchQueue;
class DispatchSourceTimer;
}  // namespace platform

namespace qvx {

class QVXSqliteAbstractionLayer;

// Keeps the classic database small while offline recovery is on: every check interval it deletes
// measurements that started more than 600 s ago and, while the file is larger than the limit,
// the oldest 20 at a time with a VACUUM after each step. Crash (50) and self-monitoring (90)
// measurements are never deleted. Clean-ups run on its own serial queue, one at a time.
class QVXDatabaseFileSizeMonitor : public std::enable_shared_from_this<QVXDatabaseFileSizeMonitor> {
 public:
  static constexpr int64_t kDefaultMaxDatabaseSizeInBytes = ClassicRoadLimits::maxDatabaseBytes;

  // Holds the layer weakly.
  static std::shared_ptr<QVXDatabaseFileSizeMonitor> initWithSqliteAbstractionLayer(
      const std::shared_ptr<QVXSqliteAbstractionLayer>& layer);
  ~QVXDatabaseFileSizeMonitor();
  QVXDatabaseFileSizeMonitor(const QVXDatabaseFileSizeMonitor&) = delete;
  QVXDatabaseFileSizeMonitor& operator=(const QVXDatabaseFileSizeMonitor&) = delete;

  // Starts the repeating check (first one interval from now), unless offline recovery is off.
  void startMonitoring();
  void stopMonitoring();
  // One clean-up; the timer runs it on the clean-up queue.
  void performCleanUpNow();
  // Deletes the oldest measurements until the file fits; the number deleted.
  int32_t trimDatabaseToSizeLimit(const std::shared_ptr<QVXSqliteAbstractionLayer>& layer);

  bool isMonitoring() const { return isMonitoring_.load(); }
  int64_t maxDatabaseSizeInBytes() const { return maxDatabaseSizeInBytes_.load(); }
  void setMaxDatabaseSizeInBytes(int64_t bytes) { maxDatabaseSizeInBytes_.store(bytes); }
  double checkInterval() const { return checkInterval_; }
  const std::shared_ptr<platform::DispatchQueue>& cleanupQueue() const { return cleanupQueue_; }

 private:
  explicit QVXDatabaseFileSizeMonitor(std::weak_ptr<QVXSqliteAbstractionLayer> layer);

  std::atomic<bool> isMonitoring_{false};
  std::atomic<int64_t> maxDatabaseSizeInBytes_{kDefaultMaxDatabaseSizeInBytes};
  const double checkInterval_ = ClassicRoadLimits::databaseSizeCheckSeconds;
  const std::weak_ptr<QVXSqliteAbstractionLayer> sqlAbstractionLayer_;
  std::shared_ptr<platform::DispatchQueue> cleanupQueue_;
  std::mutex timerLock_;
  std::shared_ptr<platform::DispatchSourceTimer> timer_;
};

}  // namespace qvx
