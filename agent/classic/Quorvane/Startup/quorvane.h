#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/object.h"

namespace platform {
class NSURLSession;
}  // namespace platform

namespace qvx {

class QVXAction;
class QVXAgentBehaviour;
class QVXAgentBootConfig;
class QVXEventData;
class QVXExceptionEventData;
class QVXHttpRequestEventData;
struct QVXModifyableEvent;
struct QVXModifyEventSubscriber;
class WebRequestEventContext;
class QVXSessionPropertyEventData;
class QVXUserAction;
class QVXUserPrivacyOptions;
struct QVXEndVisitData;

// What a custom user action is made with: a name and whether it completes by itself.
class QVXUserActionConfiguration {
 public:
  explicit QVXUserActionConfiguration(std::optional<std::string> customName)
      : customName_(std::move(customName)) {}
  const std::optional<std::string>& customName() const { return customName_; }
  bool completeAutomatically() const { return completeAutomatically_; }
  // Sets the flag and answers the same object, so that calls chain.
  QVXUserActionConfiguration& withCompleteAutomatically(bool value) {
    completeAutomatically_ = value;
    return *this;
  }

 private:
  std::optional<std::string> customName_;
  bool completeAutomatically_ = false;
};

// What a web request modifier learns of the request beside the event's fields: a copy of the web
// request instrumentation's context, made for the call, so the app may keep it. The context
// carries no request facts in this build, so neither does the copy.
class QVXHttpRequestEventContext {
 public:
  // None for none.
  static std::shared_ptr<QVXHttpRequestEventContext> initWithContext(
      const WebRequestEventContext* context) {
    return context ? std::make_shared<QVXHttpRequestEventContext>() : nullptr;
  }
};

// An app's modifiers: the event in, the changed event (or none to drop it) out.
using QVXEventModifier =
    std::function<std::shared_ptr<QVXModifyableEvent>(std::shared_ptr<QVXModifyableEvent>)>;
using QVXHttpEventModifier = std::function<std::shared_ptr<QVXModifyableEvent>(
    std::shared_ptr<QVXModifyableEvent>, std::shared_ptr<QVXHttpRequestEventContext>)>;

// The W3C trace-context headers the app puts on a request of its own.
struct QVXTraceContext {
  std::string traceparent;
  std::string tracestate;
  // `initWithTraceparent:tracestate:` (a class method): a new context holding both values.
  static std::shared_ptr<QVXTraceContext> initWithTraceparent(std::string traceparent,
                                                             std::string tracestate) {
    return std::make_shared<QVXTraceContext>(
        QVXTraceContext{std::move(traceparent), std::move(tracestate)});
  }
};

// The agent's public class: how an app starts, stops and feeds the agent. Class methods only.
// Status codes: 2 the agent runs, 1 not running or not executed, 5 crash reporting switched as
// asked, -1 no classic database, -5 an argument or the configuration is missing or invalid,
// -11 (last error) the user id was cut.
class Quorvane {
 public:
  Quorvane() = delete;

  // ---- load and start-up ----
  // The library's load hook: records the load time, refuses a second copy of the agent
  // ("MultipleAgentInstancesFound"), sets up logging and boots when QVXAutoStart is on.
  static void load();
  // Off the main thread NO; on it YES when the main thread carries the loaded marker, else sets it.
  static bool multipleInstancesOfAgentDetected();
  static void initLogging();
  static void initMonitoringCookie();
  static void trackLoadTimeIfNeeded();
  static void trackLoadTimeWithTime(double secondsSince1970);
  static std::shared_ptr<QVXAgentBootConfig> createBootConfigFromPlistSettings(
      const platform::Date& startTime);
  static int32_t startupWithInfoPlistSettings();
  static int32_t startupWithConfig(const platform::ValueDict& config);
  static int32_t shutdown();
  // A handler run by shutdown() in place of the boot controller's shutdown (tests; none: the
  // agent shuts down).
  static void setShutdownHandler(std::function<void()> handler);
  // 2 while the classic shared state says the agent runs, else 1.
  static int32_t status();
  static bool captureStatus();
  // The version the beacon URL carries; it names the database file and the worker threads.
  static std::string agentVersionString() { return kQVXAgentVersionString; }
  static platform::Date agentBuildDate();
  static int32_t lastErrorCode();
  static std::string lastErrorMsg();
  static int32_t flushEvents();
  static void switchVisit();
  static int32_t endVisit();
  static int32_t quorvane_endVisit(const QVXEndVisitData& data);
  static void createEndVisitMeasurementsWithTagId(int32_t tagId,
                                                  const std::optional<platform::Date>& reference);
  // Runs the calling thread's run loop 1 s at a time while a shutdown is under way, at most 61
  // times; YES when the shutdown has completed.
  static bool blockAndWaitForShutdownCompleted();
  // Removes the second-copy marker; raises "QVXShouldNotBeThatHard" off the main thread.
  static void untagMainThread();
  static std::string serverName();
  static void invalidateActiveMetricCount();
  static std::shared_ptr<QVXAgentBehaviour> agentBehaviour();

  // ---- user, session and beacon ----
  static int32_t identifyUser(const std::optional<std::string>& userId);
  static int32_t identifyUser(const std::optional<std::string>& userId,
                              const std::shared_ptr<QVXAction>& parentAction);
  // -5 for anything that is not a location object.
  static int32_t setGpsLocation(const platform::Id& location);
  static bool setBeaconHeaders(const std::optional<platform::ValueDict>& headers);
  static std::optional<platform::ValueDict> beaconHeaders();
  static void setMonitorCookie(const std::optional<std::string>& cookie);
  static std::string getCommunicationProblemNotificationName() {
    return "QVXCommunicationProblemNotification";
  }

  // ---- actions ----
  static std::shared_ptr<QVXUserAction> createUserActionWithConfiguration(
      const QVXUserActionConfiguration& configuration);
  static void setAutomaticUserActionDetectionEnabled(bool enabled);
  static void modifyUserAction(const std::function<void(const std::shared_ptr<QVXAction>&)>& block);
  // Called with each new automatic user action; it may rename the action (setName) or cancel it
  // (cancelAction).
  static void setAutoUserActionCreationCallback(
      std::function<void(const std::shared_ptr<QVXAction>&)> callback);

  // ---- privacy ----
  static std::shared_ptr<QVXUserPrivacyOptions> userPrivacyOptions();
  static int32_t dataCollectionLevel();
  static bool crashReportingOptedIn();
  static bool screenRecordOptedIn();
  static void setDataCollectionLevel(int32_t level, std::function<void(bool)> completion);
  static void setCrashReportingOptedIn(bool optedIn);
  static void applyUserPrivacyOptions(const std::shared_ptr<QVXUserPrivacyOptions>& options,
                                      std::function<void(bool)> completion);

  // ---- crash reporting ----
  static int32_t enableCrashReportingWithReport(bool sendReport);

  // ---- web requests and trace context ----
  static std::string getRequestTagHeader() { return "x-quorvane"; }
  static std::string getRequestTagValueForURL(const std::string& url);
  static std::optional<QVXTraceContext> generateTraceContext(
      const std::optional<std::string>& traceparent, const std::optional<std::string>& tracestate);
  static void setURLSession(std::shared_ptr<platform::NSURLSession> session);

  // ---- events ----
  // Each checks, in order: the event pipeline takes events, execution is allowed, and the
  // data collection level (performance data; errors for the exception event).
  static void sendEvent(const QVXEventData& event);
  static void sendSessionPropertyEvent(const QVXSessionPropertyEventData& event);
  static void sendExceptionEvent(const QVXExceptionEventData& event);
  static void sendHttpRequestEvent(const QVXHttpRequestEventData& event);
  static void sendBizEventWithType(const std::optional<std::string>& type,
                                   const std::optional<platform::ValueDict>& attributes);

  // ---- event modifiers ----
  // Registers the modifier with the core module's event (or web request event) modifiers; none
  // for no modifier.
  static std::shared_ptr<QVXModifyEventSubscriber> addEventModifier(QVXEventModifier modifier);
  static std::shared_ptr<QVXModifyEventSubscriber> addHttpEventModifier(
      QVXHttpEventModifier modifier);
  // Removes the subscriber's modifier from both registries.
  static void removeEventModifier(const std::shared_ptr<QVXModifyEventSubscriber>& subscriber);

  // ---- views and the instrumentor hand-over ----
  static void startViewWithName(const std::optional<std::string>& name);
  static void stopView();
  static void startSwiftUIViewWithName(const std::optional<std::string>& name);
  static void setLineNumberMapping(const std::optional<std::string>& mapping);
  static void handoverInstrumentorConfig(const platform::ValueDict& config);
};

// The main thread's dictionary key that marks the first loaded copy of the agent.
inline constexpr const char* kQVXQuorvaneLoadedKey = "QVX_QUORVANE_LOADED";

// The agent library's load entry: the boot controller's load hook, then the public class's.
void QVXAgentLibraryLoadEntry();

}  // namespace qvx
