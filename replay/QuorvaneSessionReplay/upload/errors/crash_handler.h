#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/crash_listener.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class POIOperationFactory;
class Synchronizer;
class Workable;

// The one handler of crashed visits (key "CrashHandler"), told of them as the CrashListener of the
// agent's notifications: it queues the processing of old and crashed sessions on the worker, then
// a sync. Held by a shared_ptr: the success of the processing holds the handler.
class CrashHandler : public CrashListener, public std::enable_shared_from_this<CrashHandler> {
 public:
  CrashHandler(std::shared_ptr<Workable> workable, std::shared_ptr<Synchronizer> synchronizer,
               std::shared_ptr<CurrentSessionDataSource> currentSessionDS,
               std::shared_ptr<POIOperationFactory> poiOperationFactory)
      : workable_(std::move(workable)),
        synchronizer_(std::move(synchronizer)),
        currentSessionDS_(std::move(currentSessionDS)),
        poiOperationFactory_(std::move(poiOperationFactory)) {}
  ~CrashHandler() override = default;

  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  const std::shared_ptr<Workable>& workable() const { return workable_; }
  const std::shared_ptr<Synchronizer>& synchronizer() const { return synchronizer_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDS() const {
    return currentSessionDS_;
  }
  const std::shared_ptr<POIOperationFactory>& poiOperationFactory() const {
    return poiOperationFactory_;
  }

  // Queues the processing of the stored sessions but the current one and returns. Its success
  // logs "Crashes processed with success, going to synch with server..." (SessionReplay, ALL) and
  // syncs every stored session; its errors are logged one by one (SEVERE) and start no upload.
  void crashesReceived(const CrashNotificationData& crashes) override;

 private:
  std::shared_ptr<Workable> workable_;
  std::shared_ptr<Synchronizer> synchronizer_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDS_;
  std::shared_ptr<POIOperationFactory> poiOperationFactory_;
};

}  // namespace qvx::replay
