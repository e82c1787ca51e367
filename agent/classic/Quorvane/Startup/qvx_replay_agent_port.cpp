/*
 * Gives replay code one object through which it reaches the agent's loggers, clock, configuration,
 * certificate pinning, method exchange and listeners. It holds no data of its own: each method
 * forwards to a static service or shared instance, and most configuration getters go through
 * properties(). Requests flow inwards as plain calls, while view changes flow back to the
 * listeners registered with addViewChangeListener(). replayAgentPort() creates the single instance
 * on first use and hands out the same pointer afterwards.
 */
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_on_change_events_observer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/ios-core/Communication/URLSession/public_key_pinning.h"
#include "agent/ios-core/Contracts/replay_agent_port.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/bundle.h"

namespace qvx {

namespace {

// The port over both halves of the agent: the core module's services through QVXCore, asked
// afresh on every call, and the classic core's view-change registry and self-monitoring.
class QVXReplayAgentPort final : public ReplayAgentPort {
 public:
  std::shared_ptr<LegacyLoggerProtocol> legacyLogger() const override {
    return QVXCore::getLegacyLogger();
  }
  std::shared_ptr<LoggerProtocol> logger() const override { return QVXCore::getLogger(); }
  bool wouldLog(LogLevel level) const override {
    // With no logger to ask, every level counts as logged, so callers go on to build their
    // messages instead of skipping them.
    const std::shared_ptr<LoggerProtocol>& levels = QVXCore::retainedLogger();
    return !levels || levels->wouldLog(level);
  }

  platform::Date agentTime() const override { return QVXCore::retainedTimeline()->agentTime(); }

  std::string filteredFlavor() const override { return properties().filteredFlavor(); }
  std::string logLevel() const override { return properties().logLevel(); }
  std::string sessionReplayVersion() const override { return properties().sessionReplayVersion(); }
  std::string getReplayAgentVersionString() const override {
    // The version is worked out from the frameworks loaded in the process, so the list is fetched
    // again on each call.
    return properties().getReplayAgentVersionString(platform::Bundle::allFrameworks());
  }
  bool hasMandatoryProperties() const override {
    return QVXCore::getPropertyManager()->hasMandatoryProperties();
  }
  std::string beaconUrl() const override { return properties().beaconUrl(); }
  std::string applicationId() const override { return properties().applicationId(); }
  bool enableSwiftUISessionReplayInstrumentation() const override {
    return properties().enableSwiftUISessionReplayInstrumentation();
  }
  bool useHitTestImplementation() const override { return properties().useHitTestImplementation(); }
  bool shouldUseNewVcImplementation() const override {
    return properties().shouldUseNewVcImplementation();
  }
  bool shouldDebugMask() const override { return properties().shouldDebugMask(); }
  bool shouldDebugFrameHighlight() const override {
    return properties().shouldDebugFrameHighlight();
  }
  bool shouldAllowAnyCert() const override {
    // Checks the manager itself instead of using properties(), so that with no property manager
    // the answer is false and certificates keep being verified.
    const auto& manager = QVXCore::retainedPropertyManager();
    return manager && manager->shouldAllowAnyCert();
  }
  std::vector<std::string> excludedSRControls() const override {
    return properties().excludedSRControls();
  }
  std::int64_t syncImageKBThreshold() const override { return properties().syncImageKBThreshold(); }

  bool answerPinnedServerTrust(
      const platform::NSURLAuthenticationChallengeRef& challenge,
      const platform::NSURLSessionChallengeCompletion& completion) const override {
    return PublicKeyPinning::answerChallenge(challenge, completion);
  }

  std::shared_ptr<MethodExchange> methodExchange() const override {
    return QVXCore::methodExchange();
  }

  std::shared_ptr<SessionReplayStateChangeListener> replayStateChanges() const override {
    return QVXCore::proxySessionReplayStateChange();
  }
  void addViewChangeListener(const std::shared_ptr<ViewChangeListener>& listener) const override {
    // The registry is the process-wide observer, so listeners added through the port join those
    // that other code has added.
    QVXOnChangeEventsObserver::sharedInstance()->addListener(listener);
  }
  void reportSelfMonitoringEvent(const std::string& name,
                                 const std::string& payload) const override {
    const auto globals = QVXGlobals::sharedInstance();
    // Reporting is best effort: without the shared state or a self-monitoring manager the event is
    // dropped silently, and the manager's own result is ignored, so callers cannot tell whether it
    // was stored.
    if (!globals) return;
    if (const auto manager = globals->selfMonitoringManager()) {
      (void)manager->monitoringEventWithName(name, payload);
    }
  }

 private:
  // Dereferences the retained manager without a check, so one must exist before any getter built
  // on this is called. The reference is meant for immediate use within a call and should not be
  // stored.
  static const PropertyManager& properties() { return *QVXCore::retainedPropertyManager(); }
};

}  // namespace

const std::shared_ptr<ReplayAgentPort>& replayAgentPort() {
  // Never destroyed: replay work may still run while the process ends.
  static const auto& port =
      *new std::shared_ptr<ReplayAgentPort>(std::make_shared<QVXReplayAgentPort>());
  return port;
}

}  // namespace qvx
