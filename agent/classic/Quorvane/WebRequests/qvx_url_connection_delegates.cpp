/*
 * Observes the delegate callbacks of URL connections and turns each measured connection into one
 * report when it ends. Callbacks arrive either through hooks swapped into the app's delegate
 * classes or through the agent's shared delegate. Both store the status code and received bytes as
 * annotations on the connection, and both finish in endConnection. That function claims the
 * connection under the tag lock, gathers the annotations into a report and passes it to
 * reportConnectionRequest, which sends the event, queues the measurement and records the request's
 * end time. Response and data must be noted before the end, as the annotations are read and
 * cleared there.
 */
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_object_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_report.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_metrics.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "platform/foundation/url/url_connection.h"

namespace qvx {

using platform::Bytes;
using platform::Class;
using platform::Id;
using platform::NSError;
using platform::Object;
using platform::Sel;
namespace ann = request_annotations;

namespace {

// Keys for the re-entry markers, told apart by address. Each callback has its own, so a data
// callback that runs inside a response callback still does its work.
const char didFinishMarkerKey = 0;
const char didFailMarkerKey = 0;
const char didReceiveReponseMarkerKey = 0;
const char didReceiveDataMarkerKey = 0;

std::string nameOf(const Class* cls) { return platform::NSStringFromClass(cls); }

std::string errorText(const std::optional<NSError>& error) {
  if (!error) return "(null)";
  // A timeout, for example, gives: NSURLErrorDomain -1001 "The request timed out."
  return error->domain() + " " + std::to_string(error->code()) + " \"" +
         error->localizedDescription() + "\"";
}

Id originalRequestOf(const Id& connection) {
  return platform::msgSend<Id>(connection, QVX_SEL("originalRequest"));
}

Id currentRequestOf(const Id& connection) {
  return platform::msgSend<Id>(connection, QVX_SEL("currentRequest"));
}

std::string originalURLText(const Id& connection) {
  return QVXAutoTagging::loggableURL(
      request_object_tagging::urlText(originalRequestOf(connection)));
}

std::shared_ptr<QVXURLRequestMetrics> receivedMetrics(const Id& connection) {
  auto metrics =
      ann::get<std::shared_ptr<QVXURLRequestMetrics>>(connection, ann::bytesReceivedKey)
          .value_or(nullptr);
  // Created on first use and attached to the connection, so that later callbacks add to the same
  // counter.
  if (!metrics) {
    metrics = QVXURLRequestMetrics::createActive(QVXGlobals::sharedInstance()->capturingStatus());
    ann::set(connection, ann::bytesReceivedKey, std::optional(metrics));
  }
  return metrics;
}

void countData(const Id& connection, const Bytes& data) {
  const auto metrics = receivedMetrics(connection);
  // Adds up over the callbacks: chunks of 1000 and 500 bytes give a payload of 1500.
  metrics->addPayloadSizeI64(static_cast<int64_t>(data.size()));
  QVXLogAll(webRequest, "write bytes received: %@ request: %@", metrics->description(),
            originalURLText(connection));
}

void storeStatusCode(const Id& connection, const Id& response) {
  // A response that is not HTTP stores nothing, and a connection that finishes without a stored
  // code is reported as "Unknown" with status 0. A later HTTP response overwrites the code of an
  // earlier one.
  if (const auto http = std::dynamic_pointer_cast<platform::NSHTTPURLResponseObject>(response)) {
    ann::set(connection, ann::statusCodeKey, std::optional<int64_t>(http->statusCode()));
  }
}

int64_t totalOf(const Id& connection, const char& key) {
  const auto metrics =
      ann::get<std::shared_ptr<QVXURLRequestMetrics>>(connection, key).value_or(nullptr);
  // A connection without a counter under this key counts as 0 bytes.
  return metrics ? metrics->totalSize() : 0;
}

// One delegate callback: its hook's selectors and log texts.
struct Callback {
  const char* selector;
  // Name under which isDelegateClass checks whether the class already has this hook.
  const char* marker;
  // Selector under which the class's own implementation is reached once the hook is in place.
  const char* replacement;
  const char* already;
  // Not a format of its own: it is put into the "can't swap in" message.
  const char* cannotSwap;
  const char* nilConnection;
  const char* calling;
  const char* notResponding;
  // Address of the re-entry key, which must differ between callbacks.
  const char* markerKey;
};

const Callback kFinish = {"connectionDidFinishLoading:", "DidFinishLoading",
                          "connectionDidFinishLoading_QVX:",
                          "%@ already contains our connectionDidFinishLoading block delegate method",
                          "'connectionDidFinishLoading' block",
                          "connectionDidFinishLoading_QVX: called with a nil connection",
                          "Calling connectionDidFinishLoading: in %@",
                          "%@ does not respond to original connectionDidFinishLoading:",
                          &didFinishMarkerKey};
const Callback kFail = {"connection:didFailWithError:", "DidFailWithError",
                        "connection_QVX:didFailWithError:",
                        "%@ already contains our didFailWithError block delegate method",
                        "'connectionDidFailWithError' block",
                        "connection_QVX:didFailWithError: called with a nil connection",
                        "Calling connection:didFailWithError: in %@",
                        "%@ does not respond to original connection:didFailWithError:",
                        &didFailMarkerKey};
const Callback kResponse = {"connection:didReceiveResponse:", "DidReceiveResponse",
                            "connection_QVX:didReceiveResponse:",
                            "%@ already contains our didReceiveResponse block delegate method",
                            "'connectionDidReceiveResponse' block",
                            "connection_QVX:didReceiveResponse: called with a nil connection",
                            "Calling connection:didReceiveResponse: in %@",
                            "%@ does not respond to original connection:didReceiveResponse:",
                            &didReceiveReponseMarkerKey};
const Callback kData = {"connection:didReceiveData:", "DidReceiveData",
                        "connection_QVX:didReceiveData:",
                        "%@ already contains our DidReceiveData block delegate method",
                        "'connectionDidReceiveData' block",
                        "connection_QVX:didReceiveData: called with a nil connection",
                        "Calling connection:didReceiveData: in %@",
                        "%@ does not respond to original connection:didReceiveData:",
                        &didReceiveDataMarkerKey};

// The frame of every class hook: nil check, entry line, re-entry marker, own work (outermost run
// only), then the hooked class's own implementation.
template <class Work, class... A>
void runHook(const Callback& callback, Class* cls, Object& self, const Id& connection,
             const std::string& entryLine, Work work, A... args) {
  // A nil connection is logged and gets no agent work, but the app's own implementation is still
  // called with it.
  if (!connection) {
    QVXLog(Severe, webRequest, callback.nilConnection);
  } else {
    QVXLogAll(webRequest, "%@", entryLine);
  }
  {
    // The marker lives until the forwarded call below has returned. When a subclass and its base
    // class are both hooked and the subclass calls super, the inner hook finds the connection
    // marked and skips its work, so a chunk of 1000 bytes is counted once and not as 2000.
    const QVXReentryMarker marker(connection, callback.markerKey);
    if (connection && marker.outermost()) work();
    const Sel replacement = Sel::named(callback.replacement);
    // Checked first because sending a selector that the class does not implement would raise an
    // error inside the app's callback.
    if (QVXSwapper::getInstanceMethodForSelector(replacement, cls) != nullptr) {
      QVXLogAll(webRequest, callback.calling, nameOf(cls));
      // The lookup is tied to `cls`, the class this hook was made for, and not to the object's own
      // class. With a hooked subclass, an ordinary send from the base class's hook would find the
      // subclass's method again and never get to the base one.
      platform::msgSendSuper<void>(cls, &self, replacement, connection, args...);
    } else {
      QVXLogAll(webRequest, callback.notResponding, nameOf(cls));
    }
  }
}

platform::BlockRef hookFor(const Callback& callback, Class* cls) {
  // Compared by address, so callers must pass one of the four constants and not a copy; whatever
  // is not matched here gets the data hook. Each block has the parameter list of its own callback
  // and keeps the class it is swapped into.
  if (&callback == &kFinish) {
    return platform::makeBlock([cls](Object& self, const Id& connection) {
      runHook(kFinish, cls, self, connection,
              "connectionDidFinishLoading_QVX for " + platform::defaultDescription(connection.get()) +
                  " in " + nameOf(cls),
              [&connection] {
                endConnection(connection, ConnectionEnd::finishedAtHookedClass, std::nullopt);
              });
    });
  }
  if (&callback == &kFail) {
    return platform::makeBlock([cls](Object& self, const Id& connection, NSError error) {
      runHook(
          kFail, cls, self, connection,
          "connection_QVX:didFailWithError: for " + platform::defaultDescription(connection.get()) +
              ": " + errorText(error),
          [&] { endConnection(connection, ConnectionEnd::failedAtHookedClass, error); }, error);
    });
  }
  if (&callback == &kResponse) {
    return platform::makeBlock([cls](Object& self, const Id& connection, Id response) {
      runHook(
          kResponse, cls, self, connection,
          "connection_QVX:didReceiveResponse: for " +
              platform::defaultDescription(connection.get()),
          [&] {
            // A new response starts the count again: after 300 bytes, a second response and 200
            // more bytes, the total covers only the 200.
            ann::remove(connection, ann::bytesReceivedKey);
            storeStatusCode(connection, response);
          },
          response);
    });
  }
  return platform::makeBlock([cls](Object& self, const Id& connection, Bytes data) {
    runHook(
        kData, cls, self, connection,
        "connection_QVX:didReceiveData: for " + platform::defaultDescription(connection.get()),
        [&] { countData(connection, data); }, data);
  });
}

std::string encodingOf(const Callback& callback) {
  // The type encoding is borrowed from the shared delegate, which implements the same four
  // selectors. Its methods in defineSharedDelegate must therefore keep the signatures of the real
  // callbacks.
  const auto* method = QVXSwapper::getInstanceMethodForSelector(
      Sel::named(callback.selector), QVXURLConnectionTiming::staticClass());
  return method ? method->typeEncoding() : std::string();
}

}  // namespace

void QVXURLConnectionTiming::swapURLConnectionDelegateClass(const Id& delegate) {
  for (const Callback* callback : {&kFinish, &kFail, &kResponse, &kData}) {
    // Looked up for each callback separately, and a callback the delegate does not implement is
    // not added to it.
    Class* cls = QVXSwapper::findSelector(Sel::named(callback->selector), delegate);
    if (cls == nullptr) continue;
    // Several connections may use delegates of one class. Swapping again would put a hook on top
    // of the hook, so a class that already has this one is left alone.
    if (QVXSwapper::isDelegateClass(cls, callback->marker)) {
      QVXLogAll(webRequest, callback->already, nameOf(cls));
      continue;
    }
    if (!QVXSwapper::swapInstanceMethodWithBlock(Sel::named(callback->selector), cls,
                                                 hookFor(*callback, cls), encodingOf(*callback),
                                                 Sel::named(callback->replacement))) {
      QVXLogAll(webRequest, "can't swap in '%@'.", std::string(callback->cannotSwap));
    }
  }
}

// These callbacks have no app implementation to forward to, so they do only the agent's work,
// without the frame of runHook.
void defineSharedDelegate(platform::ClassBuilder<QVXURLConnectionTiming>& builder) {
  builder.method("connection:didReceiveResponse:",
                 [](QVXURLConnectionTiming&, Id connection, Id response) {
                   QVXLogAll(webRequest, "connection:didReceiveResponse: for %@", connection);
                   // Unlike the class hook, this passes the response to the counter instead of
                   // dropping the counter. receivedMetrics creates one if this is the first
                   // callback.
                   receivedMetrics(connection)->evalResponse(response);
                   storeStatusCode(connection, response);
                 });
  builder.method("connection:didReceiveData:", [](QVXURLConnectionTiming&, Id connection,
                                                  Bytes data) {
    QVXLogAll(webRequest, "connection:didReceiveData: for %@", connection);
    countData(connection, data);
  });
  builder.method("connection:didFailWithError:",
                 [](QVXURLConnectionTiming&, Id connection, NSError error) {
                   QVXLogAll(webRequest, "connection:didFailWithError: for %@: %@", connection,
                             errorText(error));
                   endConnection(connection, ConnectionEnd::failedAtSharedDelegate, error);
                 });
  builder.method("connectionDidFinishLoading:", [](QVXURLConnectionTiming&, Id connection) {
    QVXLogAll(webRequest, "connectionDidFinishLoading for %@", connection);
    endConnection(connection, ConnectionEnd::finishedAtSharedDelegate, std::nullopt);
  });
}

// Called from each way a connection can end. It reports only a connection that still has its
// parent tag id, and removing that id is what claims it.
void endConnection(const Id& connection, ConnectionEnd how, const std::optional<NSError>& error) {
  if (!connection) return;
  QVXConnectionReport report;
  std::optional<int64_t> parentTagId;
  {
    // Test and removal form one step under the lock. If a cancel and a finish arrive together, the
    // first takes the parent tag id and the second finds none and returns, so one connection is
    // not reported twice. The ids, start time and session are read under the same lock, so that
    // they belong to the tag just claimed.
    std::lock_guard guard(QVXURLConnectionTiming::tagLock());
    parentTagId = ann::get<int64_t>(connection, ann::parentTagIdKey);
    if (!parentTagId || ann::has(connection, ann::leftKey)) return;
    ann::remove(connection, ann::parentTagIdKey);
    report.requestId = ann::get<uint32_t>(connection, ann::requestIdKey).value_or(0);
    report.threadId = ann::get<int64_t>(connection, ann::threadIdKey).value_or(0);
    report.startTime = ann::get<platform::Date>(connection, ann::startTimeKey);
    report.session = ann::get<std::shared_ptr<QVXSessionInfo>>(connection, ann::sessionInfoKey)
                         .value_or(nullptr);
  }
  report.reported = connection;
  report.parentTagId = *parentTagId;
  report.domainName = ann::get<std::string>(connection, ann::domainNameKey).value_or("");
  // A cancelled connection has no result to read: the domain name stands in for the URL, the
  // status is -1, and the byte counts and request details are not filled in.
  if (how == ConnectionEnd::cancelled) {
    report.resultText = "Canceled";
    report.logResultText = false;
    report.eventURL = report.domainName;
    report.statusCode = -1;
    reportConnectionRequest(report);
    return;
  }
  report.bytesSent = totalOf(connection, ann::bytesSentKey);
  report.bytesReceived = totalOf(connection, ann::bytesReceivedKey);
  // True only for a failure at the shared delegate, which is reported with the original request.
  // The other ends use the current request, whose URL can differ after a redirect.
  const bool shared = how == ConnectionEnd::failedAtSharedDelegate;
  const Id request = shared ? originalRequestOf(connection) : currentRequestOf(connection);
  const auto object = std::dynamic_pointer_cast<platform::NSURLRequestObject>(request);
  QVXLogAll(webRequest, "read bytes sent: %@ received: %@ request: %@",
            std::to_string(report.bytesSent), std::to_string(report.bytesReceived),
            originalURLText(connection));
  const auto status = ann::get<int64_t>(connection, ann::statusCodeKey);
  const bool finished =
      how == ConnectionEnd::finishedAtHookedClass || how == ConnectionEnd::finishedAtSharedDelegate;
  // Finished means that the loading ended without an error, whatever the server answered: a stored
  // 404 gives the text "404" and status 404.
  if (finished) {
    report.resultText = status ? std::to_string(*status) : "Unknown";
    report.statusCode = status.value_or(0);
  } else {
    // On failure the error's code also serves as the status. A timeout gives "The request timed
    // out.: -1001" and status -1001, and without an error it is "Unknown" and 0.
    report.resultText =
        error ? error->localizedDescription() + ": " + std::to_string(error->code()) : "Unknown";
    report.statusCode = error ? error->code() : 0;
    report.error = error;
  }
  const std::string url = request_object_tagging::urlText(request);
  report.eventURL = QVXAutoTagging::loggableURL(url);
  // Without a request object or URL the protocol name, and without an object also the method and
  // headers, keep the report's defaults.
  if (object && object->url()) report.protocolName = object->url()->scheme();
  if (object) {
    report.requestMethod = object->httpMethod();
    report.requestHeaders = object->allHTTPHeaderFields().dictionary();
  }
  report.context = std::make_shared<QVXWebRequestEventContext>(
      request, nullptr, std::nullopt, finished ? std::nullopt : error);
  // The store's refusal is logged by the shared delegate's callbacks only.
  report.logRefusal = how == ConnectionEnd::finishedAtSharedDelegate || shared;
  reportConnectionRequest(report);
  // The totals and the status are already in the report; clearing them keeps old values from being
  // added to if the connection gets further callbacks.
  ann::remove(connection, ann::bytesReceivedKey);
  ann::remove(connection, ann::bytesSentKey);
  ann::remove(connection, ann::statusCodeKey);
}

// Last step for all ends of a connection. The beacon event, the stored measurement and the
// action's end time are handled one after another, and an event that is not sent or a measurement
// that is refused does not stop the rest.
void reportConnectionRequest(const QVXConnectionReport& report) {
  // Set before anything is sent, so that endConnection turns away a connection that has been
  // reported, even if it still has a parent tag id.
  ann::set(report.reported, ann::leftKey, std::optional(std::string()));
  QVXLogAll(webRequest, "Storing time for requestId:%@", std::to_string(report.requestId));
  if (report.logResultText) QVXLogAll(messageData, "HTTP result code: %@", report.resultText);
  // A stop time given by the caller wins; otherwise the request ends now, on the agent's timeline.
  const platform::Date stop =
      report.stopTime ? *report.stopTime : QVXCore::getTimeline()->agentTime();
  QVXMeasurement::Session identity = report.session;
  // Thread id and parent tag id are kept as 64-bit values in the report and narrowed to 32 bits
  // for the measurement. A report without a session gives no session start time.
  auto measurement = QVXMeasurement::webRequestEventWithSessionIdentification(
      identity, report.startTime, stop, report.requestId, static_cast<int32_t>(report.threadId),
      static_cast<int32_t>(report.parentTagId),
      report.session ? report.session->startedTimestamp() : std::nullopt, report.resultText,
      nullptr);
  measurement->setBytesReceived(report.bytesReceived);
  measurement->setBytesSent(report.bytesSent);
  measurement->setDomainName(report.domainName);
  // Only the event depends on this check; the measurement is offered to the store below either
  // way.
  if (QVXCore::getCommunicationManager()->canScheduleEvents()) {
    // Stays null for a request without an error, which is how the event tells the two apart.
    std::shared_ptr<const WebRequestError> error;
    if (report.error) {
      error = std::make_shared<const WebRequestError>(WebRequestError{
          report.error->domain(), report.error->code(), report.error->localizedDescription()});
    }
    std::shared_ptr<const WebRequestEvent> event =
        makeEvent<WebRequestEvent>(measurement->makeWebRequestWithUrl(
            report.eventURL, report.protocolName, report.requestMethod,
            platform::NSHTTPURLResponse::localizedStringForStatusCode(report.statusCode),
            report.statusCode, error, report.requestHeaders, report.responseHeaders));
    if (auto api = QVXCore::beaconEventLegacyAPI()) {
      api->sendWebRequestEventObjc(std::move(event), report.context);
    }
  }
  const auto db = QVXGlobals::sharedInstance()->dbManager();
  // A missing store counts as a refusal, and a refusal is logged only if the report asks for it.
  const bool queued = db && db->enqueueInsertMeasurement(measurement);
  if (!queued && report.logRefusal) {
    QVXLogAll(messageData, "Can't enqueue measurement: %@", measurement->description());
  }
  // Reached even when the measurement was not queued, so the enclosing action still learns when
  // its request ended.
  QVXInternalActionManager::setWebRequestEndTime(stop, report.requestId, report.parentTagId);
}

}  // namespace qvx
