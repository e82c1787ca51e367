/*
 * Builds the tag texts and trace headers that tie web requests to actions and sessions.
 * tagRequest() is the full path: it checks the markers on the request, asks getTagForURL() for a
 * tag, then adds trace headers independently of the tag. getTagForURL() runs the URL filters,
 * finds a parent tag and a request id, and hands them to createMobileTag(), where getTagHeader()
 * and getTagForAction() also end. Compiled filters sit in a process-wide atomic slot with a
 * per-thread reference in front, so an unchanged list is not compiled again for each request.
 */
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"

#include <atomic>
#include <string_view>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_request_tag.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"
#include "agent/ios-core/WebRequests/web_request_trace_context.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/format.h"
#include "platform/text/regular_expression.h"

namespace qvx {

namespace {

using platform::Value;

// The configured filter list with each pattern compiled, shared by the callers until the list
// changes; none for a pattern that is empty or does not compile. `source` is the property
// manager's list it was made from.
struct CompiledFilters {
  std::shared_ptr<const std::vector<std::string>> source;
  // Entry i belongs to pattern i, so an unusable pattern keeps an empty entry instead of being
  // left out.
  std::vector<std::optional<platform::RegularExpression>> expressions;
  const std::vector<std::string>& patterns() const { return *source; }
};

// The slot is allocated once and not destroyed, so threads still tagging during process exit find
// it intact.
std::atomic<std::shared_ptr<const CompiledFilters>>& compiledFilters() {
  static auto* const filters = new std::atomic<std::shared_ptr<const CompiledFilters>>();
  return *filters;
}

// Counts the clearings of compiledFilters(), so that each thread's kept list follows them.
std::atomic<uint64_t> filterClearings{0};

// The configured filter patterns.
std::vector<std::string> configuredFilters() {
  return QVXCore::retainedPropertyManager()->urlFilters();
}

// The compiled form of the list in force now: the kept one while the list is the same, else made
// again (a changed list is used from the next request on).
std::shared_ptr<const CompiledFilters> sharedFilters(const PropertyManager& properties) {
  auto list = properties.urlFilterList();
  auto kept = compiledFilters().load();
  // The pointer test is the cheap path; equal contents under a new pointer also spare the
  // recompilation.
  if (kept && (kept->source == list || kept->patterns() == *list)) return kept;
  auto made = std::make_shared<CompiledFilters>();
  for (const std::string& pattern : *list) {
    made->expressions.push_back(pattern.empty()
                                    ? std::nullopt
                                    : platform::RegularExpression::compileCaseInsensitive(pattern));
  }
  // Moved after the loop, which reads through list. Threads compiling at the same time each store
  // a complete set that is not changed afterwards; the last store stays.
  made->source = std::move(list);
  compiledFilters().store(made);
  return made;
}

// sharedFilters(), kept by the calling thread while the property manager's configuration state
// stays the same (a list from the process environment is read each time, as each read is logged).
// The reference holds until the thread's next call.
const CompiledFilters& currentFilters() {
  struct Kept {
    uint64_t state = 0;
    uint64_t clearings = 0;
    std::shared_ptr<const CompiledFilters> filters;
  };
  thread_local Kept kept;
  const PropertyManager& properties = *QVXCore::retainedPropertyManager();
  // Read before the filters are fetched: a clearing in between leaves an old count here, so the
  // next call fetches again.
  const uint64_t clearings = filterClearings.load(std::memory_order_acquire);
  // Read before the list: a write in between leaves the kept list behind for the next call.
  const uint64_t state = properties.readsFromEnvironment(PropertyModel::urlFilters)
                             ? 0
                             : properties.configurationState();
  // State 0 stands for "do not keep" and leads to sharedFilters() on each call, which still reuses
  // the compiled set while the list is equal. Otherwise a changed state or clearing count ends the
  // thread's use of its kept set.
  if (state == 0 || !kept.filters || kept.state != state || kept.clearings != clearings) {
    kept.filters = sharedFilters(properties);
    kept.state = state;
    kept.clearings = clearings;
  }
  return *kept.filters;
}

// The filter walk: a match of any pattern anywhere in the URL gives 4. An empty pattern and one
// that does not compile are skipped with a warning (on every walk); neither switches the others
// off. `expressionAt(i)` gives the compiled form of the i-th pattern, none when it does not
// compile.
template <class ExpressionAt>
int32_t walkFilters(const std::string& url, const std::vector<std::string>& patterns,
                    ExpressionAt expressionAt) {
  int32_t result = 0;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) {
      QVXLog(Warning, configuration,
             "Cannot parse url filter from plist property '%@'. Filter string is nil or empty!",
             Value("QVXURLFilters"));
      continue;
    }
    // Binds to an entry of the compiled list or, in the uncached walk, to a temporary whose life
    // the const reference extends to the end of this pass.
    const std::optional<platform::RegularExpression>& expression = expressionAt(i);
    if (!expression) {
      QVXLog(Warning, configuration,
             "Could not create regular expression to match urlFilters for %@", Value(patterns[i]));
      continue;
    }
    if (expression->containsMatch(url)) {
      // One match decides, so later patterns are not tried.
      result = QVXAutoTagging::kFilteredId;
      break;
    }
  }
  QVXLog(All, webRequest, "Filter ID = %d", result);
  return result;
}

int64_t callingThreadId() {
  return QVXThreadInfo::getThreadId().value_or(0);
}

// Without a controller, or with an empty application id, the field reads "NA" instead of staying
// blank.
std::string applicationIdField() {
  std::string appId;
  if (const auto controller = QVXGlobals::sharedInstance()->agentController()) {
    appId = controller->application().appId;
  }
  if (appId.empty()) return "NA";
  return QVXRequestTagEncodeApplicationId(appId);
}

// The automatic action's tag and the identity of its measurement, without joining it.
void takeOpenAutomaticAction(QVXTagInfo& tag) {
  const auto action = QVXInternalActionManager::checkCurrentAutoUserActionExists();
  if (!action) return;
  if (const auto record = action->measurement()) {
    tag.setSessionId(record->sessionId());
    tag.setVisitorId(record->visitorId().value_or(0));
    tag.setSessionSequence(record->sessionSequence());
  }
  tag.setTagId(action->tagId());
}

// Lists field names alone, so header values stay out of the log.
std::string headerFieldsText(const platform::NSMutableURLRequest& request) {
  std::string names;
  for (const auto& field : request.allHTTPHeaderFields().all()) {
    if (!names.empty()) names += ", ";
    names += field.first;
  }
  return "{" + names + "}";
}

// The warning for a request that cannot be changed; `message` ends in "<%p> %@".
void logImmutable(const char* message, const QVXURLRequestRef& ref) {
  QVXLog(Warning, webRequest, message, static_cast<const void*>(&ref.request()),
         QVXAutoTagging::loggableURL(ref.request().url().absoluteString()));
}

class DefaultAutoTagging final : public QVXAutoTagging {};

}  // namespace

namespace qvx_auto_tagging_detail {

void clearFilterCache() {
  // The slot is emptied before the count rises. The release pairs with the acquire load in
  // currentFilters(): a thread that sees the new count also sees the emptied slot or a newer set,
  // not the old one.
  compiledFilters().store(nullptr);
  filterClearings.fetch_add(1, std::memory_order_release);
}

// Compiles the patterns anew and touches neither cache, but shares walkFilters(), so skipping and
// matching follow the same rules.
int32_t findUrlFilterUncached(const std::string& url) {
  const std::vector<std::string> patterns = configuredFilters();
  return walkFilters(url, patterns, [&patterns](std::size_t i) {
    return platform::RegularExpression::compileCaseInsensitive(patterns[i]);
  });
}

}  // namespace qvx_auto_tagging_detail

std::shared_ptr<QVXAutoTagging> QVXAutoTagging::shared() {
  // The installed service is looked up on each call, so one installed later takes over from the
  // fallback.
  if (auto installed = ServiceSlot<QVXAutoTagging>::get()) return installed;
  // Never destroyed: requests may still be tagged on any thread while the process exits.
  static const auto& fallback =
      *new const std::shared_ptr<QVXAutoTagging>(std::make_shared<DefaultAutoTagging>());
  return fallback;
}

std::string QVXAutoTagging::loggableURL(const std::string& url) {
  const auto parsed = platform::URL::string(url);
  return parsed ? loggableURL(*parsed) : std::string();
}

// Assembled from chosen parts, so query, fragment and user information do not reach the log. The
// text overload above gives an empty string when the URL does not parse.
std::string QVXAutoTagging::loggableURL(const platform::URL& url) {
  std::string text = url.scheme() + "://" + url.host();
  if (url.port()) text += ":" + std::to_string(*url.port());
  return text + url.percentEncodedPath();
}

std::optional<std::string> QVXAutoTagging::urlEncode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return qvx_URLEncode(*text);
}

// Visitor and session id fall back separately: a given visitor of 0 with session 42 yields the
// current visitor and session 42. Server id and sequence come from the current record; without one
// they are 1 and 0. QVXGlobals must already hold a session cache.
std::string QVXAutoTagging::createMobileTag(int64_t parentId, uint32_t requestId,
                                            std::optional<int64_t> threadId,
                                            const QVXSessionIdentificationProtocol* sessionInfo) {
  const auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  QVXRequestTag tag;
  tag.serverId = session ? session->serverId() : 1;
  const uint64_t givenVisitor = sessionInfo ? sessionInfo->visitorId() : 0;
  const uint32_t givenSession = sessionInfo ? sessionInfo->sessionId() : 0;
  tag.visitorId = givenVisitor != 0 ? givenVisitor : (session ? session->visitorId() : 0);
  tag.sessionId = givenSession != 0 ? givenSession : (session ? session->sessionId() : 0);
  tag.sessionSequence = session ? session->sessionSequence() : 0;
  tag.parentTagId = parentId;
  tag.threadId = threadId.value_or(callingThreadId());
  tag.requestId = requestId;
  std::string text = QVXRequestTagText(tag, applicationIdField());
  QVXLog(All, webRequest, "Returning request tag value %@", text);
  return text;
}

// A filtered URL returns nothing and reports the filter id in out; the request and parent ids are
// cleared so that a reused structure does not show old ones.
std::optional<std::string> QVXAutoTagging::getTagForURL(const std::string& url,
                                                        QVXTagOutValues* out,
                                                        std::optional<int64_t> threadId) {
  const int32_t filterId = findUrlFilter(url);
  if (out) out->filterId = filterId;
  if (filterId == kFilteredId) {
    if (out) {
      out->requestId.reset();
      out->parentTagId.reset();
    }
    QVXLog(All, webRequest, "URL %@ filtered", loggableURL(url));
    return std::nullopt;
  }
  QVXTagInfo tag = QVXThreadInfo::getCurrentTagIdIncludingLifecycle(false);
  // Drawn after the filter, so a filtered URL uses up no sequence number.
  const auto requestId = static_cast<uint32_t>(QVXSequenceNextLifecycleSequenceNumber());
  if (!threadId) threadId = callingThreadId();
  // With no enclosing tag, the internal action manager supplies the whole tag, identity included.
  // It looks it up by request id, which therefore has to be drawn first.
  if (tag.tagId() == 0) tag = QVXInternalActionManager::getInternalActionTagIdForRequestId(requestId);
  std::string text = createMobileTag(tag.tagId(), requestId, threadId, &tag);
  if (out) {
    out->requestId = requestId;
    out->parentTagId = tag.tagId();
  }
  return text;
}

std::string QVXAutoTagging::getTagForURL(const std::string& url) {
  return getTagForURL(url, nullptr, std::nullopt).value_or(std::string());
}

// There is no URL here, so the filters are not consulted. With neither an enclosing nor an open
// automatic action, the tag is built with parent 0.
std::string QVXAutoTagging::getTagHeader() {
  QVXTagInfo tag = QVXThreadInfo::getCurrentTagIdIncludingLifecycle(false);
  const auto requestId = static_cast<uint32_t>(QVXSequenceNextLifecycleSequenceNumber());
  if (tag.tagId() == 0) takeOpenAutomaticAction(tag);
  return createMobileTag(tag.tagId(), requestId, callingThreadId(), &tag);
}

// The order matters: incrementTreeSizeIfAllowed() counts the request against the action, so it
// runs after the checks that can refuse it, and the sequence number is drawn once the request is
// accepted. Each refusal returns an empty string.
std::string QVXAutoTagging::getTagForAction(const std::shared_ptr<QVXAction>& action,
                                            const std::string& url) {
  if (!action || !QVXAgentBehaviour::sharedInstance()->shouldTagWebRequests()) return {};
  if (findUrlFilter(url) == kFilteredId) {
    QVXLog(All, webRequest, "URL %@ filtered", loggableURL(url));
    return {};
  }
  if (!action->incrementTreeSizeIfAllowed()) {
    QVXLog(Warning, action,
           "Discarding an a web request with url %@, parent action tree size has exceeded the "
           "limit.",
           loggableURL(url));
    return {};
  }
  const QVXTagInfo identity = QVXThreadInfo::getCurrentTagIdIncludingLifecycle(true);
  const auto requestId = static_cast<uint32_t>(QVXSequenceNextLifecycleSequenceNumber());
  return createMobileTag(action->tagId(), requestId, callingThreadId(), &identity);
}

// Without a URL there is no filter check, and the action's tree size is not raised. The absent
// thread id makes createMobileTag() use the calling thread's.
std::string QVXAutoTagging::getTagForAction(const std::shared_ptr<QVXAction>& action) {
  if (!action || !QVXAgentBehaviour::sharedInstance()->shouldSetOVKCookies()) return {};
  const QVXSessionIdentification anySession = QVXSessionIdentification::empty();
  const auto requestId = static_cast<uint32_t>(QVXSequenceNextLifecycleSequenceNumber());
  return createMobileTag(action->tagId(), requestId, std::nullopt, &anySession);
}

// Parent 12 and request 34 give "RT_12_34".
std::string QVXAutoTagging::getTagForResponse(std::optional<int64_t> parentTagId,
                                              std::optional<uint32_t> requestId) {
  const Value parent = parentTagId ? Value(*parentTagId) : Value();
  const Value request = requestId ? Value(static_cast<int64_t>(*requestId)) : Value();
  return platform::format("RT_%@_%@", parent, request);
}

void QVXAutoTagging::tagRequest(QVXURLRequestRef ref, QVXTagOutValues* out,
                                std::optional<int64_t> threadId) {
  platform::NSMutableURLRequest* request = ref.mutableRequest();
  // An immutable request is left alone entirely, trace headers included.
  if (request == nullptr) {
    logImmutable("NSURLRequest was not mutable - not tagging: <%p> %@", ref);
    return;
  }
  const auto current = request->valueForHTTPHeaderField(kTagHeaderField);
  // A present but empty tag field means "do not tag", the state doubleTagCleanup() leaves behind;
  // an absent or filled field is open to tagging. A filled one is overwritten when a new tag is
  // produced and kept when the URL is filtered.
  const bool markedUntagged = current && current->empty();
  const bool crossPlatform = request->valueForHTTPHeaderField(kCrossPlatformMarkerField).has_value();
  if (!markedUntagged && !crossPlatform) {
    if (const auto tag = getTagForURL(request->url().absoluteString(), out, threadId)) {
      request->setValue(*tag, kTagHeaderField);
    }
  }
  // Reached by requests marked untagged, cross-platform or filtered as well, since the trace
  // headers do not depend on the tag.
  setTraceInfo(*request);
}

void QVXAutoTagging::doubleTagCleanup(QVXURLRequestRef ref) {
  const auto current = ref.request().valueForHTTPHeaderField(kTagHeaderField);
  // A trailing comma is what a comma-joined field shows when its last part is empty: "x," is
  // reset, "x" is kept. Testing this before asking for the mutable request spares an immutable one
  // the warning when nothing needs cleaning.
  if (!current || current->empty() || current->back() != ',') return;
  platform::NSMutableURLRequest* request = ref.mutableRequest();
  if (request == nullptr) {
    logImmutable("NSURLRequest was not mutable - not cleaning tag for: <%p> %@", ref);
    return;
  }
  request->setValue(std::string(), kTagHeaderField);
  QVXLog(All, webRequest, "resetting request tag to empty: <%p> %@ %@",
         static_cast<const void*>(request), loggableURL(request->url().absoluteString()),
         headerFieldsText(*request));
}

void QVXAutoTagging::setTraceInfo(platform::NSMutableURLRequest& request) {
  if (tracesRequests()) writeTraceInfo(request);
}

bool QVXAutoTagging::tracesRequests() {
  return QVXCore::getCommunicationManager()->canScheduleEvents();
}

// The incoming traceparent selects one of three paths: a valid one is kept and tracestate alone is
// rewritten; with none, both headers are set, using any tracestate already there as input; an
// invalid one leaves both as they are.
void QVXAutoTagging::writeTraceInfo(platform::NSMutableURLRequest& request) {
  const auto traceparent = request.valueForHTTPHeaderField(WebRequestTraceContext::kHeaderField);
  const auto tracestate = request.valueForHTTPHeaderField(TraceContextBuilding::kHeaderField);
  const auto builder = QVXCore::traceContextBuilder();
  if (traceparent && WebRequestTraceContext::isHeaderValid(*traceparent)) {
    const TraceContext trace = builder->makeTrace(traceparent, tracestate);
    request.setValue(trace.tracestate, TraceContextBuilding::kHeaderField);
    QVXLog(All, webRequest, "NSURLRequest was tagged with tracestate %@",
           trace.tracestate ? Value(*trace.tracestate) : Value());
  } else if (!traceparent) {
    const TraceContext trace = builder->makeTrace(std::nullopt, tracestate);
    request.setValue(trace.traceparent, WebRequestTraceContext::kHeaderField);
    QVXLog(All, webRequest, "NSURLRequest was tagged with traceparent %@",
           trace.traceparent ? Value(*trace.traceparent) : Value());
    request.setValue(trace.tracestate, TraceContextBuilding::kHeaderField);
    QVXLog(All, webRequest, "NSURLRequest was tagged with tracestate %@",
           trace.tracestate ? Value(*trace.tracestate) : Value());
  } else {
    QVXLog(All, webRequest,
           "NSURLRequest was NOT tagged with traceinformation - invalid header %@", *traceparent);
  }
}

int32_t QVXAutoTagging::findUrlFilter(const std::string& url) {
  // The reference lasts until this thread's next currentFilters() call, so it serves this walk and
  // must not be stored.
  const CompiledFilters& filters = currentFilters();
  return walkFilters(url, filters.patterns(),
                     [&filters](std::size_t i) -> const std::optional<platform::RegularExpression>& {
                       return filters.expressions[i];
                     });
}

// Visitor 7, session 12 and sequence 3 begin the tag with "7_12-3_"; a negative sequence drops its
// part and gives "7_12_". The encoded application id and "_m" follow. That id is read from the
// session record, whereas request tags ask the agent controller.
std::string QVXAutoTagging::getSessionTag(const QVXSessionInfo* session) {
  if (session == nullptr || !QVXAgentBehaviour::sharedInstance()->shouldSetOVKCookies()) return {};
  const std::string sessionText =
      session->sessionSequence() < 0
          ? platform::format("%u", session->sessionId())
          : platform::format("%u-%u", session->sessionId(),
                             static_cast<uint32_t>(session->sessionSequence()));
  const std::string tag = platform::format(
      "%llu_%@_%@_m", static_cast<unsigned long long>(session->visitorId()), Value(sessionText),
      Value(QVXRequestTagEncodeApplicationId(session->applId().value_or(""))));
  QVXLog(All, webRequest, "Created session tag for qvOvk cookie: %@", Value(tag));
  return tag;
}

std::string QVXAutoTagging::getCookieTag(const QVXSessionInfo* session) {
  if (session == nullptr || !QVXAgentBehaviour::sharedInstance()->shouldSetOVKCookies()) return {};
  // Visitor 7 and session 12 give "7_12"; sequence and application id are left out.
  return platform::format("%llu_%d", static_cast<unsigned long long>(session->visitorId()),
                          static_cast<int32_t>(session->sessionId()));
}

std::optional<platform::Date> QVXAutoTagging::getRealReferenceTimestampFromParentAction() {
  // An action's answer is final; the session start is used when the thread has no current action.
  if (const auto action = QVXThreadInfo::getCurrentActionIncludingLifecycle(false)) {
    return action->getRealReferenceTimestamp();
  }
  const auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  return session ? session->startedTimestamp() : std::nullopt;
}

// The tag of a request the action sends, from the installed request tagging.
std::string QVXAction::getTagForURL(const std::string& url) {
  // shared_from_this() requires the action to be owned by a shared_ptr already.
  auto tagging = QVXAutoTagging::shared();
  return tagging ? tagging->getTagForAction(shared_from_this(), url) : std::string();
}

}  // namespace qvx
