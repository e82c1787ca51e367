/*
 * Gives web requests a tag header and a set of annotations at the moment they are created or get a
 * new URL. install exchanges four creators of the platform's request class and the URL setter of
 * its mutable class with twins defined here. A twin first runs the platform's method and then
 * passes the request on to tagUntagged, which createTaggedRequestFromRequest also reaches for
 * requests handed in directly. There a chain of checks either returns the request as it came or
 * writes tag, trace info and annotations to it, or to a mutable copy if it is immutable. Callers
 * therefore have to go on with the returned object. A further twin, exchanged on demand, carries
 * the annotations over to mutable copies.
 */
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"

#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_object_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_self_timing_scope.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/runtime/protocol.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

using platform::Class;
using platform::Id;
using platform::NSMutableURLRequestObject;
using platform::NSURLRequestCachePolicy;
using platform::NSURLRequestObject;
using platform::Sel;
using platform::URL;
namespace ann = request_annotations;
namespace tagging = request_object_tagging;

namespace {

const void* pointerOf(const Id& object) { return object.get(); }

// One installer: runs once for the process; `replaceOK` turns false when the exchange failed.
struct Installer {
  Installer(const char* attemptText, const char* hooked, const char* twin, const char* failure,
            bool isClassMethod, Class* (*ownerClass)())
      : attempt(attemptText),
        selector(hooked),
        replacement(twin),
        failureName(failure),
        classMethod(isClassMethod),
        owner(ownerClass) {}
  const char* attempt;
  const char* selector;
  const char* replacement;
  const char* failureName;
  bool classMethod;
  // A function and not a class pointer, so the class is asked for when the installer runs and not
  // while the globals are being initialised.
  Class* (*owner)();
  // A once_flag can be neither copied nor moved, so the installers are globals built in place and
  // handed on by reference.
  std::once_flag once;
  // Starts as true and is only ever turned false, so a failed exchange stays reported as failed.
  std::atomic<bool> replaceOK{true};
};

Class* requestClass() { return NSURLRequestObject::staticClass(); }
Class* mutableRequestClass() { return NSMutableURLRequestObject::staticClass(); }

Installer gRequestWithURL{"tag_requestWithURL ==> attempting to swapClassMethod",
                          "requestWithURL:", "requestWithURL_tagged:", "requestWithURL:", true,
                          requestClass};
Installer gInitWithURL{"tag_initWithURL ==> attempting to swapInstanceMethod", "initWithURL:",
                       "initWithURL_tagged:", "initWithURL:", false, requestClass};
Installer gRequestWithURLPolicy{
    "tag_requestWithURL_cachePolicy_timeoutInterval ==> attempting to swapClassMethod",
    "requestWithURL:cachePolicy:timeoutInterval:",
    "requestWithURL_tagged:cachePolicy:timeoutInterval:",
    "requestWithURL:cachePolicy:timeoutInterval:", true, requestClass};
Installer gInitWithURLPolicy{
    "tag_initWithURL_cachePolicy_timeoutInterval ==> attempting to swapInstanceMethod",
    "initWithURL:cachePolicy:timeoutInterval:", "initWithURL_tagged:cachePolicy:timeoutInterval:",
    "initWithURL:cachePolicy:timeoutInterval:", false, requestClass};
// Not part of install's list: tagUntagged runs this one when a request has passed its first
// checks.
Installer gMutableCopy{"tag_mutableCopyWithZone ==> attempting to swapInstanceMethod",
                       "mutableCopyWithZone:", "mutableCopyWithZone_tagged:",
                       "mutableCopyWithZone:", false, requestClass};
// The only installer that works on the mutable class, since an immutable request has no URL
// setter.
Installer gSetUrl{"tag_setUrl ==> attempting to swapInstanceMethod", "setURL:", "setUrl_tagged:",
                  "setUrl_tagged:", false, mutableRequestClass};

bool runInstaller(Installer& installer) {
  // Threads that arrive during the first run wait until it ends, so each caller reads the final
  // result. A failed exchange ends the call normally too and is therefore not tried again.
  std::call_once(installer.once, [&installer] {
    QVXLogAll(hooks, "%@", std::string(installer.attempt));
    Class* target = installer.owner();
    Class* replacement = QVXURLRequestTagging::staticClass();
    const Sel original = Sel::named(installer.selector);
    const Sel twin = Sel::named(installer.replacement);
    const bool ok = installer.classMethod
                        ? QVXSwapper::swapClassMethod(original, target, twin, replacement, false,
                                                      false)
                        : QVXSwapper::swapInstanceMethod(original, target, twin, replacement,
                                                         false, false);
    if (!ok) {
      installer.replaceOK.store(false);
      QVXLogAll(hooks, "can't swap in '%@'.", std::string(installer.failureName));
    }
  });
  return installer.replaceOK.load();
}

// Declared early because tagCreated needs it; the definition is in the second unnamed namespace
// below, which is the same namespace within one source.
Id tagUntagged(const Id& request, const NSURLRequestObject& object);

// The creator twins' common ending: a request that carries a tag already stays as it is.
Id tagCreated(const Id& created) {
  const auto* object = dynamic_cast<const NSURLRequestObject*>(created.get());
  // When one hooked creator runs through another, the inner one may have tagged the request
  // already. That is normal here, so it is returned without the warning that
  // createTaggedRequestFromRequest logs. A null result fails the cast and is handed back as null.
  if (!object || object->valueForHTTPHeaderField(QVXAutoTagging::kTagHeaderField)) return created;
  return tagUntagged(created, *object);
}

// Lists the names without their values, for example "{Accept, Host}", so that the log line does
// not show what the fields hold.
std::string headerNames(const Id& request) {
  const auto object = std::dynamic_pointer_cast<NSURLRequestObject>(request);
  if (!object) return "{}";
  const platform::HTTPHeaderFields fields = object->allHTTPHeaderFields();
  std::string names = "{";
  for (const auto& field : fields.all()) {
    // The opening brace is already one character, so only a longer text holds an earlier name and
    // needs a separator.
    if (names.size() > 1) names += ", ";
    names += field.first;
  }
  names += '}';
  return names;
}

// Whether a request class adopts NSMutableCopying (needed for a mutable copy). A class keeps a
// protocol once it adopts it, so a yes for NSURLRequest or NSMutableURLRequest (classes that live
// for the process) is kept; other classes are asked each time.
bool adoptsMutableCopying(Class* cls, bool platformClass) {
  // Slot 0 is for the immutable class, slot 1 for the mutable one. Relaxed order is enough because
  // the pointers are only compared; a thread that still sees null just repeats the lookup.
  static std::atomic<Class*> adopting[2] = {nullptr, nullptr};
  if (platformClass && (adopting[0].load(std::memory_order_relaxed) == cls ||
                        adopting[1].load(std::memory_order_relaxed) == cls)) {
    return true;
  }
  // Looked up until found (a protocol is never removed).
  static std::atomic<const platform::Protocol*> known{nullptr};
  // Two threads may both find null and look the protocol up; they store the same result. A lookup
  // that found nothing stores null and so is repeated by the next call.
  const platform::Protocol* protocol = known.load(std::memory_order_acquire);
  if (protocol == nullptr) {
    protocol = platform::objc_getProtocol("NSMutableCopying");
    known.store(protocol, std::memory_order_release);
  }
  // A no is not kept, so the class is asked again for the next request.
  if (!platform::class_conformsToProtocol(cls, protocol)) return false;
  if (platformClass) adopting[cls == NSMutableURLRequestObject::staticClass() ? 1 : 0].store(cls);
  return true;
}

// The thread id box of the calling thread's requests, shared while the id stays the same.
Id threadIdBox(int64_t threadId) {
  // Being per thread, the pair needs no lock. The same box ends up on many requests, so its value
  // must not be changed in place.
  thread_local std::pair<int64_t, Id> kept;
  if (!kept.second || kept.first != threadId) {
    kept = {threadId, ann::QVXAnnotationValue::make(threadId)};
  }
  return kept.second;
}

// The filter id box: the two values a filter walk gives are boxed once for all requests.
Id filterIdBox(std::optional<int32_t> filterId) {
  if (!filterId) return nullptr;
  // Allocated and never freed, so the shared boxes stay valid for threads that still tag requests
  // while the process exits.
  static const Id* const unfiltered = new Id(ann::QVXAnnotationValue::make(int32_t{0}));
  static const Id* const filtered =
      new Id(ann::QVXAnnotationValue::make(int32_t{QVXAutoTagging::kFilteredId}));
  if (*filterId == 0) return *unfiltered;
  if (*filterId == QVXAutoTagging::kFilteredId) return *filtered;
  // Values other than the two shared ones get a box of their own.
  return ann::QVXAnnotationValue::make(*filterId);
}

// The parent tag id box: 0 (no enclosing action) is boxed once for all requests.
Id parentTagIdBox(std::optional<int64_t> parentTagId) {
  if (!parentTagId) return nullptr;
  // Only 0 is worth sharing, as other parent ids vary with the enclosing action.
  static const Id* const outsideActions = new Id(ann::QVXAnnotationValue::make(int64_t{0}));
  return *parentTagId == 0 ? *outsideActions : ann::QVXAnnotationValue::make(*parentTagId);
}

}  // namespace

bool qvx_isQVXAllowedURLScheme(const std::string& scheme) {
  // The whole scheme has to match, in either case: "HTTPS" passes, "httpx" and an empty scheme do
  // not.
  return ::strcasecmp(scheme.c_str(), "https") == 0 || ::strcasecmp(scheme.c_str(), "http") == 0;
}

QVX_DEFINE_CLASS(QVXURLRequestTagging, "QVXURLRequestTagging", platform::NSObject) {
  builder.classMethod("requestWithURL_tagged:", [](Class* cls, std::optional<URL> url) -> Id {
    // After the exchange the twin's selector leads to the platform's own creator, so this call
    // runs the original and does not recurse. The other twins below rely on the same rule.
    return tagCreated(platform::msgSend<Id>(cls, QVX_SEL("requestWithURL_tagged:"),
                                            std::move(url)));
  });
  builder.classMethod("requestWithURL_tagged:cachePolicy:timeoutInterval:",
                      [](Class* cls, std::optional<URL> url, NSURLRequestCachePolicy policy,
                         double timeout) -> Id {
                        return tagCreated(platform::msgSend<Id>(
                            cls, QVX_SEL("requestWithURL_tagged:cachePolicy:timeoutInterval:"),
                            std::move(url), policy, timeout));
                      });
  builder.method("initWithURL_tagged:", [](NSURLRequestObject& self, std::optional<URL> url) -> Id {
    // For an immutable request that gets tagged, the result is a mutable copy and not self, so the
    // caller of the initialiser has to use what is returned.
    return tagCreated(platform::msgSend<Id>(&self, QVX_SEL("initWithURL_tagged:"),
                                            std::move(url)));
  });
  builder.method("initWithURL_tagged:cachePolicy:timeoutInterval:",
                 [](NSURLRequestObject& self, std::optional<URL> url,
                    NSURLRequestCachePolicy policy, double timeout) -> Id {
                   return tagCreated(platform::msgSend<Id>(
                       &self, QVX_SEL("initWithURL_tagged:cachePolicy:timeoutInterval:"),
                       std::move(url), policy, timeout));
                 });
  builder.method("mutableCopyWithZone_tagged:", [](const NSURLRequestObject& self, Id zone) -> Id {
    const Id source = self.self();
    // The annotations belong to the request object and not to its header fields, so the twin has
    // to carry them over itself. Without this, a copy of a tagged request would have the tag
    // header but not the ids that go with it.
    const auto requestId = ann::get<uint32_t>(source, ann::requestIdKey);
    const auto threadId = ann::get<int64_t>(source, ann::threadIdKey);
    const auto parentTagId = ann::get<int64_t>(source, ann::parentTagIdKey);
    const auto filterId = ann::get<int32_t>(source, ann::filterIdKey);
    const auto session = ann::get<std::shared_ptr<QVXSessionInfo>>(source, ann::sessionInfoKey);
    Id copy = platform::msgSend<Id>(&self, QVX_SEL("mutableCopyWithZone_tagged:"), zone);
    // A failed copy is returned before there is an attempt to annotate it.
    if (!copy) return copy;
    // Each annotation is handled on its own: one that the source lacks is not written, so the copy
    // of an untagged request gets none.
    if (requestId) ann::set(copy, ann::requestIdKey, requestId);
    if (threadId) ann::set(copy, ann::threadIdKey, threadId);
    if (parentTagId) ann::set(copy, ann::parentTagIdKey, parentTagId);
    if (filterId) ann::set(copy, ann::filterIdKey, filterId);
    if (session) ann::set(copy, ann::sessionInfoKey, session);
    return copy;
  });
  builder.method("setUrl_tagged:", [](NSMutableURLRequestObject& self, std::optional<URL> url) {
    // The order matters. The new URL has to be in place before tagging, because the tag is made
    // for that URL, and the old tag header has to go, because createTaggedRequestFromRequest turns
    // away a request that still has one. The result can be dropped since a mutable request is
    // tagged in place.
    platform::msgSend<void>(&self, QVX_SEL("setUrl_tagged:"), std::move(url));
    self.setValue(std::nullopt, QVXAutoTagging::kTagHeaderField);
    createTaggedRequestFromRequest(self.self());
  });
}

void QVXURLRequestTagging::install() {
  const QVXSelfTimingScope<QVXURLRequestTagging> timing("QVXURLRequestTagging-install");
  const std::pair<bool (*)(), const char*> installers[] = {
      {tagRequestWithURL, "tagRequestWithURL"},
      {tagInitWithURL, "tagInitWithURL"},
      {tagRequestWithURL_cachePolicy_timeoutInterval,
       "tagRequestWithURL_cachePolicy_timeoutInterval"},
      {tagInitWithURL_cachePolicy_timeoutInterval, "tagInitWithURL_cachePolicy_timeoutInterval"},
      {tagSetUrl, "tagSetUrl"},
  };
  // A failure is logged and the loop goes on, so one method that cannot be exchanged does not keep
  // the others from being hooked. Calling install again exchanges nothing and only reports kept
  // failures once more.
  for (const auto& [installer, name] : installers) {
    if (!installer()) QVXLog(Severe, hooks, "FAILED: %@", std::string(name));
  }
}

bool QVXURLRequestTagging::tagRequestWithURL() { return runInstaller(gRequestWithURL); }
bool QVXURLRequestTagging::tagInitWithURL() { return runInstaller(gInitWithURL); }
bool QVXURLRequestTagging::tagRequestWithURL_cachePolicy_timeoutInterval() {
  return runInstaller(gRequestWithURLPolicy);
}
bool QVXURLRequestTagging::tagInitWithURL_cachePolicy_timeoutInterval() {
  return runInstaller(gInitWithURLPolicy);
}
bool QVXURLRequestTagging::tagMutableCopyWithZone() { return runInstaller(gMutableCopy); }
bool QVXURLRequestTagging::tagSetUrl() { return runInstaller(gSetUrl); }

std::shared_ptr<QVXAgentBehaviour> QVXURLRequestTagging::agentBehaviour() {
  // Never destroyed: requests may still be tagged on any thread while the process exits.
  static const auto& kept =
      *new const std::shared_ptr<QVXAgentBehaviour>(QVXAgentBehaviour::sharedInstance());
  return kept;
}

Id QVXURLRequestTagging::createTaggedRequestFromRequest(const Id& request) {
  const auto* object = dynamic_cast<const NSURLRequestObject*>(request.get());
  if (!object) return request;
  // An existing tag is left in place, so a request is not tagged twice and keeps the ids it was
  // given first.
  if (const auto tag = object->valueForHTTPHeaderField(QVXAutoTagging::kTagHeaderField)) {
    QVXLog(Warning, webRequest, "Request already tagged - ignoring: <%p> '%@:%@'",
           pointerOf(request), std::string(QVXAutoTagging::kTagHeaderField), *tag);
    return request;
  }
  return tagUntagged(request, *object);
}

namespace {

// The tagging of a request found without a tag header.
Id tagUntagged(const Id& request, const NSURLRequestObject& object) {
  if (const auto marker =
          object.valueForHTTPHeaderField(QVXAutoTagging::kCrossPlatformMarkerField)) {
    QVXLog(Info, webRequest,
           "Request already tagged with a cross-platform header - ignoring: <%p> '%@:%@'",
           pointerOf(request), std::string(QVXAutoTagging::kCrossPlatformMarkerField), *marker);
    return request;
  }
  // Subclasses of the mutable class count as mutable too; the exact class is looked at further
  // down.
  const bool isMutable = request->isKindOfClass(NSMutableURLRequestObject::staticClass());
  const auto url = object.url();
  if (!url) {
    QVXLog(Info, webRequest, "Request URL is null (NSMutableURLRequest=%d), will not tag <%p>",
           isMutable ? 1 : 0, pointerOf(request));
    return request;
  }
  // The URL as log lines show it, made only for a line that is written.
  const auto shownURL = [&url] { return QVXAutoTagging::loggableURL(*url); };
  const bool badScheme = !qvx_isQVXAllowedURLScheme(url->scheme());
  const bool badHost = url->host().empty();
  if (badScheme) {
    QVXLogAll(webRequest, "Request has an unsupported schema, will not tag <%p> %@",
              pointerOf(request), shownURL());
  }
  if (badHost) {
    QVXLogAll(webRequest, "Request has an invalid host, will not tag <%p> %@", pointerOf(request),
              shownURL());
  }
  const auto behaviour = QVXURLRequestTagging::agentBehaviour();
  if (!behaviour->executionAllowed() || badScheme || badHost ||
      !behaviour->shouldTagWebRequests()) {
    return request;
  }
  // Has to come before the first tag is written, so that later copies of the request can keep its
  // annotations. Only the first call exchanges anything. The result is not used: tagging goes on
  // even if the exchange failed.
  QVXURLRequestTagging::tagMutableCopyWithZone();
  const auto globals = QVXGlobals::sharedInstance();
  if (globals->hasBeaconBaseHostAndPath(*url)) return request;
  Class* cls = platform::object_getClass(request);
  // Compares the exact class, unlike the isKindOfClass test above. An app class derived from
  // NSMutableURLRequest is mutable and a subclass at once.
  const bool subclass =
      cls != (isMutable ? NSMutableURLRequestObject::staticClass() : NSURLRequestObject::staticClass());
  // Asked of mutable requests as well, although these are not copied here. Only the two platform
  // classes may use the kept answer.
  if (!adoptsMutableCopying(cls, !subclass)) {
    QVXLogAll(webRequest, "Cannot create a mutable copy of a request, will not tag <%p> %@",
              pointerOf(request), shownURL());
    return request;
  }
  // The property is read only for subclasses; requests of the two platform classes do not depend
  // on it.
  if (subclass &&
      !QVXCore::getPropertyManager()->fusedShouldAllowSubclassTagging()) {
    QVXLogAll(webRequest, "NSURLRequest subclass is detected, will not tag <%p> %@",
              pointerOf(request), shownURL());
    return request;
  }
  // A mutable request is changed in place and keeps its identity. An immutable one stays
  // untouched, and its tagged copy is returned in its stead.
  const Id changeable = isMutable ? request : object.mutableCopy();
  // Catches a null copy as well as a subclass whose copy is not a mutable request; the original
  // then goes back untagged.
  if (!std::dynamic_pointer_cast<NSMutableURLRequestObject>(changeable)) return request;
  // A thread without an id counts as 0. The same number goes into the tag and the annotation, so
  // the two agree.
  const int64_t threadId = QVXThreadInfo::getThreadId().value_or(0);
  QVXTagOutValues out;
  // This call comes before the annotations because it fills `out` with the request id, parent tag
  // id and filter id that they store.
  const auto tag = QVXAutoTagging::getTagForURL(url->absoluteString(), &out, threadId);
  tagging::setTagHeader(changeable, tag);
  tagging::setTraceInfo(changeable);
  QVXLogAll(webRequest, "Tagged request: <%p> %@ \n%@", pointerOf(changeable), shownURL(),
            headerNames(changeable));
  // These are the same five keys that the mutableCopyWithZone_tagged: twin copies, so a key added
  // here has to be added there or copies will lose it. The session info is the one the cache gives
  // at the moment of tagging.
  ann::setBoxes(changeable,
                {{&ann::requestIdKey, ann::box(out.requestId)},
                 {&ann::threadIdKey, threadIdBox(threadId)},
                 {&ann::parentTagIdKey, parentTagIdBox(out.parentTagId)},
                 {&ann::filterIdKey, filterIdBox(out.filterId)},
                 {&ann::sessionInfoKey,
                  ann::box(std::optional(globals->sessionCache()->sessionInfo()))}});
  return changeable;
}

}  // namespace

}  // namespace qvx
