/*
 * Caches the agent's configuration values and delivers them to subscribers as one dictionary.
 * After construction the cache and the subscriber list are touched only on the dispatching queue,
 * through onQueue() or async(). Most change callbacks compare the new values with the cache and
 * publish only when something differs, and they return after the delivery is done. Session start
 * and end are queued instead, without making the caller wait.
 */
#include "agent/ios-core/HybridBridge/hybrid_configuration_publisher.h"

#include <algorithm>
#include <exception>

#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {
namespace {

// An id of zero is published as empty text: "0" becomes "" while "42" stays "42". The cache itself
// keeps "0", so comparisons with std::to_string results still work.
std::string idText(const std::string& id) { return id == "0" ? std::string() : id; }

}  // namespace

platform::ValueDict PublisherValues::published() const {
  using platform::Value;
  // The keys are what subscribers look up, so renaming one breaks them. Only the instance and
  // session ids go through idText(); the user session values are published as they are.
  const platform::ValueDict record{
      {"3rd_gen_enabled", Value(gen3Enabled)},
      {"touch_interaction_enabled", Value(touchInteractionEnabled)},
      {"tracestate_key_prefix", Value(tracestateKeyPrefix)},
      {"instance_id", Value(idText(instanceId))},
      {"session_id", Value(idText(sessionId))},
      {"application_id", Value(applicationId)},
      {"data_collection_level", Value(dataCollectionLevel)},
      {"crash_reporting", Value(crashReporting)},
      {"traffic_control", Value(trafficControl)},
      {"agent_status", Value(agentStatus)},
      {"trace_context_enabled", Value(traceContextEnabled)},
      {"session_replay_enabled", Value(sessionReplayEnabled)},
      {"replay_metrics_enabled", Value(replayMetricsEnabled)},
      {"session_replay_capture_mode", Value(crossPlatformPreviewRecordingAlgorithm)},
      {"3rd_gen_ids_enabled", Value(gen3IdsEnabled)},
      {"user_id", Value(userId)},
      {"user_session_id", Value(userSessionId)},
      {"sequence_number", Value(sequenceNumber)},
      {"user_session_active", Value(userSessionActive)},
  };
  // Through JSON and back, so subscribers get exactly what JSON can carry (text that is not
  // UTF-8, for one, fails the round trip).
  const auto text = platform::JSONSerialization::dataWithJSONObject(record);
  // A failed step yields an empty dictionary rather than an error, and subscribers are still
  // called with it.
  if (!text) return {};
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(text.value());
  if (!parsed) return {};
  const auto* dictionary = parsed.value().dictPtr();
  return dictionary ? *dictionary : platform::ValueDict{};
}

// The subscribers given here are stored without a first delivery and without a check against the
// limit; they hear the values at the next publish. Without a dispatching object the publisher
// makes a serial queue of its own. Both providers must be non-null, because they are read below.
HybridConfigurationPublisher::HybridConfigurationPublisher(
    std::int64_t maxSubscribers, std::shared_ptr<LoggerProtocol> logger,
    SessionConfigProtocol& sessionConfig,
    std::shared_ptr<HybridInformationProvider> configInformationProvider,
    std::shared_ptr<Gen3ConfigProvider> gen3ConfigProvider,
    DataPrivacyManagerInternalProtocol& dataPrivacyManager, std::string applicationId,
    bool isCrossPlatformFlavor, std::shared_ptr<DispatchingProtocol> dispatching,
    std::vector<Subscriber> subscribers)
    : maxSubscribers_(maxSubscribers),
      logger_(std::move(logger)),
      configInformationProvider_(std::move(configInformationProvider)),
      gen3ConfigProvider_(std::move(gen3ConfigProvider)),
      dispatching_(dispatching ? std::move(dispatching)
                               : std::make_shared<Dispatching>(Dispatching::serial(kQueueLabel))),
      isCrossPlatformFlavor_(isCrossPlatformFlavor),
      subscribers_(std::move(subscribers)) {
  // Nobody else can hold the object yet, so the cache is filled directly and not on the queue. The
  // providers are read through the members because the parameters have been moved from.
  PublisherValues& v = cachedValues_;
  v.gen3Enabled = gen3ConfigProvider_->gen3Enabled();
  v.touchInteractionEnabled = gen3ConfigProvider_->isTouchUserInteractionEnabled();
  v.tracestateKeyPrefix = configInformationProvider_->traceStateKeyPrefix();
  v.instanceId = std::to_string(sessionConfig.visitorId());
  v.sessionId = std::to_string(sessionConfig.sessionId());
  v.applicationId = std::move(applicationId);
  v.dataCollectionLevel = static_cast<std::int64_t>(dataPrivacyManager.dataCollectionLevel());
  v.crashReporting = dataPrivacyManager.isCrashReportingOptedIn();
  // Traffic control is the opposite of an active session: an inactive one publishes true.
  v.trafficControl = !sessionConfig.isActive();
  v.agentStatus = configInformationProvider_->agentStatus();
  v.traceContextEnabled = configInformationProvider_->traceContextEnabled();
}

// In both branches the work has finished on return, which is why callers may capture their
// arguments by reference.
void HybridConfigurationPublisher::onQueue(const std::function<void()>& work) const {
  // A subscriber calling back runs on the queue already: waiting for it would never end.
  if (dispatching_->queue()->isCurrent()) {
    work();
  } else {
    dispatching_->sync(work);
  }
}

// Catches whatever a subscriber throws, so the ones after it still get their delivery and the
// queue's work carries on.
void HybridConfigurationPublisher::deliver(const Subscriber& subscriber,
                                           const platform::ValueDict& configuration) const {
  try {
    subscriber(configuration);
  } catch (const std::exception& error) {
    logger_->severe(LogCategory::general, __FILE__, __LINE__,
                    std::string("A configuration subscriber failed: ") + error.what());
  } catch (...) {
    logger_->severe(LogCategory::general, __FILE__, __LINE__, "A configuration subscriber failed.");
  }
}

// Has to run on the queue, since it reads the cache and the list without any lock. The dictionary
// is built once and shared by all deliveries of this round.
void HybridConfigurationPublisher::publish() {
  const platform::ValueDict configuration = cachedValues_.published();
  // A subscriber that adds another runs addSubscriber() inline, and growing the vector would
  // invalidate the loop's iterators. The added one is missing from this copy but gets its own
  // first delivery there.
  const std::vector<Subscriber> subscribers = subscribers_;  // a subscriber may add one
  for (const auto& subscriber : subscribers) deliver(subscriber, configuration);
}

void HybridConfigurationPublisher::addSubscriber(Subscriber subscriber) {
  if (!subscriber) return;
  onQueue([&] {
    // With a maximum of 2, the third subscriber meets 2 >= 2 and is dropped with a warning. A
    // maximum of zero or less accepts none.
    if (static_cast<std::int64_t>(subscribers_.size()) >= maxSubscribers_) {
      logger_->warning(LogCategory::general, __FILE__, __LINE__,
                       "Too many subscribers added, max amount is " +
                           std::to_string(maxSubscribers_) + " - discarding new subscriber.");
      return;
    }
    // Stored before the first delivery, so a change that the subscriber triggers while being
    // called already reaches it. It stays in the list even if that delivery fails.
    subscribers_.push_back(subscriber);
    deliver(subscriber, cachedValues_.published());
  });
}

void HybridConfigurationPublisher::sessionReplayStateDidChange(
    bool isRecording, const std::optional<std::string>& cpPreviewAlgorithm) {
  onQueue([&] {
    sessionReplayModuleRecording_ = isRecording;
    // In the cross-platform flavor, replay counts as enabled only when gen3 is on: with gen3 off,
    // a recording module still publishes false. Other flavors publish isRecording directly.
    const bool enabled =
        (isCrossPlatformFlavor_ && !gen3ConfigProvider_->gen3Enabled()) ? false : isRecording;
    const std::string mode = cpPreviewAlgorithm.value_or("");
    PublisherValues& v = cachedValues_;
    if (enabled == v.sessionReplayEnabled && mode == v.crossPlatformPreviewRecordingAlgorithm) {
      return;
    }
    v.sessionReplayEnabled = enabled;
    // The capture mode is published only while replay is enabled and is empty otherwise.
    v.crossPlatformPreviewRecordingAlgorithm = enabled ? mode : std::string();
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  std::string("Publishing session_replay_enabled=") + (enabled ? "true" : "false") +
                      " session_replay_capture_mode=" + v.crossPlatformPreviewRecordingAlgorithm);
    publish();
  });
}

void HybridConfigurationPublisher::updateSessionReplayState(
    bool isRecording, const std::optional<std::string>& cpPreviewAlgorithm) {
  sessionReplayStateDidChange(isRecording, cpPreviewAlgorithm);
}

// The callback brings no values, so the flag is read again from the provider; an unchanged flag
// publishes nothing.
void HybridConfigurationPublisher::newSessionStarted() {
  onQueue([&] {
    const bool gen3Enabled = gen3ConfigProvider_->gen3Enabled();
    if (gen3Enabled == cachedValues_.gen3Enabled) return;
    cachedValues_.gen3Enabled = gen3Enabled;
    publish();
  });
}

void HybridConfigurationPublisher::configurationDidChange(const BeaconResponseV4& configuration) {
  onQueue([&] {
    PublisherValues& v = cachedValues_;
    const auto& app = configuration.appConfig;
    // Without an app section the agent status keeps its cached value, while touch falls back to
    // false and trace context to true. A missing environment section gives an empty prefix.
    const bool agentStatus = app ? app->capture : v.agentStatus;
    // Touch needs the entry "all" in the list; other entries alone leave it false. The null check
    // has to come first, as the search reads through app.
    const bool touch = app && std::find(app->userInteractionCapture.begin(),
                                        app->userInteractionCapture.end(),
                                        "all") != app->userInteractionCapture.end();
    const std::string prefix = configuration.environmentConfig
                                   ? configuration.environmentConfig->tracestateKeyPrefix.value_or("")
                                   : std::string();
    const bool traceContext = app ? app->traceContext : true;
    if (agentStatus == v.agentStatus && touch == v.touchInteractionEnabled &&
        prefix == v.tracestateKeyPrefix && traceContext == v.traceContextEnabled) {
      return;
    }
    v.agentStatus = agentStatus;
    v.touchInteractionEnabled = touch;
    v.tracestateKeyPrefix = prefix;
    v.traceContextEnabled = traceContext;
    v.gen3IdsEnabled = false;
    publish();
  });
}

void HybridConfigurationPublisher::configurationDidChange(SessionConfigProtocol& sessionConfig) {
  // The session is read on the calling thread, before entering the queue, so the work below
  // compares and stores one set of values.
  const std::string instanceId = std::to_string(sessionConfig.visitorId());
  const std::string sessionId = std::to_string(sessionConfig.sessionId());
  const bool trafficControl = !sessionConfig.isActive();
  onQueue([&] {
    PublisherValues& v = cachedValues_;
    if (instanceId == v.instanceId && sessionId == v.sessionId &&
        trafficControl == v.trafficControl) {
      return;
    }
    v.instanceId = instanceId;
    v.sessionId = sessionId;
    v.trafficControl = trafficControl;
    publish();
  });
}

// Nothing is published when both values equal the cached ones; if either differs, both are stored
// before a single publish.
void HybridConfigurationPublisher::dataPrivacyDidChange(int dataCollectionLevel,
                                                        bool crashReportingEnabled) {
  onQueue([&] {
    PublisherValues& v = cachedValues_;
    if (dataCollectionLevel == v.dataCollectionLevel && crashReportingEnabled == v.crashReporting) {
      return;
    }
    v.dataCollectionLevel = dataCollectionLevel;
    v.crashReporting = crashReportingEnabled;
    publish();
  });
}

// The arguments are copied into the queued work, since the caller's strings may be gone when it
// runs. The weak pointer lets the publisher be destroyed meanwhile, in which case the update is
// dropped; it also requires the publisher to be owned by a shared_ptr. There is no comparison
// here: every start publishes.
void HybridConfigurationPublisher::sessionStarted(const std::string& userId,
                                                  const std::string& sessionId,
                                                  std::int64_t sequence) {
  dispatching_->async([weak = weak_from_this(), userId, sessionId, sequence] {
    auto self = weak.lock();
    if (!self) return;
    PublisherValues& v = self->cachedValues_;
    v.userId = userId;
    v.userSessionId = sessionId;
    v.sequenceNumber = std::to_string(sequence);
    v.userSessionActive = true;
    self->publish();
  });
}

// Changes only the cached flag. The user id, session id and sequence number stay, and subscribers
// see the new flag with their next delivery.
void HybridConfigurationPublisher::sessionEnded(const std::string&, const std::string&,
                                                std::int64_t) {
  dispatching_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->cachedValues_.userSessionActive = false;
  });
}

// The copy is taken on the queue, so it never mixes old and new values of one update. On a serial
// queue, a caller from another thread also waits for session updates queued earlier and finds them
// in the copy.
PublisherValues HybridConfigurationPublisher::cachedValues() const {
  PublisherValues copy;
  onQueue([&] { copy = cachedValues_; });
  return copy;
}

}  // namespace qvx
