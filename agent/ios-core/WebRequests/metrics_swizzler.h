#pragma once

// How a task's transaction metrics reach the agent without taking the delegate role from the app:
// the agent's own task delegate for tasks without one, and the metrics callback added to (or
// wrapped in) the app's delegate classes.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "platform/foundation/url/url_session.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

class LoggerProtocol;

inline constexpr const char* kDidFinishCollectingMetrics =
    "URLSession:task:didFinishCollectingMetrics:";

// The values the agent takes of a task's metrics, over all transactions (redirects included).
struct TaskMetricsSummary {
  std::int64_t bytesSent = 0;      // request header and body bytes
  std::int64_t bytesReceived = 0;  // response header and body bytes
  std::optional<std::string> networkProtocolName;  // of the last transaction
};
TaskMetricsSummary summarize(const platform::NSURLSessionTaskMetrics& metrics);

// The agent's task delegate: implements only the metrics callback and hands the metrics to its
// receiver (the instrumentor).
class QuorvaneSessionTaskDelegate : public platform::NSObject {
  QVX_OBJECT(QuorvaneSessionTaskDelegate)
 public:
  static std::shared_ptr<QuorvaneSessionTaskDelegate> make(
      std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<MetricsReceiver> metricsReceiver);

  // The callback's work, called directly by the metrics hooks on the app's delegate classes.
  void handleMetrics(const platform::Id& task, const platform::NSURLSessionTaskMetricsRef& metrics);

 protected:
  QuorvaneSessionTaskDelegate() = default;

 private:
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<MetricsReceiver> metricsReceiver_;
};

// Puts the metrics callback into delegate classes, once per class name: added where the class has
// none (it then serves only the agent), wrapped where it has one (the app's implementation runs
// first). The hooks are never removed. The check, the change and the record are one pass under
// the swizzler's lock, so concurrent tasks of one delegate class hook it once.
class MetricsSwizzler : public std::enable_shared_from_this<MetricsSwizzler> {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.metricsswizzler.queue";

  MetricsSwizzler(std::shared_ptr<LoggerProtocol> logger,
                  std::shared_ptr<QuorvaneSessionTaskDelegate> quorvaneDelegate);

  void swizzle(platform::Class* cls);
  bool isSwizzled(const std::string& className) const;
  const std::shared_ptr<QuorvaneSessionTaskDelegate>& quorvaneDelegate() const {
    return quorvaneDelegate_;
  }

 private:
  bool add(platform::Class* cls, const std::string& name);
  void replace(platform::Method* method, const std::string& name);

  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<QuorvaneSessionTaskDelegate> quorvaneDelegate_;
  mutable std::mutex lock_;
  std::map<std::string, platform::Imp> swizzledDelegates_;
};

}  // namespace qvx
