/*
 * Tags URL requests as the platform creates or copies them, and swaps the request, session-task
 * and session methods with their twins. Twins are added once, by addWebRequestHookMethods(), which
 * every table getter runs before building its table. installWebRequestHooks() and
 * removeWebRequestHooks() then pass the same three tables to SwizzlingProtocol.
 */
#include "agent/ios-core/WebRequests/web_request_hooks.h"

#include <mutex>
#include <optional>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Swizzle/twin_methods.h"
#include "agent/ios-core/WebRequests/hook_guard.h"
#include "agent/ios-core/WebRequests/session_task_hooks.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "platform/foundation/url/url_request_objects.h"

namespace qvx {

namespace {

using platform::Class;
using platform::Id;
using platform::NSURLRequestCachePolicy;
using platform::NSURLRequestObject;
using platform::Object;
using platform::Sel;
using platform::URL;

// Each name is used both when the twin is added and when the table pairs it; sharing the constant
// keeps the two places in step.
constexpr const char* kInit = "initWithURL:cachePolicy:timeoutInterval:";
constexpr const char* kInitTwin = "qvInitWithUrl:cachePolicy:timeoutInterval:";
constexpr const char* kCopy = "mutableCopyWithZone:";
constexpr const char* kCopyTwin = "qvMutableCopyWith:";

// Tags a request the platform just made; nothing of the agent reaches the app's call.
void tagMadeRequest(const Id& made) {
  // A null result, or an object that is not a request, is left untagged.
  auto request = std::dynamic_pointer_cast<NSURLRequestObject>(made);
  if (!request) return;
  std::shared_ptr<LoggerProtocol> logger;
  try {
    // The guard below needs the instrumentor's logger, so fetching both happens outside it and is
    // covered by the outer catch instead.
    auto instrumentor = Assembly::shared().getWebRequestInstrumentor();
    logger = instrumentor->logger();
    guardedAgentWork(logger, "request tagging", [&] { instrumentor->tag(request); });
  } catch (...) {
    // The registry itself failed; there is nobody to tell.
  }
}

void addRequestTwins() {
  Class* cls = NSURLRequestObject::staticClass();
  addTwinMethod<Id, std::optional<URL>, NSURLRequestCachePolicy, double>(
      cls, Sel::named(kInit), Sel::named(kInitTwin),
      [backup = backupSelector(cls, Sel::named(kInit))](
          Object& self, std::optional<URL> url, NSURLRequestCachePolicy policy,
          double timeout) -> Id {
        // The original runs first and its result is tagged, since an initializer may return
        // another object than self.
        Id made = self.send<Id>(backup, std::move(url), policy, timeout);
        tagMadeRequest(made);
        return made;
      });
  addTwinMethod<Id, Id>(cls, Sel::named(kCopy), Sel::named(kCopyTwin),
                        [backup = backupSelector(cls, Sel::named(kCopy))](Object& self,
                                                                          Id zone) -> Id {
                          // The copy is tagged, not the request it was made from, which is self.
                          Id copy = self.send<Id>(backup, std::move(zone));
                          tagMadeRequest(copy);
                          return copy;
                        });
}

// A table without selectors is skipped, so the swizzler is never called with empty lists.
void install(const HookTable& table) {
  if (table.originals.empty()) return;
  SwizzlingProtocol::swizzleMe(table.cls, table.originals, table.twins);
}
void remove(const HookTable& table) {
  if (table.originals.empty()) return;
  SwizzlingProtocol::unswizzleMe(table.cls, table.originals, table.twins);
}

}  // namespace

// Adding the twins swaps nothing yet; that happens in install(). Repeated calls do nothing.
void addWebRequestHookMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    addRequestTwins();
    addSessionTaskHookMethods();
  });
}

// The tables are never destroyed: the agent may be shut down on any thread, also while the
// process exits.
const HookTable& urlRequestHookTable() {
  static const auto& table = *new const HookTable([] {
    addWebRequestHookMethods();
    return makeHookTable(NSURLRequestObject::staticClass(),
                         {{kInit, kInitTwin}, {kCopy, kCopyTwin}});
  }());
  return table;
}

const HookTable& urlSessionTaskHookTable() {
  static const auto& table = *new const HookTable([] {
    addWebRequestHookMethods();
    return makeHookTable(sessionTaskClass(), {{"resume", "qvResume"}});
  }());
  return table;
}

const HookTable& urlSessionHookTable() {
  static const auto& table = *new const HookTable([] {
    addWebRequestHookMethods();
    // Filled by hand because the pairs come from a function at run time, while makeHookTable()
    // takes a braced list. Without pairs the table stays empty and install() skips it.
    HookTable made;
    made.cls = sessionClass();
    for (const auto& [original, twin] : sessionFactoryPairs()) {
      made.originals.push_back({Sel::named(original), made.cls});
      made.twins.push_back({Sel::named(twin), made.cls});
    }
    return made;
  }());
  return table;
}

void installWebRequestHooks() {
  install(urlRequestHookTable());
  install(urlSessionTaskHookTable());
  install(urlSessionHookTable());
}

// Uses the very tables that were installed, so the classes and selector pairs match those of the
// install.
void removeWebRequestHooks() {
  remove(urlRequestHookTable());
  remove(urlSessionTaskHookTable());
  remove(urlSessionHookTable());
}

}  // namespace qvx
