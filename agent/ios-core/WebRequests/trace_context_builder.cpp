/*
 * Works out the traceparent and tracestate a request should carry. The changeable identity sits in
 * one shared immutable record: construction and both configuration callbacks publish a new record,
 * and makeTrace takes one snapshot and uses it for the whole call. From there a valid incoming
 * traceparent is continued, anything else starts a fresh trace, and the agent's own tracestate
 * member is put in front of the members kept from the request. The text helpers work on views into
 * the incoming string, so that string must outlive the pieces cut from it.
 */
#include "agent/ios-core/WebRequests/trace_context_builder.h"

#include <vector>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "platform/foundation/values/text.h"
#include "platform/text/characters.h"

namespace qvx {
namespace {

// Gives at least one piece: empty text yields one empty piece, and "a,,b" yields "a", "" and "b".
// Empty pieces are kept, so joining with the same separator restores the text exactly.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

std::string joined(const std::vector<std::string_view>& members) {
  std::string text;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) text.push_back(',');
    text.append(members[i]);
  }
  return text;
}

// The key of a list member: the text before "=", without the blanks around it.
std::string_view memberKey(std::string_view member) {
  // Without "=" the search gives npos, and substr then takes the whole member as its key.
  std::string_view key = member.substr(0, member.find('='));
  while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
  return key;
}

// The request's own tracestate without a member of the agent's key and with at most `limit`
// members; the text as given when nothing goes.
std::string foreignMembers(const std::string& tracestate, std::string_view ownKey,
                           std::size_t limit) {
  const auto members = split(tracestate, ',');
  std::vector<std::string_view> kept;
  for (const std::string_view member : members) {
    // Comparing trimmed keys also catches an own member written with blanks after the comma, as in
    // "x=1, ab@qvr=2;...". Kept members retain their blanks.
    if (memberKey(member) != ownKey) kept.push_back(member);
  }
  // The cut comes after the agent's own members are gone, so a stale one takes no place from a
  // foreign one: 33 members with one of the agent's leave 32, of which the first 31 stay.
  if (kept.size() > limit) kept.resize(limit);
  return kept.size() == members.size() ? tracestate : joined(kept);
}

// One bad byte rejects the whole prefix. An empty prefix passes, and makeTrace then answers
// notInitialized for it.
bool isUsableKeyPrefix(std::string_view prefix) {
  for (const char ch : prefix) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == ',' || c == '=') return false;
  }
  return true;
}

}  // namespace

// "12-34-56-78" becomes "123456"; an id without "-" comes back whole.
std::string TracestateHeaderFormatter::formatAppId(std::string_view id) {
  const auto pieces = split(id, '-');
  std::string text;
  for (std::size_t i = 0; i < pieces.size() && i < 3; ++i) text.append(pieces[i]);
  return text;
}

// With maxLength 10 and maxMemberLength 4, "aaaaaa,bb,cc,dd" has 15 characters; dropping the long
// member leaves "bb,cc,dd" with 8, and nothing more is cut.
std::string TracestateHeaderFormatter::truncateIfNeeded(std::string_view tracestate,
                                                        std::size_t maxLength,
                                                        std::size_t maxMemberLength) {
  if (platform::characterCount(tracestate) <= maxLength) return std::string(tracestate);
  const auto members = split(tracestate, ',');
  // The loop below walks the untouched list while this copy shrinks, since erasing from the list
  // being walked would invalidate the iteration.
  std::vector<std::string_view> kept = members;
  std::string text = joined(kept);
  for (const std::string_view member : members) {
    if (platform::characterCount(member) <= maxMemberLength) continue;
    if (platform::characterCount(text) <= maxLength) break;
    // Removes by content, so duplicates of a long member go together; when the walk reaches a
    // duplicate later, there is nothing left to erase.
    std::erase(kept, member);
    text = joined(kept);
  }
  // Ends at the latest with an empty list, whose text has length 0. A lone member longer than
  // maxLength therefore gives an empty result.
  while (!kept.empty() && platform::characterCount(text) > maxLength) {
    kept.pop_back();
    text = joined(kept);
  }
  return text;
}

// The formatted id is taken from the member and not from the parameter, which has been moved from
// by then; this relies on applicationId_ being declared before formattedAppId_.
TraceContextBuilder::TraceContextBuilder(std::string applicationId,
                                         const std::optional<std::string>& keyPrefix,
                                         bool isEnabled, std::string instanceId,
                                         std::string userSessionId,
                                         std::shared_ptr<LoggerProtocol> logger)
    : applicationId_(std::move(applicationId)),
      formattedAppId_(TracestateHeaderFormatter::formatAppId(applicationId_)),
      logger_(std::move(logger)) {
  auto identity = std::make_shared<Identity>();
  // usablePrefix may log, so it can run only once logger_ is set. An absent or rejected prefix is
  // stored as empty text, the state makeTrace treats as not initialized.
  identity->keyPrefix = usablePrefix(keyPrefix).value_or(std::string());
  identity->instanceId = std::move(instanceId);
  identity->userSessionId = std::move(userSessionId);
  identity->isEnabled = isEnabled;
  identity_ = std::move(identity);
}

std::shared_ptr<TraceContextBuilder> TraceContextBuilder::make(
    std::string applicationId, const ConfigurationManageable& configuration,
    SessionConfigProtocol& session, std::shared_ptr<LoggerProtocol> logger) {
  // The visitor id serves as the instance id in the tracestate, the session id as the user session
  // id.
  const std::string visitorId = std::to_string(session.visitorId());
  const std::string sessionId = std::to_string(session.sessionId());
  std::optional<std::string> prefix;
  if (const auto v4 = configuration.readConfigV4(); v4 && v4->environmentConfig) {
    prefix = v4->environmentConfig->tracestateKeyPrefix;
  }
  bool enabled = true;
  if (const auto v4 = configuration.readConfigV4(); v4 && v4->appConfig) {
    enabled = v4->appConfig->traceContext;
  }
  return std::make_shared<TraceContextBuilder>(std::move(applicationId), prefix, enabled,
                                               visitorId, sessionId, std::move(logger));
}

// The lock covers only the copy of the pointer. The caller's reference keeps the record alive and
// unchanged even if a newer one is published meanwhile.
std::shared_ptr<const TraceContextBuilder::Identity> TraceContextBuilder::snapshot() const {
  std::lock_guard lock(mutex_);
  return identity_;
}

// Copying and publishing under one lock keeps concurrent changes from losing each other's fields,
// for example a new prefix and a new session id. The change runs with the mutex held and the mutex
// is not recursive, so it must not call snapshot or swap. If it throws, the old record stays in
// force.
void TraceContextBuilder::swap(const std::function<void(Identity&)>& change) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Identity>(*identity_);
  change(*next);
  identity_ = std::move(next);
}

std::optional<std::string> TraceContextBuilder::usablePrefix(
    const std::optional<std::string>& prefix) const {
  // An absent prefix is returned as absent without a warning; only a present, malformed one is
  // logged.
  if (!prefix || isUsableKeyPrefix(*prefix)) return prefix;
  if (logger_) {
    logger_->warning(LogCategory::webRequest, __FILE__, __LINE__,
                     "The tracestate key prefix of the server configuration is not a valid "
                     "tracestate key; trace context stays without it");
  }
  return std::nullopt;
}

void TraceContextBuilder::configurationDidChange(const BeaconResponseV4& configuration) {
  std::optional<std::string> prefix;
  if (configuration.environmentConfig) {
    // Checked before the swap, so a warning is logged without holding the mutex.
    prefix = usablePrefix(configuration.environmentConfig->tracestateKeyPrefix);
  }
  const bool enabled = configuration.appConfig ? configuration.appConfig->traceContext : true;
  swap([&](Identity& identity) {
    if (prefix) identity.keyPrefix = *prefix;
    identity.isEnabled = enabled;
  });
}

void TraceContextBuilder::configurationDidChange(SessionConfigProtocol& sessionConfig) {
  // Both ids are read before the swap, which keeps calls into the session object outside the
  // mutex.
  const std::string sessionId = std::to_string(sessionConfig.sessionId());
  const std::string visitorId = std::to_string(sessionConfig.visitorId());
  swap([&](Identity& identity) {
    identity.userSessionId = sessionId;
    identity.instanceId = visitorId;
  });
}

bool TraceContextBuilder::isHeaderValid(const std::string& traceparent) {
  return WebRequestTraceContext::isHeaderValid(traceparent);
}

std::optional<std::string> TraceContextBuilder::makeTracestateHeader(
    const Identity& identity, const std::string& parentId, TraceparentSource source,
    const std::optional<std::string>& appended) const {
  // One missing part means no tracestate at all, because the fields are told apart only by their
  // position between the semicolons.
  if (identity.keyPrefix.empty() || identity.instanceId.empty() ||
      identity.userSessionId.empty() || applicationId_.empty() || parentId.empty()) {
    return std::nullopt;
  }
  // With prefix "ab", parent id "00f067aa0ba902b7", application id "x-y-z-w", instance 5, session
  // 7 and a generated traceparent, this gives "ab@qvr=2;00f067aa0ba902b7;0;xyz;5;7;1".
  std::string header = identity.keyPrefix + TracestateHeaderFormatter::marker + ";" + parentId +
                       ";" + std::to_string(TracestateHeaderFormatter::capture) + ";" +
                       formattedAppId_ + ";" + identity.instanceId + ";" +
                       identity.userSessionId + ";" +
                       std::to_string(static_cast<int>(source));
  if (appended && !appended->empty()) {
    // The key is the prefix plus the marker's text before "=", so it has to change together with
    // the marker. With the agent's member in front, up to 32 members result.
    const std::string foreign =
        foreignMembers(*appended, identity.keyPrefix + "@qvr", kMaxForeignMembers);
    if (!foreign.empty()) header += "," + foreign;
  }
  // As the agent's member stands first, trimming from the end reaches it last.
  return TracestateHeaderFormatter::truncateIfNeeded(header, kMaxTracestateLength,
                                                     kMaxMemberLength);
}

TraceContext TraceContextBuilder::makeTrace(const std::optional<std::string>& traceparent,
                                            const std::optional<std::string>& tracestate) {
  const auto identity = snapshot();
  // The switch is tested before the prefix, so a disabled builder answers disabled even when it
  // has no prefix. Both early returns hand the request's own headers back unchanged.
  if (!identity->isEnabled) return {traceparent, tracestate, TraceContextHint::disabled};
  if (identity->keyPrefix.empty()) {
    return {traceparent, tracestate, TraceContextHint::notInitialized};
  }
  if (traceparent) {
    // A traceparent that cannot be parsed falls through to the fresh trace below.
    if (const auto given = WebRequestTraceContext::makeFrom(*traceparent)) {
      return {
          platform::lowercasedASCII(*traceparent),
          makeTracestateHeader(*identity, platform::lowercasedASCII(given->spanId().value_or("")),
                               TraceparentSource::propagated, tracestate),
          TraceContextHint::external};
    }
  }
  // The request's own tracestate is not passed on here, since it belongs to a trace that the new
  // traceparent does not continue.
  const WebRequestTraceContext fresh;
  // A tracestate without a traceparent also counts as given, so the hint is then invalid rather
  // than set.
  const bool anyGiven = traceparent.has_value() || tracestate.has_value();
  return {fresh.makeTraceParentId(),
          makeTracestateHeader(*identity, fresh.spanId().value_or(""),
                               TraceparentSource::generated, std::nullopt),
          anyGiven ? TraceContextHint::invalid : TraceContextHint::set};
}

}  // namespace qvx
