#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/configuration_changes_listener.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"

namespace qvx {

struct BeaconResponseV4;
class ConfigurationManageable;

// The fixed parts of the agent's tracestate member and the shortening of a tracestate.
struct TracestateHeaderFormatter {
  static constexpr int capture = 0;
  static constexpr const char* marker = "@qvr=2";

  // The application id split at "-", its first three pieces joined with nothing between them.
  static std::string formatAppId(std::string_view id);
  // Lengths in characters. A text longer than maxLength loses, first, every member equal to a
  // member longer than maxMemberLength (in the order first split, until the text fits), then
  // members from its end until it fits.
  static std::string truncateIfNeeded(std::string_view tracestate, std::size_t maxLength,
                                      std::size_t maxMemberLength);
};

// Where the traceparent of the agent's tracestate member comes from.
enum class TraceparentSource { generated = 1, propagated = 2 };

// Decides the W3C trace context of a request. The identity it writes into the tracestate (key
// prefix, visitor and session ids, the on/off switch) follows the configuration and session
// fan-outs; each change swaps one immutable record, and every makeTrace reads one record, so a
// request thread never sees a half-written value or two sessions' ids in one tracestate.
class TraceContextBuilder final : public TraceContextBuilding,
                                  public ConfigurationChangesListener,
                                  public SessionConfigurationChangesListener {
 public:
  static constexpr std::size_t kMaxTracestateLength = 512;
  static constexpr std::size_t kMaxMemberLength = 128;
  // Members of a request's own tracestate that are kept beside the agent's member.
  static constexpr std::size_t kMaxForeignMembers = 31;

  // A prefix that is no valid tracestate key start (",", "=", blanks, control or non-ASCII bytes)
  // counts as absent, with a warning.
  TraceContextBuilder(std::string applicationId, const std::optional<std::string>& keyPrefix,
                      bool isEnabled, std::string instanceId, std::string userSessionId,
                      std::shared_ptr<LoggerProtocol> logger);

  // As the registry builds it: the application id, the stored version 4 configuration and the
  // current session identity.
  static std::shared_ptr<TraceContextBuilder> make(std::string applicationId,
                                                   const ConfigurationManageable& configuration,
                                                   SessionConfigProtocol& session,
                                                   std::shared_ptr<LoggerProtocol> logger);

  TraceContext makeTrace(const std::optional<std::string>& traceparent,
                         const std::optional<std::string>& tracestate) override;
  bool isHeaderValid(const std::string& traceparent) override;

  // A new key prefix replaces the old one (an absent or unusable one keeps it); the switch follows
  // the application part's traceContext, on without one.
  void configurationDidChange(const BeaconResponseV4& configuration) override;
  void configurationDidChange(SessionConfigProtocol& sessionConfig) override;

  // The values in force (tests).
  std::string tracestateKeyPrefix() const { return snapshot()->keyPrefix; }
  std::string instanceId() const { return snapshot()->instanceId; }
  std::string userSessionId() const { return snapshot()->userSessionId; }
  bool isEnabled() const { return snapshot()->isEnabled; }

 private:
  struct Identity {
    std::string keyPrefix;
    std::string instanceId;
    std::string userSessionId;
    bool isEnabled = true;
  };

  std::shared_ptr<const Identity> snapshot() const;
  void swap(const std::function<void(Identity&)>& change);
  std::optional<std::string> usablePrefix(const std::optional<std::string>& prefix) const;
  std::optional<std::string> makeTracestateHeader(const Identity& identity,
                                                  const std::string& parentId,
                                                  TraceparentSource source,
                                                  const std::optional<std::string>& appended) const;

  const std::string applicationId_;
  const std::string formattedAppId_;
  const std::shared_ptr<LoggerProtocol> logger_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Identity> identity_;
};

}  // namespace qvx
