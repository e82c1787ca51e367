/*
 * Derives the reason for this start from the record the previous run stored, and keeps that record
 * current for the next launch. appStartReason() has to run before the first trackAppState(), which
 * replaces the previous run's record with the present one.
 */
#include "agent/ios-core/AppState/app_state_tracker.h"

#include <utility>

namespace qvx {

AppStateTracker::AppStateTracker(
    std::shared_ptr<BasicDataProviderProtocol> dataProvider,
    std::shared_ptr<CrashReporting> crashReporting,
    std::shared_ptr<JSONDataStoreProtocol<AppStateTrackingData>> dataStore)
    : dataProvider_(std::move(dataProvider)),
      crashReporting_(std::move(crashReporting)),
      dataStore_(std::move(dataStore)) {}

AppStartReason AppStateTracker::appStartReason() {
  const auto stored = dataStore_->read();
  if (!stored) return AppStartReason::noData;
  // The first match wins, so the order counts: a regular exit followed by an OS update is still
  // reported as exit.
  if (stored->appVersion != dataProvider_->appShortVersion()) return AppStartReason::appUpgrade;
  if (stored->wasExit) return AppStartReason::exit;
  if (crashReporting_ && crashReporting_->hasPendingReport()) return AppStartReason::crash;
  if (stored->osVersion != dataProvider_->operatingSystemVersion()) {
    return AppStartReason::osUpgrade;
  }
  return stored->wasInBackground ? AppStartReason::boom : AppStartReason::foom;
}

void AppStateTracker::trackAppState() {
  AppStateTrackingData record;
  record.appVersion = dataProvider_->appShortVersion();
  record.wasExit = exit_.load();
  record.osVersion = dataProvider_->operatingSystemVersion();
  record.wasInBackground = isInBackground_.load();
  std::lock_guard guard(writeLock_);
  if (written_ == record) return;
  // Remembered only after a successful write, so a failed one is tried again on the next call.
  if (dataStore_->persist(record)) written_ = std::move(record);
}

void AppStateTracker::atExit() {
  exit_.store(true);
  trackAppState();
}

}  // namespace qvx
