#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"
#include "platform/foundation/url/url_session.h"
#include "platform/foundation/values/date.h"

namespace qvx {

class LegacyLoggerProtocol;
class LoggerProtocol;
class MethodExchange;
class SessionReplayStateChangeListener;
class ViewChangeListener;

// The agent's settings the session-replay library consults, each read at the moment of the call.
class ReplayAgentSettings {
 public:
  virtual ~ReplayAgentSettings() = default;
  virtual std::string filteredFlavor() const = 0;
  virtual bool enableSwiftUISessionReplayInstrumentation() const = 0;
  virtual bool useHitTestImplementation() const = 0;
  virtual bool shouldUseNewVcImplementation() const = 0;
  virtual bool shouldDebugMask() const = 0;
  virtual bool shouldDebugFrameHighlight() const = 0;
  virtual bool shouldAllowAnyCert() const = 0;
  virtual std::vector<std::string> excludedSRControls() const = 0;
  virtual std::string sessionReplayVersion() const = 0;
  virtual std::string logLevel() const = 0;
  // The replay framework's version text, from the frameworks loaded in the process.
  virtual std::string getReplayAgentVersionString() const = 0;
};

// What the session-replay library asks of the agent, and its only road to it. The agent library
// hands out one port per process (replayAgentPort()); the replay's registry passes it on. Every
// call asks the agent afresh, so services the agent (or a test) replaces are seen at once. Calls
// may come from any thread.
class ReplayAgentPort : public ReplayAgentSettings {
 public:
  // ---- Logging ----
  // The face every replay line goes to (null while the agent has none).
  virtual std::shared_ptr<LegacyLoggerProtocol> legacyLogger() const = 0;
  // The agent's logger, for lines that carry a self-monitoring event.
  virtual std::shared_ptr<LoggerProtocol> logger() const = 0;
  // Whether a line of `level` would be written now (true while the agent has no logger).
  virtual bool wouldLog(LogLevel level) const = 0;

  // ---- Time ----
  virtual platform::Date agentTime() const = 0;

  // ---- More settings: the start's and the upload's ----
  virtual bool hasMandatoryProperties() const = 0;
  virtual std::string beaconUrl() const = 0;
  virtual std::string applicationId() const = 0;
  // Screenshot kilobytes that call for an upload.
  virtual std::int64_t syncImageKBThreshold() const = 0;

  // ---- Trust ----
  // Holds an upload's server-trust challenge to the public-key pins the agent's own requests are
  // held to: with pins configured, calls `completion` (use the credential, or cancel) and returns
  // true; otherwise calls nothing and returns false.
  virtual bool answerPinnedServerTrust(
      const platform::NSURLAuthenticationChallengeRef& challenge,
      const platform::NSURLSessionChallengeCompletion& completion) const = 0;

  // ---- Method exchange ----
  // The process's one method exchange: every engine exchanges through it and holds its lock
  // across one class's install, so no two exchanges interleave.
  virtual std::shared_ptr<MethodExchange> methodExchange() const = 0;

  // ---- Fan-outs and reports ----
  // The fan-out that tells the agent whether the replay records.
  virtual std::shared_ptr<SessionReplayStateChangeListener> replayStateChanges() const = 0;
  // Adds a listener to the agent's view-change registry (held for the life of the process).
  virtual void addViewChangeListener(const std::shared_ptr<ViewChangeListener>& listener) const = 0;
  // Reports one self-monitoring event of the agent's classic half; nothing while it has no
  // self-monitoring.
  virtual void reportSelfMonitoringEvent(const std::string& name,
                                         const std::string& payload) const = 0;
};

// The agent's port for the replay library: made on first use, never destroyed. Defined by the
// agent library beside the classic core's road to the core module (it reaches both halves).
const std::shared_ptr<ReplayAgentPort>& replayAgentPort();

}  // namespace qvx
