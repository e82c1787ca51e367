#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/configuration_changes_listener.h"
#include "agent/ios-core/Contracts/data_privacy_change_listener.h"
#include "agent/ios-core/Dispatching/dispatching_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class DataPrivacyManagerInternalProtocol;
class Gen3ConfigProvider;
class HybridInformationProvider;

// The values hybrid and cross-platform layers are told, in the order in which they are encoded.
struct PublisherValues {
  bool gen3Enabled = false;
  bool touchInteractionEnabled = false;
  std::string tracestateKeyPrefix;
  std::string instanceId;
  std::string sessionId;
  std::string applicationId;
  std::int64_t dataCollectionLevel = 0;
  bool crashReporting = false;
  bool trafficControl = false;
  bool agentStatus = false;
  bool traceContextEnabled = false;
  bool sessionReplayEnabled = false;
  bool replayMetricsEnabled = true;
  std::string crossPlatformPreviewRecordingAlgorithm;
  bool gen3IdsEnabled = false;
  std::string userId;
  std::string userSessionId;
  std::string sequenceNumber;
  bool userSessionActive = false;

  // The 19 keys as published: "0" ids become the empty text, then the record goes through JSON
  // and back; an empty dictionary when that fails.
  platform::ValueDict published() const;
};

// Keeps the snapshot of 19 values that hybrid and cross-platform layers need and hands the whole
// of it to every subscriber whenever one of them changes. One per process, made by the service
// registry, which registers it with six fan-outs.
//
// Everything runs on one serial queue: the replay-state, new-session, configuration, identity and
// privacy handlers and addSubscriber wait for it, the user-session handlers do not. A call made on
// that queue (a subscriber calling back) runs at once, and a publication walks a copy of the
// subscriber list, so a subscriber may call the publisher without hanging the app.
class HybridConfigurationPublisher final
    : public ConfigurationChangesListener,
      public SessionConfigurationChangesListener,
      public DataPrivacyChangeListener,
      public UserSessionObserver,
      public NewSessionStartedListener,
      public SessionReplayStateChangeListener,
      public std::enable_shared_from_this<HybridConfigurationPublisher> {
 public:
  using Subscriber = std::function<void(const platform::ValueDict&)>;

  static constexpr const char* kQueueLabel = "com.quorvane.configurationpublisher";

  // "rn" and "fl"; no other flavour counts.
  static bool isCrossPlatformFlavor(const std::string& filteredFlavor) {
    return filteredFlavor == "rn" || filteredFlavor == "fl";
  }

  // The session identity and privacy manager are read once, for the first snapshot. Without
  // `dispatching` a new queue under kQueueLabel is made.
  HybridConfigurationPublisher(std::int64_t maxSubscribers, std::shared_ptr<LoggerProtocol> logger,
                               SessionConfigProtocol& sessionConfig,
                               std::shared_ptr<HybridInformationProvider> configInformationProvider,
                               std::shared_ptr<Gen3ConfigProvider> gen3ConfigProvider,
                               DataPrivacyManagerInternalProtocol& dataPrivacyManager,
                               std::string applicationId, bool isCrossPlatformFlavor,
                               std::shared_ptr<DispatchingProtocol> dispatching = nullptr,
                               std::vector<Subscriber> subscribers = {});

  // Registers the subscriber and sends it the current snapshot alone; refused with a warning
  // once the limit is reached.
  void addSubscriber(Subscriber subscriber);
  // The replay framework's state; the second name is the same update.
  void sessionReplayStateDidChange(bool isRecording,
                                   const std::optional<std::string>& cpPreviewAlgorithm) override;
  void updateSessionReplayState(bool isRecording,
                                const std::optional<std::string>& cpPreviewAlgorithm);
  void newSessionStarted() override;
  void configurationDidChange(const BeaconResponseV4& configuration) override;
  void configurationDidChange(SessionConfigProtocol& sessionConfig) override;
  void dataPrivacyDidChange(int dataCollectionLevel, bool crashReportingEnabled) override;
  void sessionStarted(const std::string& userId, const std::string& sessionId,
                      std::int64_t sequence) override;
  void sessionEnded(const std::string& userId, const std::string& sessionId,
                    std::int64_t sequence) override;

  // The snapshot as stored (for tests).
  PublisherValues cachedValues() const;

 private:
  void onQueue(const std::function<void()>& work) const;
  void publish();
  void deliver(const Subscriber& subscriber, const platform::ValueDict& configuration) const;

  std::int64_t maxSubscribers_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<HybridInformationProvider> configInformationProvider_;
  std::shared_ptr<Gen3ConfigProvider> gen3ConfigProvider_;
  std::shared_ptr<DispatchingProtocol> dispatching_;
  bool isCrossPlatformFlavor_;
  // Below: only on the queue.
  bool sessionReplayModuleRecording_ = false;
  std::vector<Subscriber> subscribers_;
  PublisherValues cachedValues_;
};

}  // namespace qvx
