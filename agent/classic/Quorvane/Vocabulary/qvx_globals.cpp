/*
 * Keeps the process-wide state of the classic core and builds the beacon URLs, header checks and
 * session updates that depend on it. The shared object and the header-throttle time sit under one
 * global mutex, while references such as the controller and the SQL store sit under the object's
 * own propertyLock_. URL building runs from the session's query parameters through the configured
 * beacon URL to a final character check, and a missing part gives no URL. App headers are
 * validated as a whole, stored, and followed by a capture-state refresh on the main queue.
 * Incoming response headers are searched for one server-timing value, and the first usable one is
 * kept.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_query_encode.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/corelocation/cl_location.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_time.h"
#include "platform/dispatch/dispatch_work_item.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/url.h"

namespace qvx {

using platform::Value;
using platform::ValueDict;

namespace {

// The mutex guards both fields. The throttle time lives here rather than in QVXGlobals, so
// resetDispatchTokens() can clear it together with the instance.
struct GlobalsState {
  std::mutex mutex;
  std::shared_ptr<QVXGlobals> instance;
  // The agent time of the previous applyBeaconHeaders (the header throttle).
  std::optional<platform::Date> previousHeadersApplication;
};

GlobalsState& globalsState() {
  static GlobalsState& s = *new GlobalsState;  // never destroyed: used until the process ends
  return s;
}

// Whether a text can stand as a URL: a scheme, then printable ASCII characters that URLs allow.
bool isValidURLText(const std::string& text) {
  // An empty text has no colon and returns before text[0] is read. A colon at index 0 means an
  // empty scheme, which is refused too.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return false;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    // The cast matters: the <cctype> functions are undefined for negative values, which a plain
    // char holding a UTF-8 byte can have.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  // This pass covers the whole text, scheme included. Spaces and raw UTF-8 bytes fail, while "%"
  // passes, so such characters have to arrive percent-encoded.
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::string_view("<>\"{}|\\^`").find(ch) != std::string::npos) {
      return false;
    }
  }
  return true;
}

// A header name or value that a request line cannot carry.
bool hasControlCharacter(const std::string& text) {
  // A line break inside a name or value would end the header line early. Tab is refused as well;
  // bytes from 0x80 up pass.
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The length of a text as the platform counts it, in UTF-16 code units.
int64_t utf16Length(const std::string& text) {
  int64_t units = 0;
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Continuation bytes (10xxxxxx) add nothing, so each character counts once, at its lead byte.
    // A lead byte from 0xF0 up starts a four-byte sequence, which UTF-16 writes as a surrogate
    // pair. For example, C3 A9 counts 1 and F0 9F 98 80 counts 2.
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

// The values of the agent's own server-timing entries, in order: each is the text after
// "qvSInfo;desc=" and an optional double quote, up to the next double quote, semicolon or the end,
// on one line (the expression (?:qvSInfo;desc\="?)(.*?)(?:"|;|$), matched without a
// regular-expression engine, whose backtracking recursion overflows the stack on a long header).
std::vector<std::string> serverTimingMatches(const std::string& header) {
  // For the header qvSInfo;desc="abc", qvSInfo;desc=7 the first entry starts at 0, its value at 14
  // after the quote, and the closing quote at 17 ends "abc". The search resumes at 18, and the
  // second value "7" runs to the end of the text, which ends the loop.
  static constexpr std::string_view kEntry = "qvSInfo;desc=";
  std::vector<std::string> matches;
  std::size_t position = 0;
  while ((position = header.find(kEntry, position)) != std::string::npos) {
    std::size_t start = position + kEntry.size();
    if (start < header.size() && header[start] == '"') ++start;
    const std::size_t end = header.find_first_of("\";\r\n", start);
    if (end != std::string::npos && (header[end] == '\r' || header[end] == '\n')) {
      // "." stops at a line break, where the entry has not ended: no match here.
      position += 1;
      continue;
    }
    // An entry at the very end of the header has start equal to the size, for which substr gives
    // an empty string instead of throwing. Empty values are therefore kept in the result, and the
    // caller has to expect them.
    matches.push_back(header.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    position = end + 1;
  }
  return matches;
}

std::string headerNames(const ValueDict& headers) {
  std::string names = "(";
  for (const auto& [name, value] : headers) {
    // The size is above 1 once something follows the opening parenthesis, so the separator goes
    // only between names, as in "(A, B)".
    if (names.size() > 1) names += ", ";
    names += name;
  }
  return names + ")";
}

}  // namespace

// Both comparisons are made in 64 bits, before the cast, so the cast cannot change the value. For
// example, 3000000000 becomes 2147483647.
int32_t QVXClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Defaults apply to the part as a whole. Once the part is present, each field below takes what
// integerValue answers, with no fallback to the default for a single key.
ZazozaVozivConfig QVXZazozaVozivConfigOf(const QVXBeaconResponse* response) {
  ZazozaVozivConfig limits = ZazozaVozivConfig::defaultConfig();
  const auto part = response != nullptr ? response->zazozaVozivConfig() : nullptr;
  if (!part) return limits;
  limits.maxEventsPerSession = part->integerValue("maxEventsPerSession");
  limits.maxSessionDurationMins = part->integerValue("maxSessionDurationMins");
  limits.sendIntervalSec = part->integerValue("sendIntervalSec");
  limits.sessionTimeoutSec = part->integerValue("sessionTimeoutSec");
  limits.maxBeaconSizeKb = part->integerValue("maxBeaconSizeKb");
  limits.visitStoreVersion = part->integerValue("visitStoreVersion");
  limits.maxCachedCrashesCount = part->integerValue("maxCachedCrashesCount");
  return limits;
}

// The constructor is protected, so std::make_shared cannot call it directly. The local subclass
// has a public implicit constructor that can reach it. Ownership by a shared_ptr is also what
// shared_from_this() and weak_from_this() rely on.
std::shared_ptr<QVXGlobals> QVXGlobals::make() {
  struct Made final : QVXGlobals {};
  return std::make_shared<Made>();
}

// The lock is held while the object is made, so two threads cannot each create one. The mutex is
// not recursive, so the constructor must not call sharedInstance().
std::shared_ptr<QVXGlobals> QVXGlobals::sharedInstance() {
  auto& s = globalsState();
  std::lock_guard lock(s.mutex);
  if (!s.instance) s.instance = make();
  return s.instance;
}

// Only the global reference is dropped: whoever still holds the old object goes on using it, apart
// from the one made next. Both fields are cleared under one lock, so no caller gets a new instance
// with the old throttle time.
void QVXGlobals::resetDispatchTokens() {
  auto& s = globalsState();
  std::lock_guard lock(s.mutex);
  s.instance.reset();
  s.previousHeadersApplication.reset();
}

// The fixed answer does not depend on the code, so a failing public call can return it directly
// while the details stay in the two properties.
int32_t QVXGlobals::updateError(int32_t code, const std::string& message) {
  setLastErrorCode(code);
  setLastErrorMsg(message);
  return -3;
}

// Copies the pointer under the lock, so the caller holds its own reference and a concurrent set or
// reset cannot free the object while it is in use. It must not be called with propertyLock_
// already held, as that mutex is not recursive.
template <class T>
std::shared_ptr<T> QVXGlobals::locked(const std::shared_ptr<T>& field) const {
  std::lock_guard lock(propertyLock_);
  return field;
}

// The acquire load pairs with the release store in setAgentController(): a reader that sees true
// also sees the finished pointer, which is not replaced afterwards. Before that the locked path is
// needed, because a set may be in progress.
std::shared_ptr<QVXAgentController> QVXGlobals::agentController() const {
  if (agentControllerSet_.load(std::memory_order_acquire)) return agentController_;
  return locked(agentController_);
}

void QVXGlobals::setAgentController(std::shared_ptr<QVXAgentController> controller) {
  std::lock_guard lock(propertyLock_);
  if (agentController_ || !controller) return;
  agentController_ = std::move(controller);
  // Must stay after the assignment. With the flag set first, a reader could skip the lock and copy
  // a pointer that is still being written.
  agentControllerSet_.store(true, std::memory_order_release);
}

std::shared_ptr<QVXSqliteAbstractionLayer> QVXGlobals::sqlAbstractionLayer() const {
  return locked(sqlAbstractionLayer_);
}

std::shared_ptr<QVXStoredMeasurementReads> QVXGlobals::storedMeasurementReads() const {
  return locked(storedMeasurementReads_);
}

// Both pointers change under one lock and come from the same object, so the pair stays matched.
// While a layer is held, a new one is ignored; resetSQLLayer() has to run first. A null layer does
// not block a later set.
void QVXGlobals::setSqlStore(std::shared_ptr<QVXSqliteAbstractionLayer> layer,
                             std::shared_ptr<QVXStoredMeasurementReads> reads) {
  std::lock_guard lock(propertyLock_);
  if (sqlAbstractionLayer_) return;
  sqlAbstractionLayer_ = std::move(layer);
  storedMeasurementReads_ = std::move(reads);
}

void QVXGlobals::resetSQLLayer() {
  std::lock_guard lock(propertyLock_);
  sqlAbstractionLayer_.reset();
  storedMeasurementReads_.reset();
}

std::shared_ptr<QVXDataPersistanceProtocol> QVXGlobals::dbManager() const {
  return locked(dbManager_);
}

void QVXGlobals::setDbManager(std::shared_ptr<QVXDataPersistanceProtocol> manager) {
  {
    // The inner scope releases the lock before the self-monitoring manager is called, so that call
    // may read properties of this object without a deadlock. A self-monitoring manager installed
    // later does not receive the database manager from here.
    std::lock_guard lock(propertyLock_);
    dbManager_ = manager;
  }
  if (auto selfMonitoring = selfMonitoringManager()) selfMonitoring->setDbManager(manager);
}

std::shared_ptr<const QVXBeaconResponse> QVXGlobals::configurationResponse() const {
  // There is no null check, so the params manager has to be in place from construction on.
  return sessionParamsManager_->configurationResponse();
}

// There are three outcomes: no response gives none, a response without a dynamic part gives 1, and
// otherwise the configured id is clamped to 32 bits.
std::optional<int32_t> QVXGlobals::qvxNextSessionServerId() const {
  const auto response = configurationResponse();
  if (!response) return std::nullopt;
  const auto dynamic = response->dynamicConfig();
  return QVXClampToInt32(dynamic ? dynamic->integerValue("serverId") : 1);
}

// Clamping comes before the multiplication, so the product fits in 64 bits whatever the response
// holds. A limit of 150 gives 153600; with no response the default limit is used.
int64_t QVXGlobals::maxBeaconSizeBytes() const {
  const auto response = configurationResponse();
  return int64_t{QVXClampToInt32(QVXZazozaVozivConfigOf(response.get()).maxBeaconSizeKb)} * 1024;
}

ValueDict QVXGlobals::beaconDefaultQueryParamsForSession(const QVXSessionInfo* session) {
  const auto controller = agentController();
  ValueDict params{
      {"srvid", Value(platform::format("%i", session ? session->serverId() : 1))},
      {"app", Value(controller ? controller->application().appId : std::string())},
      {"va", Value(kQVXAgentVersionString)},
      {"tt", Value(currentAgentTechnologyString())},
      {"pt", Value("0")},
  };
  // The pair is joined with an underscore: visitor 42 in session 7 gives "42_7". Without a session
  // the key is left out and "srvid" above falls back to 1.
  if (session != nullptr) {
    params.emplace(
        "si", platform::format("%llu_%u", static_cast<unsigned long long>(session->visitorId()),
                               session->sessionId()));
  }
  return params;
}

std::optional<std::string> QVXGlobals::qvxBeaconURL(const QVXSessionInfo* session) {
  const auto controller = agentController();
  const std::string appId = controller ? controller->application().appId : std::string();
  if (appId.empty()) return std::nullopt;
  ValueDict query = beaconDefaultQueryParamsForSession(session);
  // The mark is added only while the session reports that its overload prevention configuration
  // has not been requested. A URL without a session does not carry it.
  if (session != nullptr && !session->overloadPreventionConfigRequested()) {
    query.insert_or_assign("ns", Value("1"));
  }
  return buildQVXBeaconURLWithType("m", query);
}

std::optional<std::string> QVXGlobals::buildQVXBeaconURLWithType(
    const std::optional<std::string>& type, const std::optional<ValueDict>& query) {
  const std::string beaconUrl = QVXCore::retainedPropertyManager()->beaconUrl();
  if (beaconUrl.empty()) return std::nullopt;
  // An absent query and an empty one differ: an empty dictionary still gets "resp" and "cts", an
  // absent one adds nothing to the URL. Without a configuration response "cts" is 0.
  std::optional<ValueDict> items = query;
  if (items) {
    const auto response = configurationResponse();
    items->insert_or_assign("resp", Value("json"));
    items->insert_or_assign("cts", Value(response ? response->timestamp() : 0.0));
  }
  return buildQVXBeaconURL(beaconUrl, std::nullopt, type, items);
}

std::optional<std::string> QVXGlobals::buildQVXBeaconURL(const std::optional<std::string>& host,
                                                         const std::optional<std::string>& path,
                                                         const std::optional<std::string>& type,
                                                         const std::optional<ValueDict>& query) {
  if (!host) {
    QVXLog(Warning, configuration, "Host is nil!");
    return std::nullopt;
  }
  if (host->empty()) {
    QVXLog(Warning, configuration, "Host is empty!");
    return std::nullopt;
  }
  std::string text = *host;
  if (path && !path->empty()) {
    // Leaves one slash at the joint: "host/" with "/a" and "host" with "a" both give "host/a". The
    // back() and front() calls are valid because empty texts were ruled out before.
    if (text.back() != '/') text += '/';
    text += path->front() == '/' ? path->substr(1) : *path;
  }
  if (type) text += platform::format("?%@=%@", "type", *type);
  if (query) {
    // The type, when given, has already opened the query with "?", so the encoded items follow
    // with "&".
    if (const auto encoded = qvx_QueryEncode(*query)) text += (type ? "&" : "?") + *encoded;
  }
  // The check runs on the assembled text, so an unencoded space in the type or path also yields no
  // URL.
  if (!isValidURLText(text)) return std::nullopt;
  return text;
}

std::optional<std::string> QVXGlobals::beaconBaseURL() {
  // The dictionary is empty on purpose, not absent: that is what makes the callee add "resp" and
  // "cts".
  return buildQVXBeaconURLWithType(std::nullopt, ValueDict());
}

bool QVXGlobals::hasBeaconBaseHostAndPath(const platform::URL& url) {
  // Port, query and the rest of the URL are not compared, so request URLs with different
  // parameters still match.
  const auto sameHostAndPath = [&url](const std::optional<platform::URL>& beacon) {
    return beacon && beacon->host() == url.host() &&
           beacon->percentEncodedPath() == url.percentEncodedPath();
  };
  const auto parse = [](const std::optional<std::string>& text) {
    return text ? platform::URL::string(*text) : std::nullopt;
  };
  const PropertyManager& properties = *QVXCore::retainedPropertyManager();
  if (properties.readsFromEnvironment(PropertyModel::beaconUrl)) {
    return sameHostAndPath(parse(beaconBaseURL()));
  }
  // The host and path come from the configured beacon URL alone (the query added to it does not
  // reach them), so the parsed form holds while the configuration state stays the same. The state
  // is read before the value: a write in between leaves the kept form behind for the next call.
  struct Kept {
    uint64_t state = 0;
    std::optional<platform::URL> url;
  };
  // One kept form per thread needs no lock, and it is shared by all QVXGlobals objects on that
  // thread. State 0 stands for nothing parsed yet, so a configuration in state 0 would be compared
  // with an empty URL.
  thread_local Kept kept;
  const uint64_t state = properties.configurationState();
  if (kept.state != state) {
    kept.url = parse(beaconBaseURL());
    // Recorded after parsing, so if parsing throws, the old state remains and the next call tries
    // again.
    kept.state = state;
  }
  return sameHostAndPath(kept.url);
}

// All or nothing: one bad entry refuses the whole set. Absent headers come back as none, the same
// answer as a refusal, so the caller has to sort out that case beforehand.
std::optional<ValueDict> QVXGlobals::validatedBeaconHeaders(
    const std::optional<ValueDict>& headers) {
  if (!headers) return headers;
  int64_t total = 0;
  int64_t count = 0;
  bool valid = true;
  for (const auto& [name, value] : *headers) {
    const std::string* text = value.stringPtr();
    if (text == nullptr || hasControlCharacter(name) || hasControlCharacter(*text)) {
      valid = false;
      break;
    }
    const int64_t length = utf16Length(name) + utf16Length(*text);
    if (length > ClassicRoadLimits::maxHeaderEntryLength) {
      QVXLog(Warning, configuration, "Header entry lenght exceeds max allowed length %d",
             static_cast<int>(ClassicRoadLimits::maxHeaderEntryLength));
      valid = false;
      break;
    }
    total += length;
    if (total > ClassicRoadLimits::maxHeadersLength) {
      QVXLog(Warning, configuration, "Header lenght exceeds max allowed length %d",
             static_cast<int>(ClassicRoadLimits::maxHeadersLength));
      valid = false;
      break;
    }
    // Exactly maxHeaderCount entries pass. With a maximum of 3, the third entry gives 3 >= 4,
    // which is false, and a fourth gives 4 >= 4 and is refused.
    if (++count >= ClassicRoadLimits::maxHeaderCount + 1) {
      QVXLog(Warning, configuration, "Header items exceeds max allowed count %d",
             static_cast<int>(ClassicRoadLimits::maxHeaderCount));
      valid = false;
      break;
    }
  }
  if (!valid) {
    QVXLog(Warning, configuration, "Extra headers failed sanity checks");
    return std::nullopt;
  }
  return headers;
}

bool QVXGlobals::applyBeaconHeaders(const std::optional<ValueDict>& headers) {
  // The values may hold a secret (the monitoring cookie): only the names are logged.
  QVXLog(All, configuration, "applying beacon headers /n %@",
         headers ? headerNames(*headers) : std::string("(null)"));
  // Clearing skips validation, so a none from validatedBeaconHeaders() below can only mean a
  // refusal.
  const bool empty = !headers || headers->empty();
  std::optional<ValueDict> validated;
  if (!empty) {
    validated = validatedBeaconHeaders(headers);
    if (!validated) return false;
  }
  setBeaconHeaders(empty ? std::nullopt : validated);
  // The refresh runs on the main queue because it uses pendingCaptureStateCheck_, which has no
  // lock. The captured reference keeps the object alive until then, and the caller's true does not
  // wait for the refresh.
  platform::DispatchQueue::main()->async(
      [self = shared_from_this()] { self->refreshCaptureStateThrottled(); });
  return true;
}

// The time is recorded on throttled calls too, so each new call pushes the check further back.
// With a throttle of 60 seconds, a call at 0 checks at once, one at 30 plans a check for 90, and
// one at 50 cancels that and plans it for 110.
void QVXGlobals::refreshCaptureStateThrottled() {
  const platform::Date now = agentTime();
  std::optional<platform::Date> previous;
  {
    auto& s = globalsState();
    std::lock_guard lock(s.mutex);
    previous = s.previousHeadersApplication;
    s.previousHeadersApplication = now;
  }
  // The absolute value covers a clock set back: a negative difference would otherwise count as too
  // soon until the clock had caught up.
  if (previous && std::abs(now.timeIntervalSinceDate(*previous)) <
                      ClassicRoadLimits::beaconHeadersThrottleSeconds) {
    QVXLog(Warning, configuration, "Possible extra header set abuse, throttling for %f",
           ClassicRoadLimits::beaconHeadersThrottleSeconds);
    if (pendingCaptureStateCheck_) pendingCaptureStateCheck_->cancel();
    // The object holds the work item, so a strong capture here would form a cycle and keep both
    // alive. If the object is gone when the item runs, nothing happens.
    pendingCaptureStateCheck_ = platform::DispatchWorkItem::make([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->checkCaptureState();
    });
    platform::DispatchQueue::main()->asyncAfter(
        platform::DispatchTime::now() + ClassicRoadLimits::beaconHeadersThrottleSeconds,
        pendingCaptureStateCheck_);
    return;
  }
  checkCaptureState();
}

void QVXGlobals::checkCaptureState() {
  QVXLog(All, configuration, "checking capture state...");
  if (auto controller = agentController()) controller->refreshSampleRate();
}

void QVXGlobals::parseBeaconHeaders(const std::optional<ValueDict>& headers) {
  // The first stored value wins: later responses return here without being searched.
  if (!headers || serverTimingHeader()) return;
  QVXLog(All, configuration, "parsing beacon headers: %@", Value(*headers));
  const auto entry = headers->find("Server-Timing");
  if (entry == headers->end()) return;
  const std::string* header = entry->second.stringPtr();
  if (header == nullptr) return;
  const std::vector<std::string> matches = serverTimingMatches(*header);
  if (matches.empty()) return;
  QVXLog(All, configuration, "found %lu matches for custom server timing header",
         static_cast<unsigned long>(matches.size()));
  const std::string& parsed = matches.front();
  QVXLog(All, configuration, "parsed server timing value: %@", parsed);
  // Only the first match is used. If nothing is left after sanitizing, no value is stored, so a
  // later response gets another chance.
  auto value = qvx_sanitizeString(Value(parsed), 50, nullptr);
  if (value && !value->empty()) {
    setServerTimingHeader(std::move(value));
  } else {
    QVXLog(Warning, configuration, "failed to parse server timing value");
  }
}

// The heartbeat and screen facts are written before the session is queued, so the update already
// includes them. Without a session or a database manager nothing is queued.
void QVXGlobals::updateSession() {
  updateHeartbeat();
  updateScreenInfoIfNeeded();
  const auto session = sessionCache_->sessionInfo();
  const auto manager = dbManager();
  if (session && manager) manager->enqueueCategory(QVXDBCategoryUpdateSession, session);
}

void QVXGlobals::updateHeartbeat() {
  if (const auto session = sessionCache_->sessionInfo()) session->setActivityHeartbeat(agentTime());
}

void QVXGlobals::updateScreenInfoIfNeeded() {
  const auto session = sessionCache_->sessionInfo();
  const auto info = deviceInfo();
  if (!session || !info) return;
  // One missing dimension is enough to rewrite all three values, so they come from the same device
  // info. Without device info the session stays as it is, and a later call tries again.
  if (session->screenWidth() <= 0 || session->screenHeight() <= 0) {
    session->setScreenWidth(info->screenWidth());
    session->setScreenHeight(info->screenHeight());
    session->setScreenDensity(info->screenDensity());
  }
}

// Tag "a" and settings "b" give the suffix "QVHybrid/1.0 qvOvk=a qvOvkSettings=b". The original
// user agent is read at this moment, so it has to be set before; changing it later does not
// rebuild the custom header.
void QVXGlobals::updateUserAgentSuffixAndHeader(const std::string& tag,
                                                const std::string& settings) {
  const std::string suffix =
      platform::format("%@ qvOvk=%@ qvOvkSettings=%@", "QVHybrid/1.0", tag, settings);
  setCustomUserAgentSuffix(suffix);
  setCustomUserAgentHeader(platform::format("%@ %@", originalUserAgentHeader(), suffix));
}

std::optional<std::string> QVXGlobals::stringByStrippingQuottedSubstring(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (const char ch : text) {
    if (ch == '"') {
      // Each quote flips the state and is itself dropped, and a backslash does not escape it. So
      // a"b"c gives ac, while a"b ends inside a quote and gives none.
      quoted = !quoted;
    } else if (!quoted) {
      out += ch;
    }
  }
  if (quoted) return std::nullopt;
  return out;
}

}  // namespace qvx
