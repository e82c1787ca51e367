#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"

namespace qvx {

class QVXDBManager;
class QVXGlobals;

// What the shared state holds as its database manager: forwards every job to the worker and, on
// the way, reports measurements that arrive after their session's end, counts root actions, and
// holds a purge of old sessions back (retrying every second, at most 20 s) while enqueued
// measurements wait for their parent action.
//
// Lock order: this object's lock, then the worker's.
class QVXDBManagerPreprocessor : public QVXDataPersistanceProtocol,
                                 public std::enable_shared_from_this<QVXDBManagerPreprocessor> {
 public:
  static std::shared_ptr<QVXDBManagerPreprocessor> initWithDBManager(
      std::shared_ptr<QVXDBManager> manager);

  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) override;
  bool enqueueCategory(int32_t category, std::any object) override;
  bool enqueueSession(std::shared_ptr<QVXSessionInfo> session,
                      const std::string& formattedCrash) override;
  bool enqueueDeleteMeasurements(std::vector<std::shared_ptr<QVXMeasurement>> list) override;
  bool startDBMgrThread() override;
  void stopDBMgrThread() override;
  void waitUntilDBMgrThreadStopped() override;
  void waitUntilQueueEmpty() override;
  int32_t status() const override;
  std::size_t actualQueueLength() const override;

  // The purge hold's test: no awaited parent, or the hold has lasted more than 20 s.
  bool canPurgeOtherSessions(const std::any& session);
  const std::shared_ptr<QVXDBManager>& dbManager() const { return dbManager_; }
  std::shared_ptr<QVXGlobals> globals() const;

  // The bookkeeping, for inspection.
  std::set<int32_t> passedByParents() const;
  std::set<int32_t> awaitedParents() const;
  bool isHoldingPurge() const { return purgeStart_.load() >= 0; }

 private:
  explicit QVXDBManagerPreprocessor(std::shared_ptr<QVXDBManager> manager);

  const std::shared_ptr<QVXDBManager> dbManager_;
  mutable std::recursive_mutex lock_;
  std::optional<QVXSessionIdentification> lastEndedSession_;
  double lastEndedSessionTime_ = 0;
  std::set<int32_t> passedByParents_;
  std::set<int32_t> awaitedParents_;
  // Agent time at which the running hold began; negative when none runs.
  std::atomic<double> purgeStart_{-1.0};
};

}  // namespace qvx
