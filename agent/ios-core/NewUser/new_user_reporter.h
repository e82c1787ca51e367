#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Contracts/data_privacy_change_listener.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Contracts/proxy_events.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"
#include "agent/ios-core/NewUser/new_user_checking.h"

namespace qvx {

// Sends the new-user event as soon as the privacy level and the communication manager allow it,
// exactly once: evaluations may arrive on several threads at once (start, privacy changes, new
// sessions), and only one of them hands the event over. The user stays new until the
// communication manager has accepted the event, so an event it discards is tried again later.
class NewUserReporter final : public NewSessionStartedListener, public DataPrivacyChangeListener {
 public:
  NewUserReporter(
      std::shared_ptr<NewUserChecking> checker,
      std::shared_ptr<CommunicationManagerProtocol> communicationManager,
      std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager,
      std::shared_ptr<ListenerManager<DataPrivacyChangeListener>> proxyDataPrivacyChange,
      std::shared_ptr<ListenerManager<NewSessionStartedListener>> proxyNewSessionStarted,
      std::shared_ptr<LoggerProtocol> logger);

  // `shouldAllowEventsReporting`: the privacy answer when the caller knows it; otherwise the
  // privacy manager is asked.
  void evaluate(std::optional<bool> shouldAllowEventsReporting);

  void newSessionStarted() override;
  void dataPrivacyDidChange(int dataCollectionLevel, bool crashReportingEnabled) override;

  const std::shared_ptr<NewUserChecking>& checker() const { return checker_; }
  const std::shared_ptr<ListenerManager<DataPrivacyChangeListener>>& proxyDataPrivacyChange()
      const {
    return proxyDataPrivacyChange_;
  }
  const std::shared_ptr<ListenerManager<NewSessionStartedListener>>& proxyNewSessionStarted()
      const {
    return proxyNewSessionStarted_;
  }

 private:
  std::shared_ptr<NewUserChecking> checker_;
  std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager_;
  std::shared_ptr<ListenerManager<DataPrivacyChangeListener>> proxyDataPrivacyChange_;
  std::shared_ptr<ListenerManager<NewSessionStartedListener>> proxyNewSessionStarted_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::atomic<bool> handingOver_{false};
};

}  // namespace qvx
