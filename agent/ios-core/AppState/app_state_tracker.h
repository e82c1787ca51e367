#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "agent/ios-core/AppState/app_state_tracker_protocol.h"
#include "agent/ios-core/AppState/app_state_tracking_data.h"
#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Persistence/json_data_store.h"

namespace qvx {

// Remembers across launches how the previous run stood (app and OS version, background, regular
// exit) and names the reason of the present start from it. The flags may be set from any thread;
// the store serialises the writes. The hang detector asks for the record every second: a record
// equal to the last one this tracker wrote is not written again.
class AppStateTracker final : public AppStateTrackerProtocol,
                              public VisibilityChangeListenerProtocol {
 public:
  static constexpr const char* kFileName = "QVXCoreAppStateTrackingData.json";

  // `crashReporting` may be empty while there is no crash reporter: then no report is pending.
  AppStateTracker(std::shared_ptr<BasicDataProviderProtocol> dataProvider,
                  std::shared_ptr<CrashReporting> crashReporting,
                  std::shared_ptr<JSONDataStoreProtocol<AppStateTrackingData>> dataStore);

  AppStartReason appStartReason() override;
  void trackAppState() override;
  void atExit() override;

  void onToBackground() override { isInBackground_.store(true); }
  void onToForeground() override { isInBackground_.store(false); }

 private:
  std::shared_ptr<BasicDataProviderProtocol> dataProvider_;
  std::shared_ptr<CrashReporting> crashReporting_;
  std::shared_ptr<JSONDataStoreProtocol<AppStateTrackingData>> dataStore_;
  std::atomic<bool> isInBackground_{false};
  std::atomic<bool> exit_{false};
  std::mutex writeLock_;  // held while a record is compared and written
  std::optional<AppStateTrackingData> written_;
};

}  // namespace qvx
