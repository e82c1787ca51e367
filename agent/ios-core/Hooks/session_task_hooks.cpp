/*
 * Hooks the creation and the resume of URL session tasks so that the agent can tag, time and
 * measure their requests. A factory twin lets the platform make the task, then swizzleDelegateFor
 * either hooks the session delegate's class for metrics or flags the task. At resume,
 * prepareResume makes sure that a monitored request carries the tag header, records the start and,
 * for a flagged task, arranges the metrics through the task's delegate. The flags live on the task
 * as associated objects and link the two stages. The rest turns sessions and tasks into text and
 * sizes.
 */
#include "agent/ios-core/WebRequests/session_task_hooks.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Swizzle/selector_helper.h"
#include "agent/ios-core/Swizzle/twin_methods.h"
#include "agent/ios-core/WebRequests/hook_guard.h"
#include "agent/ios-core/WebRequests/metrics_swizzler.h"
#include "agent/ios-core/WebRequests/url_request_texts.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"
#include "agent/ios-core/WebRequests/web_request_sizes.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/url/url_session.h"
#include "platform/runtime/associated_objects.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/protocol.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

namespace {

using platform::Bytes;
using platform::Class;
using platform::Id;
using platform::NSURLRequestObject;
using platform::NSURLSession;
using platform::NSURLSessionDataCompletion;
using platform::NSURLSessionDownloadCompletion;
using platform::NSURLSessionTask;
using platform::Object;
using platform::Sel;
using platform::URL;

// The keys of the task flags: the addresses of these bytes.
const char shouldSwizzleDelegateKey = 0;
const char isInstrumentedByAgentKey = 0;

// A text that may be absent, as the session keeps its description.
[[maybe_unused]] std::optional<std::string> optionalText(std::optional<std::string> text) {
  return text;
}
// Together with the overload above, this lets sessionDump take a description that is either an
// optional or a plain string. Only one of the two is picked, which is why both are marked as maybe
// unused. An empty text counts as absent, so the dump shows "nil" for it.
[[maybe_unused]] std::optional<std::string> optionalText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// A boolean as an object, the value of a task flag.
class QVXBooleanFlag : public platform::NSObject {
  QVX_OBJECT(QVXBooleanFlag)
 public:
  bool value = false;

 protected:
  QVXBooleanFlag() = default;
};

QVX_DEFINE_CLASS(QVXBooleanFlag, "QVXBooleanFlag", platform::NSObject) { (void)builder; }

namespace {

// The task retains the flag object, so the flag lasts as long as the task does. Flags are only
// ever set to true here, and a missing object reads as false.
void setFlag(const Object& task, const char* key) {
  auto value = platform::create<QVXBooleanFlag>();
  value->value = true;
  platform::objc_setAssociatedObject(&task, key, value, platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// True only for a present boolean flag that is true.
bool flag(const Object& task, const char* key) {
  auto value = std::dynamic_pointer_cast<QVXBooleanFlag>(platform::objc_getAssociatedObject(&task, key));
  return value && value->value;
}

void info(const std::shared_ptr<LoggerProtocol>& logger, const std::string& message) {
  logger->info(LogCategory::webRequest, __FILE__, __LINE__, message);
}

// The instrumentation's logger (the shared one).
std::shared_ptr<LoggerProtocol> agentLogger() {
  return Assembly::shared().getWebRequestInstrumentor()->logger();
}

// Gives null for a null object as well as for an object that isn't a request, so callers need one
// check for both.
RequestRef requestOf(const Id& object) {
  return std::dynamic_pointer_cast<NSURLRequestObject>(object);
}

// Replaces the task's current request by a tagged mutable copy.
void setTaggedCopyAsCurrentRequest(NSURLSessionTask& task) {
  auto& assembly = Assembly::shared();
  const auto instrumentor = assembly.getWebRequestInstrumentor();
  const auto& logger = instrumentor->logger();
  const Sel setter = Sel::named("setCurrentRequest:");
  // Looks the setter up on NSURLSessionTask itself. The implementation found is called directly
  // below, so an override in the task's own class isn't the one that runs.
  platform::Method* own = platform::class_getInstanceMethod(NSURLSessionTask::staticClass(), setter);
  if (!task.respondsToSelector(setter) || own == nullptr) {
    logger->warning(LogCategory::webRequest, __FILE__, __LINE__,
                    "Task " + taskText(task) + " doesn't respond to setCurrentRequest selector.");
    return;
  }
  const RequestRef current = task.currentRequest();
  // The tag is put on a mutable copy, not on the request object the task holds now. A task without
  // a current request ends in the same error branch as a failed copy.
  const RequestRef copy = current ? requestOf(current->mutableCopy()) : nullptr;
  if (!copy) {
    logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                   "Failed to created a mutable copy of " + requestText(current.get()));
    return;
  }
  const RequestRef tagged = instrumentor->tag(copy);
  platform::callImplementation<void>(platform::method_getImplementation(own), &task, setter,
                                     Id(tagged));
}

// Arranges the metrics route of a task made on a session without a task delegate.
void swizzleInDelegate(NSURLSessionTask& task) {
  auto& assembly = Assembly::shared();
  const auto logger = assembly.getWebRequestInstrumentor()->logger();
  // The flag is set by swizzleDelegateFor only when the session has no delegate that conforms to
  // the task delegate protocol. Without the flag the task's delegate is left alone, as a second
  // route could report the same metrics again.
  if (!flag(task, &shouldSwizzleDelegateKey)) {
    info(logger, "Skip task delegate swizzling, session delegate is already instrumented.");
    return;
  }
  const Sel metrics = Sel::named(kDidFinishCollectingMetrics);
  if (const Id delegate = task.delegate()) {
    // The agent's own delegate already reports; wrapping it would report every metrics twice.
    if (std::dynamic_pointer_cast<QuorvaneSessionTaskDelegate>(delegate)) return;
    // The app has set its own task delegate, so it stays in place and the class that has the
    // metrics method is hooked instead. Replacing the delegate would cut the app off from its
    // callbacks.
    if (Class* cls = SelectorHelper::findClass(metrics, delegate.get())) {
      assembly.getMetricsSwizzler()->swizzle(cls);
    } else {
      logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                     "Couldn't find a class for urlSession(_:task:didFinishCollecting:) selector "
                     "for " +
                         delegate->description() + ".",
                     SelfMonitoringEventName::coreAgentURLSessionDelegateSwizzlingError);
    }
    return;
  }
  // Only a background session has a configuration identifier. If the session can't be read from
  // the task, it counts as not being in the background and the agent's delegate is set.
  auto session = std::dynamic_pointer_cast<NSURLSession>(sessionOf(task));
  if (session && session->configuration().identifier) {
    info(logger,
         "No session delegate found, but we're in a background session -> skipping insertion. "
         "Background session delegate won't be monitored!");
    return;
  }
  task.setDelegate(assembly.getQuorvaneSessionTaskDelegate());
  info(logger, "No delegates are set, set QuorvaneSessionTaskDelegate as a task delegate.");
}

// The agent's part of `resume`, before the platform's.
void prepareResume(NSURLSessionTask& task) {
  auto& assembly = Assembly::shared();
  const auto instrumentor = assembly.getWebRequestInstrumentor();
  const auto& logger = instrumentor->logger();
  const RequestRef current = task.currentRequest();
  // Monitoring is decided anew at each resume, from the request the task holds at that moment, and
  // not when the task is made.
  if (current && instrumentor->shouldMonitor(*current)) {
    const RequestRef now = task.currentRequest();
    // A request that already has the header keeps its tag, so a task that is suspended and resumed
    // again goes on under the same tag.
    if (!now || !now->valueForHTTPHeaderField(WebRequestInstrumentor::kTagHeader)) {
      task.send<void>(QVX_SEL("setTaggedCopyAsCurrentRequest"));
    }
    // The request is read again because the message above may have replaced it, or may have
    // returned without doing so. Only a header found on the task's current request proves that the
    // tagging worked.
    const RequestRef tagged = task.currentRequest();
    const auto tag =
        tagged ? tagged->valueForHTTPHeaderField(WebRequestInstrumentor::kTagHeader) : std::nullopt;
    if (tag) {
      setFlag(task, &isInstrumentedByAgentKey);
      instrumentor->taskResumedForRequest(*tag);
      // The start time is recorded before the platform's resume runs, so it can't lie after the
      // first network activity that this resume causes.
      instrumentor->registry()->update(*tag, {.startDate = instrumentor->now()});
      swizzleInDelegate(task);
    } else {
      logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                     "x-quorvane header is missing for " + requestText(tagged.get()) +
                         ". The request won't be monitored.",
                     SelfMonitoringEventName::coreAgentError2ndGenHeaderMissing);
    }
    return;
  }
  // From here on the request isn't monitored. If it still carries a tag, for instance because the
  // decision changed after it was tagged, its registry entry is removed. The header itself stays
  // on the request.
  if (!current) return;
  if (const auto tag = current->valueForHTTPHeaderField(WebRequestInstrumentor::kTagHeader)) {
    instrumentor->registry()->remove(*tag);
    logger->warning(LogCategory::webRequest, __FILE__, __LINE__,
                    "Tagged request is not monitored at resume time: " + requestText(*current),
                    SelfMonitoringEventName::coreAgentErrorTaggedRequestNotMonitored);
  }
}

// `swizzleDelegateFor:`: how the metrics of a task just made will reach the agent.
void swizzleDelegateFor(NSURLSession& session, const Id& task) {
  auto& assembly = Assembly::shared();
  const auto logger = assembly.getWebRequestInstrumentor()->logger();
  const Id delegate = session.delegate();
  const platform::Protocol* taskDelegate = platform::objc_getProtocol("NSURLSessionTaskDelegate");
  // A session without a delegate, a delegate that doesn't conform and a protocol the runtime
  // doesn't know all lead to the same fallback at the end: the task is flagged.
  if (delegate && taskDelegate &&
      delegate->send<bool>(QVX_SEL("conformsToProtocol:"), const_cast<platform::Protocol*>(taskDelegate))) {
    Class* cls = SelectorHelper::findClass(Sel::named(kDidFinishCollectingMetrics), delegate.get());
    if (cls == nullptr) {
      logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                     "Found session delegate " + delegate->description() +
                         ", but no class for urlSession(_:task:didFinishCollecting:) selector.",
                     SelfMonitoringEventName::coreAgentURLSessionDelegateSwizzlingError);
      return;
    }
    // The hook goes on the delegate's class, which other sessions may share. The task gets no flag
    // here, so swizzleInDelegate skips it at resume.
    assembly.getMetricsSwizzler()->swizzle(cls);
    return;
  }
  // The choice of a task delegate waits until resume, because the app can still set its own
  // delegate between making the task and resuming it. A null task has nothing to flag.
  if (task) setFlag(*task, &shouldSwizzleDelegateKey);
  info(logger, "No URLSessionTaskDelegate is set to the session, will swizzle task delegate.");
}

template <class... A>
void addFactoryTwin(Class* cls, const char* original, const char* twin) {
  // Adds a twin for one task factory method. A lists the argument types after self and must match
  // the selector's arguments in number and order, since the backup is sent with exactly these
  // types.
  addTwinMethod<Id, A...>(cls, Sel::named(original), Sel::named(twin),
                          [backup = backupSelector(cls, Sel::named(original))](Object& self,
                                                                               A... args) -> Id {
                            // The arguments are moved into this call and mustn't be used after it.
                            // The task has to exist first, because the step below may put a flag
                            // on it.
                            Id task = self.send<Id>(backup, std::move(args)...);
                            try {
                              self.send<void>(QVX_SEL("swizzleDelegateFor:"), task);
                            } catch (...) {
                              // Logged where it failed; the app gets its task either way.
                            }
                            return task;
                          });
}

void addSessionTwins() {
  Class* cls = NSURLSession::staticClass();
  using Data = NSURLSessionDataCompletion;
  using Download = NSURLSessionDownloadCompletion;
  // Each index below ties a type list to a row of sessionFactoryPairs. Row 9, for example, is
  // uploadTaskWithRequest:fromData:, so it takes an Id and Bytes, and row 10 adds the completion
  // handler. Reordering or inserting rows without changing these lines would give a twin the wrong
  // argument types.
  const auto& pairs = sessionFactoryPairs();
  addFactoryTwin<Id>(cls, pairs[0].first, pairs[0].second);
  addFactoryTwin<Id, Data>(cls, pairs[1].first, pairs[1].second);
  addFactoryTwin<URL>(cls, pairs[2].first, pairs[2].second);
  addFactoryTwin<URL, Data>(cls, pairs[3].first, pairs[3].second);
  addFactoryTwin<Id>(cls, pairs[4].first, pairs[4].second);
  addFactoryTwin<Id, Download>(cls, pairs[5].first, pairs[5].second);
  addFactoryTwin<URL>(cls, pairs[6].first, pairs[6].second);
  addFactoryTwin<URL, Download>(cls, pairs[7].first, pairs[7].second);
  addFactoryTwin<Bytes>(cls, pairs[8].first, pairs[8].second);
  addFactoryTwin<Id, Bytes>(cls, pairs[9].first, pairs[9].second);
  addFactoryTwin<Id, Bytes, Data>(cls, pairs[10].first, pairs[10].second);
  addFactoryTwin<Id, URL>(cls, pairs[11].first, pairs[11].second);
  addFactoryTwin<Id, URL, Data>(cls, pairs[12].first, pairs[12].second);
  addFactoryTwin<Id>(cls, pairs[13].first, pairs[13].second);
  // Registered as a method because the factory twins reach this step by sending the selector to
  // the session.
  platform::addMethod(cls, "swizzleDelegateFor:", [](NSURLSession& session, Id task) {
    guardedAgentWork(agentLogger(), "swizzleDelegateFor:",
                     [&] { swizzleDelegateFor(session, task); });
  });
}

void addTaskTwins() {
  Class* cls = NSURLSessionTask::staticClass();
  addTwinMethod<void>(cls, Sel::named("resume"), Sel::named("qvResume"),
                      [backup = backupSelector(cls, Sel::named("resume"))](Object& self) {
                        // An object that isn't a task by this cast skips the agent's part but
                        // still gets its platform resume.
                        if (auto* task = dynamic_cast<NSURLSessionTask*>(&self)) {
                          guardedAgentWork(agentLogger(), "resume",
                                           [&] { prepareResume(*task); });
                        }
                        // Comes last, so the tagged request and the metrics delegate are in place
                        // before the platform starts the transfer.
                        self.send<void>(backup);
                      });
  platform::addMethod(cls, "setTaggedCopyAsCurrentRequest", [](NSURLSessionTask& task) {
    guardedAgentWork(agentLogger(), "setTaggedCopyAsCurrentRequest",
                     [&] { setTaggedCopyAsCurrentRequest(task); });
  });
}

}  // namespace

Class* sessionTaskClass() { return NSURLSessionTask::staticClass(); }
Class* sessionClass() { return NSURLSession::staticClass(); }

// Never destroyed: read with the hook tables, which the agent may use while the process exits.
const std::vector<std::pair<const char*, const char*>>& sessionFactoryPairs() {
  // Each row holds the platform's selector and then its twin. Both have the same number of colons,
  // as the twin takes the same arguments. The rows are read by position in addSessionTwins.
  static const auto& pairs = *new const std::vector<std::pair<const char*, const char*>>{
      {"dataTaskWithRequest:", "swizzledDataTaskWith:"},
      {"dataTaskWithRequest:completionHandler:", "swizzledDataTaskWith:completionHandler:"},
      {"dataTaskWithURL:", "swizzledDataTaskWithURL:"},
      {"dataTaskWithURL:completionHandler:", "swizzledDataTaskWithURL:completionHandler:"},
      {"downloadTaskWithRequest:", "swizzledDownloadTaskWith:"},
      {"downloadTaskWithRequest:completionHandler:", "swizzledDownloadTaskWith:completionHandler:"},
      {"downloadTaskWithURL:", "swizzledDownloadTaskWithURL:"},
      {"downloadTaskWithURL:completionHandler:", "swizzledDownloadTaskWithURL:completionHandler:"},
      {"downloadTaskWithResumeData:", "swizzledDownloadTaskWithResumeData:"},
      {"uploadTaskWithRequest:fromData:", "swizzledUploadTaskWith:fromData:"},
      {"uploadTaskWithRequest:fromData:completionHandler:",
       "swizzledUploadTaskWith:fromData:completionHandler:"},
      {"uploadTaskWithRequest:fromFile:", "swizzledUploadTaskWith:fromFile:"},
      {"uploadTaskWithRequest:fromFile:completionHandler:",
       "swizzledUploadTaskWith:fromFile:completionHandler:"},
      {"uploadTaskWithStreamedRequest:", "swizzledUploadTaskWithStreamedRequest:"},
  };
  return pairs;
}

void addSessionTaskHookMethods() {
  addTaskTwins();
  addSessionTwins();
  // Replacing the method on NSURLSession adds it there if the class only inherits it, so other
  // classes keep their debugDescription. The type encoding is borrowed from NSObject's method,
  // which has the same signature.
  platform::class_replaceMethod(
      NSURLSession::staticClass(), QVX_SEL("debugDescription"),
      platform::makeImp([](const NSURLSession& session) { return sessionDump(session); }),
      platform::method_getTypeEncoding(platform::class_getInstanceMethod(
          platform::NSObject::staticClass(), QVX_SEL("debugDescription"))));
}

std::string sessionDump(const NSURLSession& session) {
  const platform::NSURLSessionConfiguration& c = session.configuration();
  const auto text = [](const std::optional<std::string>& value) { return value.value_or("nil"); };
  const auto yes = [](bool value) { return std::string(value ? "true" : "false"); };
  const auto present = [](bool value) { return std::string(value ? "present" : "nil"); };
  // Writes whole numbers with a decimal part: 60 gives "60", which has neither a point nor an
  // exponent, and becomes "60.0". 0.5 stays "0.5", and 1000000 is written as "1e+06" and stays so.
  const auto seconds = [](double value) {
    std::ostringstream out;
    out << value;
    std::string written = out.str();
    if (written.find_first_of(".e") == std::string::npos) written += ".0";
    return written;
  };
  std::vector<std::string> headerNames;
  // Only the header names are collected, so no header value appears in the dump. Sorting them
  // makes the text independent of the container's order.
  for (const auto& [name, value] : c.httpAdditionalHeaders) headerNames.push_back(name);
  std::sort(headerNames.begin(), headerNames.end());
  const std::optional<std::string> description = optionalText(session.sessionDescription());
  const std::vector<std::string> entries = {
      "URLSession@" + platform::pointerText(&session),
      "sessionDescription=" + text(description),
      "configuration.identifier=" + text(c.identifier),
      "allowsCellularAccess=" + yes(c.allowsCellularAccess),
      "waitsForConnectivity=" + yes(c.waitsForConnectivity),
      "timeoutIntervalForRequest=" + seconds(c.timeoutIntervalForRequest),
      "timeoutIntervalForResource=" + seconds(c.timeoutIntervalForResource),
      "networkServiceType=" + std::to_string(c.networkServiceType),
      "requestCachePolicy=" + std::to_string(static_cast<int>(c.requestCachePolicy)),
      "httpMaximumConnectionsPerHost=" + std::to_string(c.httpMaximumConnectionsPerHost),
      "isDiscretionary=" + yes(c.isDiscretionary),
      "sharedContainerIdentifier=" + text(c.sharedContainerIdentifier),
      "sessionSendsLaunchEvents=" + yes(c.sessionSendsLaunchEvents),
      "shouldUseExtendedBackgroundIdleMode=" + yes(c.shouldUseExtendedBackgroundIdleMode),
      "urlCache=" + present(c.hasURLCache),
      "httpCookieStorage=" + present(c.hasHTTPCookieStorage),
      "urlCredentialStorage=" + present(c.hasURLCredentialStorage),
      "httpAdditionalHeaders.count=" + std::to_string(headerNames.size()),
      "httpAdditionalHeaders.keys=" + namesListText(headerNames),
      "protocolClasses.count=" + std::to_string(c.protocolClasses.size()),
      "protocolClasses=" + namesListText(c.protocolClasses),
  };
  std::string dump;
  // The separator goes in front of an entry once the dump has text, so there is none before the
  // first entry or after the last.
  for (const std::string& entry : entries) dump += (dump.empty() ? "" : ", ") + entry;
  return dump;
}

bool shouldSwizzleDelegate(const NSURLSessionTask& task) {
  return flag(task, &shouldSwizzleDelegateKey);
}
// Becomes true when prepareResume finds the tag header on the task's request. It stays true for
// the life of the task, even if a later resume decides against monitoring.
bool isInstrumentedByAgent(const NSURLSessionTask& task) {
  return flag(task, &isInstrumentedByAgentKey);
}

std::string taskText(const NSURLSessionTask& task) {
  const RequestRef current = task.currentRequest();
  return "URLSessionTask [" + task.description() + "] currentRequest: " +
         requestText(current.get());
}

std::int64_t httpBodySize(const NSURLSessionTask& task) {
  const RequestRef current = task.currentRequest();
  // Takes the larger of the platform's expected count and the size of the request's body. With a
  // count of -1 for an unknown size and no body the result is 0; with a count of 500 and a body of
  // 200 it is 500.
  const std::int64_t body = current ? qvx::httpBodySize(current->value()) : 0;
  return std::max<std::int64_t>(task.countOfBytesExpectedToSend(), body);
}

Id sessionOf(const NSURLSessionTask& task) {
  try {
    // Reads the session by key. A task class that doesn't know the key makes this throw, and the
    // caller then gets null, the same as for a task without a session.
    return task.send<Id>(QVX_SEL("valueForKey:"), std::string("session"));
  } catch (...) {
    return nullptr;
  }
}

std::string taskStateText(platform::NSURLSessionTaskState state) {
  switch (state) {
    case platform::NSURLSessionTaskState::running: return "running";
    case platform::NSURLSessionTaskState::suspended: return "suspended";
    case platform::NSURLSessionTaskState::canceling: return "canceling";
    case platform::NSURLSessionTaskState::completed: return "completed";
  }
  // Reached only by a value outside the four named states, since each case above returns.
  return "unknown";
}

}  // namespace qvx
