#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "platform/dispatch/dispatch_semaphore.h"

namespace qvx {

class QVXAgentController;
class QVXDatabaseFileSizeMonitor;
class QVXSessionIdentificationProtocol;
class SecondGenEventThrottling;

// One queued job: a category and its object.
struct QVXDBQueueElement {
  int32_t category = 0;
  std::any object;
  bool active = true;
};

// The object of a crash-report job.
class QVXDBQueueCrashInfo {
 public:
  static std::shared_ptr<QVXDBQueueCrashInfo> createSession(std::shared_ptr<QVXSessionInfo> session,
                                                            std::optional<std::string> crash) {
    auto info = std::make_shared<QVXDBQueueCrashInfo>();
    info->session = std::move(session);
    info->formattedCrash = std::move(crash);
    return info;
  }
  std::shared_ptr<QVXSessionInfo> session;
  std::optional<std::string> formattedCrash;
};

// The one worker that changes the classic store: a FIFO of jobs applied in order by its own
// thread ("QVX_DB_THREAD_<version>"). Consecutive inserts become one batch; the send-metrics job
// hands a session's unsent measurements to the communication thread; purge and orphan repair
// keep the store to live sessions.
//
// Locking: the manager's lock guards the queue only; no statement runs and no other service is
// called while it is held.
class QVXDBManager : public QVXDataPersistanceProtocol,
                     public std::enable_shared_from_this<QVXDBManager> {
 public:
  // The manager, its thread started when `start` is set.
  static std::shared_ptr<QVXDBManager> initAndStart(bool start);
  static std::shared_ptr<QVXDBManager> init() { return initAndStart(true); }
  ~QVXDBManager() override;
  QVXDBManager(const QVXDBManager&) = delete;
  QVXDBManager& operator=(const QVXDBManager&) = delete;

  // ---- QVXDataPersistanceProtocol ----
  bool enqueueSession(std::shared_ptr<QVXSessionInfo> session,
                      const std::string& formattedCrash) override;
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) override;
  bool enqueueDeleteMeasurements(QVXMeasurementList list) override;
  bool enqueueCategory(int32_t category, std::any object) override;
  bool startDBMgrThread() override;
  void stopDBMgrThread() override;
  void waitUntilDBMgrThreadStopped() override;
  void waitUntilQueueEmpty() override;
  int32_t status() const override { return status_.load(); }
  std::size_t actualQueueLength() const override;

  // True when a job after the first is an insert (1) or delete (2).
  bool hasMoreDBModificationsQueued() const;
  int32_t maxCachedCrashesCount() const;
  static void syncGetInProgressFromSession(const std::shared_ptr<QVXSessionInfo>& from,
                                           const std::shared_ptr<QVXSessionInfo>& to);
  // One pass over the jobs queued when it begins (the thread's work).
  void processDBQueue();
  // Deletes every stored session's crash report and measurements (rows stay).
  void cleanAllSessions();
  bool isMeasurementDated(const QVXMeasurement& measurement, int32_t keepCount) const;
  QVXMeasurementList getOrphanedMeasurementsInSessions(const QVXSessionList& sessions,
                                                       const QVXMeasurementList& measurements);
  // Re-creates the sessions of crash orphans (queued as inserts) and answers the other orphans.
  QVXMeasurementList fixOrphanedCrashesInOrphanedMeasurements(const QVXMeasurementList& orphans);

  // Collaborators; when unset, those of the shared state (throttler: none, nothing throttled).
  std::shared_ptr<QVXSqliteAbstractionLayer> sqlAbstractionLayer() const;
  void setSqlAbstractionLayer(std::shared_ptr<QVXSqliteAbstractionLayer> layer);
  std::shared_ptr<QVXAgentController> agentController() const;
  void setAgentController(std::weak_ptr<QVXAgentController> controller);
  void setEventThrottler(std::shared_ptr<SecondGenEventThrottling> throttler);
  std::shared_ptr<QVXDatabaseFileSizeMonitor> fileSizeMonitor() const;

 private:
  struct PendingWait;

  QVXDBManager();
  void run();
  void registerInstance();
  // Handles the first element; answers whether it is to be removed. `step` counts the pass.
  bool handle(const QVXDBQueueElement& element, std::size_t& step, std::size_t steps);
  void insertMeasurements(const std::shared_ptr<QVXMeasurement>& first, std::size_t& step,
                          std::size_t steps);
  void deleteMeasurements(const QVXMeasurementList& list);
  void insertCrashReport(const std::any& object);
  // Answers whether the element is to be removed.
  bool sendMetrics(const std::shared_ptr<QVXSessionInfo>& session);
  void purgeOldSessions(const std::shared_ptr<QVXSessionInfo>& current);
  void repairOrphans();
  void logSqlError();
  void removeFirst();
  std::optional<QVXDBQueueElement> first() const;
  // Blocks until `done` holds (checked at once, every 100 ms and whenever the worker notices),
  // at most `timeout` seconds.
  void waitFor(std::function<bool(const QVXDBManager&)> done, double timeout,
               const char* timeoutLine);
  void notifyWaiters();

  std::atomic<bool> exitThread_{false};
  mutable std::recursive_mutex lock_;
  std::deque<QVXDBQueueElement> messageQueue_;
  std::atomic<int32_t> status_{0};
  platform::DispatchSemaphore waitSemaphore_;

  mutable std::mutex collaboratorsLock_;
  std::weak_ptr<QVXAgentController> agentController_;
  std::shared_ptr<QVXSqliteAbstractionLayer> sqlAbstractionLayer_;
  std::shared_ptr<SecondGenEventThrottling> throttler_;
  std::shared_ptr<QVXDatabaseFileSizeMonitor> fileSizeMonitor_;

  std::mutex waitsLock_;
  std::vector<std::weak_ptr<PendingWait>> waits_;
};

}  // namespace qvx
