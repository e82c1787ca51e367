#pragma once

// The core module's instrumentation of the app's URL loading: it tags each monitored request with
// "x-quorvane" (and the W3C trace headers), follows the request through the hooks on requests,
// tasks, sessions and the session connection, and makes one web request event of it for the
// event pipeline and the classic core.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/web_request_event.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/ns_object.h"

namespace platform {
class NSURLRequestObject;
class NSURLSessionTask;
struct NSURLSessionTaskMetrics;
}  // namespace platform

namespace qvx {

class CommunicationManagerProtocol;
class ConfigurationManageable;
class Gen3ConfigProvider;
class LoggerProtocol;
class ProxySignificantEvent;
class SessionConfigStoreProtocol;
class TraceContextBuilding;
class WebRequestFilterProtocol;
class WebRequestRegistryProtocol;
struct WebRequestRegistryItem;

using TaskRef = std::shared_ptr<platform::NSURLSessionTask>;
using RequestRef = std::shared_ptr<platform::NSURLRequestObject>;

class URLSessionSwizzlerProtocol;

// What the session connection's hooks report (the first argument is the hook object).
class URLSessionSwizzlerDelegate {
 public:
  virtual ~URLSessionSwizzlerDelegate() = default;
  virtual void didReceiveData(URLSessionSwizzlerProtocol* swizzler, const platform::Bytes& data,
                              const TaskRef& task) = 0;
  virtual void didFinishWithError(URLSessionSwizzlerProtocol* swizzler,
                                  const std::optional<platform::NSError>& error,
                                  const TaskRef& task) = 0;
  virtual void didReceiveResponse(URLSessionSwizzlerProtocol* swizzler,
                                  const platform::NSHTTPURLResponseRef& response,
                                  const TaskRef& task) = 0;
};

// The hook object of the private session connection.
class URLSessionSwizzlerProtocol {
 public:
  virtual ~URLSessionSwizzlerProtocol() = default;
  virtual std::shared_ptr<URLSessionSwizzlerDelegate> delegate() const = 0;
  virtual void setDelegate(const std::shared_ptr<URLSessionSwizzlerDelegate>& delegate) = 0;
  virtual void swizzleMe() = 0;
  virtual void unswizzleMe() = 0;
};

// Receives the transaction metrics of a finished task.
class MetricsReceiver {
 public:
  virtual ~MetricsReceiver() = default;
  virtual void receive(const platform::NSURLSessionTaskMetrics& metrics, const TaskRef& task) = 0;
};

class WebRequestInstrumentorProtocol {
 public:
  virtual ~WebRequestInstrumentorProtocol() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// What the instrumentor is made with (the registry's factory passes the shared services).
struct WebRequestInstrumentorServices {
  std::shared_ptr<URLSessionSwizzlerProtocol> urlSessionSwizzler;
  std::shared_ptr<WebRequestRegistryProtocol> webRequestRegistry;
  std::shared_ptr<CommunicationManagerProtocol> communicationManager;
  std::shared_ptr<LoggerProtocol> logger;
  std::shared_ptr<WebRequestFilterProtocol> webRequestFilter;
  std::shared_ptr<SessionConfigStoreProtocol> configStore;
  // The configuration manager in its two roles (the stored version 4 document; gen3Enabled).
  std::shared_ptr<ConfigurationManageable> configManager;
  std::shared_ptr<Gen3ConfigProvider> gen3Config;
  std::shared_ptr<TraceContextBuilding> traceContextBuilder;
  std::shared_ptr<ProxySignificantEvent> proxySignificantEvent;
  // The "QVXBeaconURL" text, read afresh for every monitoring decision.
  std::function<std::string()> beaconURL;
  // The agent clock, seconds since 1970.
  std::function<double()> now;
  bool isWebRequestsInstrumentationV2Enabled = true;
  bool shouldInstrumentWebRequestTiming = true;
};

// The one instrumentor of the process (Assembly::getWebRequestInstrumentor()). A runtime class:
// the classic core hands it its three callbacks by selector ("set2ndGenHeaderProvider:",
// "set2ndGenEventCallback:", "set2ndGenResumeCallback:"). The callbacks are kept under a lock and
// each call runs a copy outside it, so a callback may be replaced while requests run.
class WebRequestInstrumentor : public platform::NSObject,
                               public WebRequestInstrumentorProtocol,
                               public URLSessionSwizzlerDelegate,
                               public MetricsReceiver {
  QVX_OBJECT(WebRequestInstrumentor)

 public:
  // The "x-quorvane" value for a request being tagged (none or "": do not tag).
  using HeaderProvider = std::function<std::optional<std::string>()>;
  using EventCallback = std::function<void(const WebRequestEvent&, const std::string& header)>;
  using ResumeCallback = std::function<void(const std::string& header)>;

  static constexpr const char* kTagHeader = "x-quorvane";
  static constexpr const char* kOptOutHeader = "x-qvc";
  // How long a request's event waits for missing metrics.
  static constexpr double kMetricsWait = 0.1;

  static std::shared_ptr<WebRequestInstrumentor> make(WebRequestInstrumentorServices services);

  // Through the runtime; each replaces the callback held before.
  void set2ndGenHeaderProvider(HeaderProvider provider);
  void set2ndGenEventCallback(EventCallback callback);
  void set2ndGenResumeCallback(ResumeCallback callback);
  HeaderProvider headerProvider() const;
  EventCallback eventCallback() const;
  ResumeCallback resumeCallback() const;

  // Installs the hooks (request, task, session factories, then the session connection); stop
  // removes them again except the metrics hooks on delegate classes.
  void start() override;
  void stop() override;

  // Tags the request when it is monitored, mutable and not yet tagged; answers the same object.
  RequestRef tag(const RequestRef& request);

  // Whether the request is watched at all: capture on, not the beacon URL (host and path), allowed
  // by the URL filters, no "x-qvc" header, an http or https URL.
  bool shouldMonitor(const platform::NSURLRequestObject& request) const;

  // The resume hook's report of a monitored, tagged request.
  void taskResumedForRequest(const std::string& tag);

  void didReceiveData(URLSessionSwizzlerProtocol* swizzler, const platform::Bytes& data,
                      const TaskRef& task) override;
  void didFinishWithError(URLSessionSwizzlerProtocol* swizzler,
                          const std::optional<platform::NSError>& error,
                          const TaskRef& task) override;
  void didReceiveResponse(URLSessionSwizzlerProtocol* swizzler,
                          const platform::NSHTTPURLResponseRef& response,
                          const TaskRef& task) override;
  void receive(const platform::NSURLSessionTaskMetrics& metrics, const TaskRef& task) override;

  const WebRequestInstrumentorServices& services() const { return services_; }
  const std::shared_ptr<LoggerProtocol>& logger() const { return services_.logger; }
  const std::shared_ptr<WebRequestRegistryProtocol>& registry() const {
    return services_.webRequestRegistry;
  }
  double now() const { return services_.now(); }

 protected:
  WebRequestInstrumentor() = default;

 private:
  struct InstrumentedRequest;

  void setTraceInfo(platform::NSURLRequestObject& request, const std::string& tag);
  std::optional<InstrumentedRequest> getInstrumentedRequest(const TaskRef& task);
  void logMissingHeader(const TaskRef& task, const RequestRef& request);
  void createWebRequestEvent(const TaskRef& task, bool delayed);
  void createWebRequestEvent(const TaskRef& task);
  std::optional<double> recoverStartTime(const TaskRef& task, const WebRequestRegistryItem& item,
                                         const RequestRef& request, const std::string& tag);
  std::string makeDiagnosticFields(const TaskRef& task, const RequestRef& request,
                                   std::int64_t statusCode);
  bool traceContextEnabled() const;

  WebRequestInstrumentorServices services_;
  mutable std::mutex callbackLock_;
  HeaderProvider headerProvider_;
  EventCallback eventCallback_;
  ResumeCallback resumeCallback_;
};

}  // namespace qvx
