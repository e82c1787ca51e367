/*
 * Brings the metrics of URL session tasks to the agent's receiver by three routes: the agent's own
 * task delegate, a callback added to a delegate class that has none, and a wrapper around a
 * callback that exists. All three end in handleMetrics(), which hands the metrics on. For a class,
 * swizzle() takes the lock, looks up the class name and picks add() or replace(); these write the
 * record without locking, so they must be called with the lock held.
 */
#include "agent/ios-core/WebRequests/metrics_swizzler.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Swizzle/selector_helper.h"
#include "agent/ios-core/WebRequests/hook_guard.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

namespace {

using platform::Class;
using platform::Id;
using platform::Imp;
using platform::Method;
using platform::NSURLSessionTaskMetricsRef;
using platform::Object;
using platform::Sel;

// Meant for counts of 0 or more: an overflow in either direction gives INT64_MAX.
std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

Sel metricsSelector() { return Sel::named(kDidFinishCollectingMetrics); }

// The implementation recorded for a class that got the callback added.
Imp emptyImplementation() {
  // Static, so that all classes with an added callback share one placeholder in the record. It is
  // never installed in a class; it stands there because such a class had no earlier implementation
  // to note.
  static const Imp imp = platform::makeImp([](Object&) {});
  return imp;
}

}  // namespace

TaskMetricsSummary summarize(const platform::NSURLSessionTaskMetrics& metrics) {
  TaskMetricsSummary summary;
  // Every transaction counts: a redirect that sent 300 bytes followed by a final request that sent
  // 200 gives bytesSent 500. No transactions leave both sums at 0.
  for (const auto& transaction : metrics.transactionMetrics) {
    summary.bytesSent = plus(summary.bytesSent, plus(transaction.countOfRequestHeaderBytesSent,
                                                     transaction.countOfRequestBodyBytesSent));
    summary.bytesReceived =
        plus(summary.bytesReceived, plus(transaction.countOfResponseHeaderBytesReceived,
                                         transaction.countOfResponseBodyBytesReceived));
  }
  // back() must not be called on an empty list. An empty name on the last transaction leaves the
  // summary without a protocol, even if an earlier transaction had one.
  if (!metrics.transactionMetrics.empty() &&
      !metrics.transactionMetrics.back().networkProtocolName.empty()) {
    summary.networkProtocolName = metrics.transactionMetrics.back().networkProtocolName;
  }
  return summary;
}

// Registers the protocol and the selector with the runtime, so that the session finds the callback
// by name. The session argument is dropped because handleMetrics() needs only the task and its
// metrics.
QVX_DEFINE_CLASS(QuorvaneSessionTaskDelegate, "QuorvaneSessionTaskDelegate", platform::NSObject) {
  builder.protocol("NSURLSessionTaskDelegate");
  builder.method(kDidFinishCollectingMetrics,
                 [](QuorvaneSessionTaskDelegate& self, Id, Id task,
                    NSURLSessionTaskMetricsRef metrics) { self.handleMetrics(task, metrics); });
}

std::shared_ptr<QuorvaneSessionTaskDelegate> QuorvaneSessionTaskDelegate::make(
    std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<MetricsReceiver> metricsReceiver) {
  auto delegate = platform::create<QuorvaneSessionTaskDelegate>();
  delegate->logger_ = std::move(logger);
  delegate->metricsReceiver_ = std::move(metricsReceiver);
  return delegate;
}

void QuorvaneSessionTaskDelegate::handleMetrics(const Id& task,
                                                const NSURLSessionTaskMetricsRef& metrics) {
  guardedAgentWork(logger_, "the metrics callback", [&] {
    // The runtime passes an untyped object. A null task or one of another type makes the cast
    // null, and the callback then ends without a report.
    auto typedTask = std::dynamic_pointer_cast<platform::NSURLSessionTask>(task);
    if (!typedTask || !metrics) return;
    logger_->info(LogCategory::webRequest, __FILE__, __LINE__,
                  "Processing metrics for: " + typedTask->description());
    if (metricsReceiver_) metricsReceiver_->receive(*metrics, typedTask);
  });
}

MetricsSwizzler::MetricsSwizzler(std::shared_ptr<LoggerProtocol> logger,
                                 std::shared_ptr<QuorvaneSessionTaskDelegate> quorvaneDelegate)
    : logger_(std::move(logger)), quorvaneDelegate_(std::move(quorvaneDelegate)) {}

bool MetricsSwizzler::isSwizzled(const std::string& className) const {
  std::lock_guard lock(lock_);
  return swizzledDelegates_.count(className) > 0;
}

void MetricsSwizzler::swizzle(Class* cls) {
  if (cls == nullptr) return;
  // The record is keyed by this name, not by the class pointer, and isSwizzled() expects the same
  // spelling.
  const std::string name = platform::NSStringFromClass(cls);
  logger_->info(LogCategory::webRequest, __FILE__, __LINE__,
                "Trying to swizzle urlSession(_:task:didFinishCollecting:) in " + name);
  // Held until the hook is installed and recorded, so a second task with the same delegate class
  // finds the finished record. The mutex is not recursive: add() and replace() must not call
  // isSwizzled() or swizzle().
  std::lock_guard lock(lock_);
  // The agent's own delegate already hands its metrics over: wrapping it would report twice.
  if (swizzledDelegates_.count(name) > 0 || cls == QuorvaneSessionTaskDelegate::staticClass()) {
    logger_->info(LogCategory::webRequest, __FILE__, __LINE__, name + " already swizzled");
    return;
  }
  Method* method = platform::class_getInstanceMethod(cls, metricsSelector());
  // replace() needs a method to change, so a class that claims to respond but yields no method
  // goes to add().
  if (platform::class_respondsToSelector(cls, metricsSelector()) && method != nullptr) {
    replace(method, name);
  } else {
    add(cls, name);
  }
}

bool MetricsSwizzler::add(Class* cls, const std::string& name) {
  // The added method stays in the class for good, so a strong reference would keep the swizzler
  // alive just as long. Once the swizzler is gone, the added callback does nothing.
  std::weak_ptr<MetricsSwizzler> weak = weak_from_this();
  auto block = platform::makeBlock(
      [weak](Object&, Id, Id task, NSURLSessionTaskMetricsRef metrics) {
        if (auto swizzler = weak.lock()) swizzler->quorvaneDelegate_->handleMetrics(task, metrics);
      });
  // Looked up only for its type encoding: the added method takes the same arguments as the agent's
  // own callback, so it can be registered with the same signature.
  Method* own = platform::class_getInstanceMethod(QuorvaneSessionTaskDelegate::staticClass(),
                                                  metricsSelector());
  if (own == nullptr) {
    logger_->severe(LogCategory::webRequest, __FILE__, __LINE__,
                    "Couldn't get QuorvaneSessionTaskDelegate method for "
                    "urlSession(_:task:didFinishCollecting:)",
                    SelfMonitoringEventName::coreAgentURLSessionDelegateSwizzlingError);
    // Nothing is recorded on this path, so a later swizzle() of the class tries again.
    return false;
  }
  if (platform::class_addMethod(cls, metricsSelector(), platform::imp_implementationWithBlock(block),
                                platform::method_getTypeEncoding(own))) {
    swizzledDelegates_[name] = emptyImplementation();
    logger_->info(LogCategory::webRequest, __FILE__, __LINE__,
                  "Added urlSession(_:task:didFinishCollecting:) to " + name);
    return true;
  }
  // Adding fails when the class has its own method by now, which can happen after the check in
  // swizzle() because the lock does not hold back other code that changes classes. A method found
  // here is wrapped; none found means that the class refused the addition.
  Method* found = platform::class_getInstanceMethod(cls, metricsSelector());
  if (found == nullptr) {
    logger_->severe(LogCategory::webRequest, __FILE__, __LINE__,
                    "Couldn't add urlSession(_:task:didFinishCollecting:) to " + name +
                        " - class may have restrictions",
                    SelfMonitoringEventName::coreAgentURLSessionDelegateSwizzlingError);
    return false;
  }
  logger_->info(LogCategory::webRequest, __FILE__, __LINE__,
                "Method already exists in " + name + " (added by " +
                    SwizzlingSDKDetector::identifyMethodSource(found).value_or("unknown") +
                    "), replacing instead");
  replace(found, name);
  return true;
}

void MetricsSwizzler::replace(Method* method, const std::string& name) {
  // Must be read before the new implementation is set. Read afterwards it would be the wrapper
  // itself, which would then call itself without end.
  const Imp previous = platform::method_getImplementation(method);
  std::weak_ptr<MetricsSwizzler> weak = weak_from_this();
  auto block = platform::makeBlock([weak, previous](Object& self, Id session, Id task,
                                                    NSURLSessionTaskMetricsRef metrics) {
    auto swizzler = weak.lock();
    if (!swizzler) return;
    // The app's implementation first, with its own arguments; its exceptions are its own.
    platform::callImplementation<void>(previous, &self, metricsSelector(), session, task, metrics);
    swizzler->quorvaneDelegate_->handleMetrics(task, metrics);
  });
  platform::method_setImplementation(method, platform::imp_implementationWithBlock(block));
  // Keeps the implementation that was in place before the wrapper, and marks the name as done so
  // that the callback is not wrapped a second time.
  swizzledDelegates_[name] = previous;
  logger_->info(LogCategory::webRequest, __FILE__, __LINE__,
                "Replaced urlSession(_:task:didFinishCollecting:) in " + name);
}

}  // namespace qvx
