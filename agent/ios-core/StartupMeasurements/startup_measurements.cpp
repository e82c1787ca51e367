/*
 * Measures how long the app takes to become active and reports each measured start as cold, warm
 * or hot. Creation reads the process start time, subscribes to the application's lifecycle
 * notifications and installs the UIKit hooks; load, init, view and notification marks then collect
 * in fields until the activation turns them into one event and log lines. A mark of 0 means not
 * recorded. The process start time is cleared after the first measured activation, and that zero
 * is what identifies later starts as hot.
 */
#include "agent/ios-core/StartupMeasurements/startup_measurements.h"

#include <cstdio>
#include <iterator>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/AppStartCaching/app_startup_event.h"
#include "agent/ios-core/AppStartCaching/startup_event_scheduler.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Swizzle/view_controller_hooks.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/UserActions/app_start_user_action_handling.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/system/process_info.h"
#include "platform/foundation/system/user_defaults.h"

namespace qvx {
namespace {

// The format must hold exactly one conversion, for a double. Text beyond the buffer is cut off,
// not overrun.
std::string seconds3(const char* format, double value) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::vector<SwizzledMethod> owned(platform::Class* cls, std::initializer_list<const char*> selectors) {
  std::vector<SwizzledMethod> list;
  for (const char* selector : selectors) list.push_back({platform::Sel::named(selector), cls});
  return list;
}

}  // namespace

std::vector<SwizzledMethod> StartupMeasurements::applicationOriginalSelectors() {
  return owned(platform::UIApplication::staticClass(), {"sendEvent:", "init"});
}
// Kept in the same order as the original selectors: "sendEvent:" stands opposite
// "quorvaneSendEvent:" and "init" opposite "quorvaneInit".
std::vector<SwizzledMethod> StartupMeasurements::applicationNewSelectors() {
  return owned(platform::UIApplication::staticClass(), {"quorvaneSendEvent:", "quorvaneInit"});
}
// The view controller's own table (with its twins), shared with the lifecycle tracker.
std::vector<SwizzledMethod> StartupMeasurements::viewControllerOriginalSelectors() {
  return uiViewControllerHookTable().originals;
}
std::vector<SwizzledMethod> StartupMeasurements::viewControllerNewSelectors() {
  return uiViewControllerHookTable().twins;
}

// The process info is kept as a bare pointer and must outlive the object. The view context, start
// handler and swizzle function may be empty; the other collaborators are used without a check and
// must be given.
std::shared_ptr<StartupMeasurements> StartupMeasurements::make(
    platform::ProcessInfo& processInfo, double maxFirstStageDuration,
    std::shared_ptr<StartupEventScheduler> scheduler,
    std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager,
    std::shared_ptr<ViewContextInternalProtocol> viewContext,
    std::shared_ptr<AppStartUserActionHandling> appStartHandler, Swizzle swizzle,
    std::shared_ptr<TimelineProtocol> timeline, std::shared_ptr<LoggerProtocol> logger) {
  std::shared_ptr<StartupMeasurements> self(new StartupMeasurements);
  self->processInfo_ = &processInfo;
  self->maxFirstStageDuration_ = maxFirstStageDuration;
  self->scheduler_ = std::move(scheduler);
  self->privacyManager_ = std::move(privacyManager);
  self->viewContext_ = std::move(viewContext);
  self->appStartHandler_ = std::move(appStartHandler);
  self->swizzle_ = std::move(swizzle);
  self->timeline_ = std::move(timeline);
  self->logger_ = std::move(logger);
  // The setup steps come after the fields are filled, since reading the start time already uses
  // the process info and may log.
  self->fetchProcessStartTime();
  self->suscribeToLifecycleNotifications();
  self->swizzleUIKitClasses();
  return self;
}

// The observers capture a bare this, so they must be gone before the object is.
StartupMeasurements::~StartupMeasurements() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

double StartupMeasurements::now() const { return timeline_->agentTime().timeIntervalSince1970(); }

double StartupMeasurements::lastAppStart() const {
  return platform::UserDefaults::standard().doubleForKey(kLastAppStartTimeKey);
}

void StartupMeasurements::fetchProcessStartTime() {
  const platform::ProcessStartTime start = processInfo_->processStartTime();
  processStartTime_ = start.asSeconds();
  if (processStartTime_ == 0) {
    logger_->warning(LogCategory::general, __FILE__, __LINE__,
                     "Process start time not available with info values = timeval(tv_sec: " +
                         std::to_string(start.seconds) + ", tv_usec: " + std::to_string(start.microseconds) +
                         "). AppStartupEvent start time will be set to 0.",
                     SelfMonitoringEventName::coreAgentProcessStartTimeNotAvailable);
  }
}

void StartupMeasurements::suscribeToLifecycleNotifications() {
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(this, platform::UIApplicationWillEnterForegroundNotification,
                     [this](const auto&) { mainApplicationWillEnterForeground(); });
  center.addObserver(this, platform::UIApplicationDidEnterBackgroundNotification,
                     [this](const auto&) { mainApplicationDidEnterBackground(); });
  center.addObserver(this, platform::UIApplicationDidBecomeActiveNotification,
                     [this](const auto&) { mainApplicationDidBecomeActive(); });
  center.addObserver(this, platform::UIApplicationDidFinishLaunchingNotification,
                     [this](const auto&) { mainApplicationdidFinishLaunching(); });
}

void StartupMeasurements::swizzleUIKitClasses() {
  if (!swizzle_) return;
  swizzle_(platform::UIApplication::staticClass(), applicationOriginalSelectors(),
           applicationNewSelectors());
  swizzle_(platform::UIViewController::staticClass(), viewControllerOriginalSelectors(),
           viewControllerNewSelectors());
}

// Decides whether the system started the process ahead of the user's launch. In that case the
// start moves to the load time, so the idle wait is not counted. With a limit of 2 s and a process
// start at 100, loading at 101 keeps 100 as the start, while loading at 130 counts as prewarmed
// and makes 130 the start. A gap equal to the limit is still a normal launch. The load time must
// use the same clock as the process start.
void StartupMeasurements::logLoadTime(double loadTime) {
  const auto prewarm = processInfo_->environmentValue("ActivePrewarm");
  if (prewarm && *prewarm == "1") {
    isPrewarmed_ = true;
  } else {
    isPrewarmed_ = (loadTime - processStartTime_) > maxFirstStageDuration_;
    if (!isPrewarmed_) {
      loadTime_ = loadTime;
      if (appStartHandler_) appStartHandler_->appStartDetected(processStartTime_);
      return;
    }
  }
  processStartTime_ = loadTime_ = loadTime;
  if (appStartHandler_) appStartHandler_->appStartDetected(processStartTime_);
}

void StartupMeasurements::initApplication(double initTime) { uiApplicationInitTime_ = initTime; }

// Keeps the first appearance only; later view controllers must not move the mark of the first
// screen.
void StartupMeasurements::viewWillAppear() {
  if (viewWillAppearTime_ == 0) viewWillAppearTime_ = now();
}

void StartupMeasurements::mainApplicationWillEnterForeground() {
  willEnterForegroundTime_ = now();
  // A start time of 0 means the launch was already measured, so this is a return from the
  // background and its start is now. During a first launch the handler keeps the start that
  // logLoadTime gave it.
  if (processStartTime_ == 0 && appStartHandler_) appStartHandler_->appStartDetected(willEnterForegroundTime_);
}

void StartupMeasurements::mainApplicationDidEnterBackground() { appStatus_ = AppStatus::background; }

void StartupMeasurements::mainApplicationdidFinishLaunching() { didFinishLaunchingTime_ = now(); }

void StartupMeasurements::mainApplicationDidBecomeActive() {
  // Becoming active without having been in the background, as after a brief interruption, is no
  // start and is not measured.
  if (appStatus_ != AppStatus::background) return;
  // Must be set first: the duration, the boot time in isColdStart and the phases all read it.
  didBecomeActiveTime_ = now();
  logStartupDuration();
  if (!isHotStart()) logPhaseDurations();
  // Cleared only after logging, because the start type depends on it; from here on, every
  // activation after a stay in the background is hot.
  processStartTime_ = 0;
  appStatus_ = AppStatus::foreground;
}

// A process that came back from the background (its start already cleared) is a hot start,
// whatever else holds.
bool StartupMeasurements::isHotStart() { return processStartTime_ == 0; }

// Cold means the first recorded start since the device booted. With activation at 10000 and an
// uptime of 3000 the boot was at 7000, so a last start at 6500 gives cold and one at 8000 gives
// warm. A stored 0 stands for no earlier start. A prewarmed process is never cold and so ends up
// warm.
bool StartupMeasurements::isColdStart() {
  if (isHotStart() || isPrewarmed_) return false;
  const double last = lastAppStart();
  const double boot = didBecomeActiveTime_ - processInfo_->systemUptime();
  return last == 0 || last < boot;
}

bool StartupMeasurements::isWarmStart() { return !isHotStart() && !isColdStart(); }

void StartupMeasurements::logStartupDuration() {
  // Returning here also skips storing the start time, so isColdStart will not see this start
  // later.
  if (!privacyManager_->shouldAllowEventsReporting()) {
    logger_->info(LogCategory::general, __FILE__, __LINE__,
                  "AppStartup event will not be sent, due to data collection level being lower than "
                  "performance");
    return;
  }
  const auto current = viewContext_ ? viewContext_->getCurrentContext() : nullptr;
  const std::int64_t viewSequence = current ? current->viewSequence() : 0;
  const StartType type = isHotStart() ? StartType::hot : isColdStart() ? StartType::cold : StartType::warm;
  // A hot start has no process start left to measure from, so it counts from the move to the
  // foreground.
  const double start = type == StartType::hot ? willEnterForegroundTime_ : processStartTime_;
  const double duration = didBecomeActiveTime_ - start;
  scheduler_->scheduleNativeEvent(makeEvent<AppStartupEvent>(
      platform::ValueDict{}, DispatchType::normal, type, start, duration, phases(), viewSequence));
  const char* format = type == StartType::cold   ? "⏱️ Cold start ❄️ full launch time: %.3fs"
                       : type == StartType::warm ? "⏱️ Warm start ☀️ launch time: %.3fs"
                                                 : "⏱️ Hot start 🔥 re-launch time: %.3fs";
  logger_->info(LogCategory::general, __FILE__, __LINE__, seconds3(format, duration));
  // Written after the type is known, as isColdStart compares with the previous value. Hot starts
  // are left out because their start time is 0, which would read as no earlier start and make the
  // next launch cold.
  if (type != StartType::hot) platform::UserDefaults::standard().setDouble(processStartTime_, kLastAppStartTimeKey);
}

// The marks after the process start in launch order; one never recorded (0: no view appeared
// before the activation, say) takes the next recorded one, so no phase runs backwards or from
// before the process start. The activation mark is always recorded by then.
AppStartupPhases StartupMeasurements::phases() const {
  AppStartupPhases p{processStartTime_,       loadTime_,           uiApplicationInitTime_,
                     didFinishLaunchingTime_, viewWillAppearTime_, didBecomeActiveTime_,
                     willEnterForegroundTime_};
  double* const inOrder[] = {&p.runtimeInit, &p.uiKitInit, &p.appInit, &p.firstFrameRender,
                             &p.didBecomeActive};
  // Runs from the second-last mark to the first, so a filled mark can in turn fill the one before
  // it. With launch finished at 12, no view and activation at 15, the view mark becomes 15: the
  // application init phase is 3 s and the frame rendering phase 0.
  for (std::size_t i = std::size(inOrder) - 1; i-- > 0;) {
    if (*inOrder[i] == 0) *inOrder[i] = *inOrder[i + 1];
  }
  return p;
}

// Neighbouring marks are subtracted, so the five phases add up to the full launch time. It must
// not run for hot starts, where the process start of 0 would turn the first phase into an absolute
// time.
void StartupMeasurements::logPhaseDurations() {
  const AppStartupPhases p = phases();
  char line[400];
  std::snprintf(
      line, sizeof line,
      "⏱️ System init phase: %.3fs, Runtime init phase: %.3fs, UIKit init phase: %.3fs, "
      "Application init phase: %.3fs, Initial frame rendering phase: %.3fs.",
      p.runtimeInit - p.preRuntimeInit, p.uiKitInit - p.runtimeInit, p.appInit - p.uiKitInit,
      p.firstFrameRender - p.appInit, p.didBecomeActive - p.firstFrameRender);
  logger_->info(LogCategory::general, __FILE__, __LINE__, line);
}

}  // namespace qvx
