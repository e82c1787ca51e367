#pragma once

#include <memory>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/proxy_data_privacy_change.h"

namespace qvx {

// The core module's window onto the user's privacy choices, which the classic core owns. Every
// gate asks the classic core's callbacks at the moment it is read; the callbacks are installed,
// read and called only on the privacy queue. Changes announced by the classic core are fanned out
// to the registered listeners.
//
// Listeners receive the level and opt-in read when the change was announced, asynchronously, and
// may read the gates themselves: they are called on a queue of their own, after the privacy queue
// has run everything queued before the announcement, never on the privacy queue. Those told are
// the listeners registered when the privacy queue takes the announcement.
class DataPrivacyManager final : public DataPrivacyManagerProtocol,
                                 public DataPrivacyManagerInternalProtocol,
                                 public std::enable_shared_from_this<DataPrivacyManager> {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.dataprivacy.queue";
  static constexpr const char* kListenerQueueLabel = "com.quorvane.dataprivacy.listeners.queue";

  DataPrivacyManager(std::shared_ptr<LoggerProtocol> logger,
                     std::shared_ptr<ProxyDataPrivacyChange> proxyDataPrivacyChange,
                     Dispatching queue);

  // DataPrivacyManagerProtocol
  void setCrashReportingOptInCallback(CrashReportingOptInCallback callback) override;
  void setDataCollectionLevelCallback(DataCollectionLevelCallback callback) override;
  void notifyDataPrivacyChanged() override;

  // DataPrivacyManagerInternalProtocol
  DataCollectionLevel dataCollectionLevel() override;
  bool shouldAllowViewContextTracking() override;
  bool shouldEnrichGeolocation() override;
  bool shouldAllowUserActions() override;
  bool shouldAllowEventsReporting() override;
  bool isCrashReportingOptedIn() override;

 private:
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<ProxyDataPrivacyChange> proxyDataPrivacyChange_;
  Dispatching queue_;
  CrashReportingOptInCallback crashReportingOptInCallback_;  // confined to queue_
  DataCollectionLevelCallback dataCollectionLevelCallback_;  // confined to queue_
  Dispatching listenerQueue_;
};

}  // namespace qvx
