/*
 * Carries the static calls an app makes on the agent: start and stop, user identification,
 * actions, privacy choices, events and views. Library load records the load time, sets up logging
 * and, with auto start on, boots through QVXAgentBootController; a manual start takes the same
 * route later. Running state comes from QVXGlobals and its agent controller, which may be absent.
 * Data leaves on two paths: measurements are queued in the database manager, while the services of
 * QVXCore take events, views and web requests. The load time, its tracked flag and the shutdown
 * handler are shared under one mutex.
 */
#include "agent/classic/Quorvane/Startup/quorvane.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger.h"
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"
#include "agent/classic/Quorvane/Actions/qvx_gps_location.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_boot_controller.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Communication/url_session_provider.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "agent/ios-core/WebRequests/web_request_hooks.h"
#include "agent/ios-core/WebRequests/web_request_hooks.h"
#include "platform/corelocation/cl_location.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/oslog/log_sink.h"
#include "platform/runtime/exception.h"

namespace qvx {
namespace {

// The mutex guards the three fields below it. Callers copy a field out and release the lock before
// they call other code, since a std::mutex must not be locked twice by one thread.
struct LoadStatics {
  std::mutex mutex;
  std::optional<platform::Date> loadTime;
  bool loadTimeTracked = false;
  std::function<void()> shutdownHandler;
};

LoadStatics& statics() {
  // Allocated once and never deleted, so the mutex stays valid for calls that arrive while other
  // statics are being destroyed at process exit.
  static LoadStatics& s = *new LoadStatics;
  return s;
}

std::shared_ptr<QVXAgentControllerImpl> controller() {
  // Null both when no agent controller is set and when the one set is of another type, so the
  // result has to be tested before use.
  return std::dynamic_pointer_cast<QVXAgentControllerImpl>(
      QVXGlobals::sharedInstance()->agentController());
}

bool executionAllowed() {
  return QVXAgentBehaviour::sharedInstance()->executionAllowed();
}

// Off the main thread a start is refused with a line in the system log (the agent's own logger
// may not be set up yet).
bool refusedOffMainThread() {
  if (platform::Thread::isMainThread()) return false;
  platform::osLog(platform::format("Tried to start %@ NOT in main thread. -> Aborting.",
                                   std::string(kQVXAgentDisplayName)));
  return true;
}

// The custom certificate's path: QVXAgentCertificatePath below the main bundle's resources; a
// path that leaves the bundle is refused.
std::optional<std::string> customCertificatePath() {
  const std::string name = agentProperties()->agentCertificatePath();
  if (name.empty()) return std::nullopt;
  const std::string resources = platform::Bundle::main()->resourcePath();
  // Normalised before the containment test, so that dot segments can't hide the real target:
  // "../other.cer" below "/App/Res" becomes "/App/other.cer", which is not within "/App/Res". The
  // resources path is normalised too, so both sides compare in the same form.
  const std::string path = platform::AppSandbox::normalPath(resources + "/" + name);
  if (!platform::AppSandbox::isWithin(path, platform::AppSandbox::normalPath(resources))) {
    QVXLog(Severe, agentSession, "Could not load SSL certificate file at path: %@", name);
    return std::nullopt;
  }
  return path;
}

// Compares a three-state choice: none and NO count as different, two missing choices as equal. The
// has_value test comes first, so neither side is read while empty.
bool sameScreenRecordChoice(const std::optional<bool>& a, const std::optional<bool>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

void QVXAgentLibraryLoadEntry() {
  // The URL loading twins, backups and helpers, and the session dump, are part of the loaded
  // library whether or not the agent starts.
  addWebRequestHookMethods();
  QVXAgentBootController::load();
  // Comes last because with auto start on it boots the agent within this very call, when the hook
  // methods must already be added.
  Quorvane::load();
}

// ---- load and start-up -------------------------------------------------------------------------

void Quorvane::load() {
  {
    // Recorded before the checks below can return, so a later manual start still reports the real
    // load time even when this call stops early.
    std::lock_guard lock(statics().mutex);
    statics().loadTime = agentTime();
  }
  // Asked before anything is configured, so a second copy raises without touching the logger, the
  // headers or the boot controller.
  if (multipleInstancesOfAgentDetected()) {
    platform::NSException::raise("MultipleAgentInstancesFound",
                                 "Multiple instances of the Pantrel detected: check if only "
                                 "static library OR framework is included in your project");
  }
  if (refusedOffMainThread()) return;
  initLogging();
  initMonitoringCookie();
  // Logging and the cookie are already set up here, but the load time is not yet tracked;
  // startupWithInfoPlistSettings does that when the app starts the agent itself.
  if (!agentProperties()->isAutoStart()) {
    QVXLog(All, agentSession, "autostart off, auto-instrumentation not enabled");
    return;
  }
  trackLoadTimeIfNeeded();
  QVXLog(Info, agentSession, "Auto-starting %@ version %@ built on %@",
         std::string(kQVXAgentDisplayName), agentVersionString(), agentBuildDate().description());
  platform::Date loadTime;
  {
    std::lock_guard lock(statics().mutex);
    // The boot config gets the time of loading as its start time, unlike a manual start, which
    // uses the time of its own call.
    loadTime = statics().loadTime.value_or(agentTime());
  }
  QVXAgentBootController::bootAgent(createBootConfigFromPlistSettings(loadTime));
}

// Testing also marks: the first call on the main thread stores the key and answers NO, and a later
// one finds it and answers YES. The marker sits in the main thread's dictionary, which separately
// linked copies of this code share, whereas each copy would have its own statics. Off the main
// thread nothing is read or stored and the answer is NO.
bool Quorvane::multipleInstancesOfAgentDetected() {
  if (!platform::Thread::isMainThread()) return false;
  auto& dictionary = platform::Thread::mainThread()->threadDictionary();
  if (dictionary.count(kQVXQuorvaneLoadedKey) > 0) return true;
  dictionary[kQVXQuorvaneLoadedKey] = platform::Value(true);
  return false;
}

void Quorvane::untagMainThread() {
  if (!platform::Thread::isMainThread()) {
    platform::NSException::raise("QVXShouldNotBeThatHard", "call this from main thread");
  }
  // Once the marker is gone, the next multipleInstancesOfAgentDetected call answers NO and sets it
  // again.
  platform::Thread::mainThread()->threadDictionary().erase(kQVXQuorvaneLoadedKey);
}

void Quorvane::initLogging() {
  auto p = agentProperties();
  auto logger = QVXCore::getLegacyLogger();
  const std::optional<std::string> level = p->getStringPropertyRaw("QVXLogLevel");
  // With no level configured the logger is turned off and the file choice below is skipped: no
  // dump path is set and cleanUp does not run.
  if (!level) {
    logger->setLogLevel(LogLevel::off);
    return;
  }
  logger->setLogLevelObjc(level->c_str());
  if (p->shouldWriteDebugLog() || p->shouldWriteLogsToFile()) {
    const std::string path = FileLogger::pathForLogFile();
    logger->setDebugDumpLogPath(path);
    // Only the file name is logged: "/a/b/x.log" gives "x.log". With no slash, find_last_of
    // answers npos, and npos + 1 wraps to 0, so the whole string is logged.
    QVXLog(Info, agentSession,
           "Writing logs to %@, to disable writing logs to disk set the config key "
           "`QVXWriteLogsToFile` to `false`",
           path.substr(path.find_last_of('/') + 1));
  } else {
    FileLogger::cleanUp();
  }
}

void Quorvane::initMonitoringCookie() {
  const std::string cookie = agentProperties()->monitorCookie();
  // An empty setting must not reach setMonitorCookie, which would take it as a request to remove a
  // "Cookie" header set earlier.
  if (!cookie.empty()) setMonitorCookie(cookie);
}

// Reports the load time at most once per process, whichever of load and the manual starts comes
// first. The flag is tested and set under one lock, so two callers can't both go on, and the
// measurement is logged after the lock is released.
void Quorvane::trackLoadTimeIfNeeded() {
  std::optional<platform::Date> loadTime;
  {
    std::lock_guard lock(statics().mutex);
    if (statics().loadTimeTracked) return;
    statics().loadTimeTracked = true;
    loadTime = statics().loadTime;
  }
  // The current time stands in when load never recorded one.
  trackLoadTimeWithTime(loadTime.value_or(agentTime()).timeIntervalSince1970());
}

void Quorvane::trackLoadTimeWithTime(double secondsSince1970) {
  QVXCore::getStartUpMeasurements()->logLoadTime(secondsSince1970);
}

std::shared_ptr<QVXAgentBootConfig> Quorvane::createBootConfigFromPlistSettings(
    const platform::Date& startTime) {
  auto config = QVXAgentBootConfig::make();
  config->startTime = startTime;
  // Stays none when no certificate is named or when its path leaves the bundle, so a bad setting
  // does not stop the boot config from being made.
  config->customCertPath = customCertificatePath();
  return config;
}

int32_t Quorvane::startupWithInfoPlistSettings() {
  if (refusedOffMainThread()) return 1;
  // Taken first, so the start time does not include the work of tracking the load time.
  const platform::Date now = agentTime();
  trackLoadTimeIfNeeded();
  return QVXAgentBootController::bootAgent(createBootConfigFromPlistSettings(now));
}

int32_t Quorvane::startupWithConfig(const platform::ValueDict& config) {
  if (refusedOffMainThread()) return 1;
  // Overrides count only before the agent runs; afterwards the given config is ignored and the
  // call goes on as a plain start. They are added before initLogging and initMonitoringCookie,
  // because both read their settings from the agent properties.
  if (!QVXGlobals::sharedInstance()->running()) {
    agentProperties()->addOverrides(config);
    initLogging();
    initMonitoringCookie();
  }
  return startupWithInfoPlistSettings();
}

int32_t Quorvane::shutdown() {
  std::function<void()> handler;
  {
    std::lock_guard lock(statics().mutex);
    // Copied so that the handler runs without the lock; it may then call setShutdownHandler itself
    // without a deadlock.
    handler = statics().shutdownHandler;
  }
  // An installed handler replaces the boot controller's shutdown, which is not called from here in
  // that case. Installing an empty function brings the direct path back.
  if (handler) {
    handler();
    return status();
  }
  return QVXAgentBootController::shutdown();
}

void Quorvane::setShutdownHandler(std::function<void()> handler) {
  std::lock_guard lock(statics().mutex);
  statics().shutdownHandler = std::move(handler);
}

int32_t Quorvane::status() {
  return QVXGlobals::sharedInstance()->status();
}

bool Quorvane::captureStatus() {
  return QVXGlobals::sharedInstance()->capturingStatus();
}

platform::Date Quorvane::agentBuildDate() {
  // The time at which this source file was compiled, parsed once on the first call. A text that
  // can't be parsed gives Date(0), so callers get a date in either case.
  static const platform::Date built =
      platform::Date::parseBuildTimestamp(std::string(__DATE__) + " " + __TIME__)
          .value_or(platform::Date(0));
  return built;
}

int32_t Quorvane::lastErrorCode() {
  // While execution is not allowed the stored error is not consulted, here or in lastErrorMsg, and
  // a fixed answer is given.
  if (!executionAllowed()) return 1;
  return QVXGlobals::sharedInstance()->lastErrorCode();
}

std::string Quorvane::lastErrorMsg() {
  if (!executionAllowed()) return std::string(kQVXAgentDisplayName) + " not running";
  return QVXGlobals::sharedInstance()->lastErrorMsg().value_or("");
}

int32_t Quorvane::flushEvents() {
  if (!executionAllowed()) {
    QVXLog(All, action, "Not executing flush, capturing: %d", 0);
    return 1;
  }
  // A missing controller is no error: nothing is flushed and the current status is still answered.
  if (auto c = controller()) c->flushDataForced();
  return status();
}

void Quorvane::switchVisit() {
  if (auto c = controller()) c->switchSession();
}

int32_t Quorvane::endVisit() {
  if (!executionAllowed()) {
    QVXLog(All, action, "Not executing endVisit, capturing: %d", 0);
    return 1;
  }
  return quorvane_endVisit(QVXEndVisitData::empty());
}

// Ends the visit only when the status is 2; with another status that value is returned and nothing
// changes. The answer is the status read at the start, not one read after the switch.
int32_t Quorvane::quorvane_endVisit(const QVXEndVisitData& data) {
  if (!executionAllowed()) return 1;
  const int32_t current = status();
  if (current != 2) return current;
  if (auto sendInterval = QVXSendIntervalManager::sharedInstance()) {
    // Open actions are left before the session switch begins.
    sendInterval->leaveAllOpenActions();
  }
  auto c = controller();
  // The flag covers both the controller's work and the end-visit measurement. It is cleared by a
  // plain call below, so a return added in between would leave it set.
  if (c) c->setSessionSwitchInProgress(true);
  if (c && data.startNew) c->agentController_endVisitWithEndData(data);
  // The measurement is made whether or not a new visit starts and even without a controller. A
  // missing tag id becomes 0.
  createEndVisitMeasurementsWithTagId(static_cast<int32_t>(data.tagId.value_or(0)),
                                      data.referenceTimestamp);
  if (c) c->setSessionSwitchInProgress(false);
  return current;
}

void Quorvane::createEndVisitMeasurementsWithTagId(int32_t tagId,
                                                   const std::optional<platform::Date>& reference) {
  auto globals = QVXGlobals::sharedInstance();
  auto measurement = QVXMeasurement::endVisitEventWithSessionIdentification(
      globals->sessionCache()->sessionInfo(), agentTime(), tagId, reference, 19);
  // Without a database manager, or when no measurement could be built, the event is dropped
  // silently.
  if (auto db = globals->dbManager(); db && measurement) db->enqueueInsertMeasurement(measurement);
}

bool Quorvane::blockAndWaitForShutdownCompleted() {
  // No controller counts as finished, so the wait ends at once when the agent was never set up.
  const auto shuttingDown = [] {
    auto c = controller();
    return c && c->shutdownState();
  };
  // At most 61 turns of 1.0 second, so roughly a minute. The current run loop is run instead of
  // sleeping, so that work scheduled on this thread, which the shutdown may depend on, can still
  // proceed.
  for (int run = 0; run < 61 && shuttingDown(); ++run) {
    platform::RunLoop::current().runFor(1.0);
  }
  // Asked once more after the loop, so a shutdown that completes during the last turn still
  // answers YES.
  return !shuttingDown();
}

std::string Quorvane::serverName() {
  auto c = controller();
  return c ? c->rumConfigBeaconEndpoint() : std::string();
}

void Quorvane::invalidateActiveMetricCount() {
  QVXGlobals::sharedInstance()->setActiveMetricCount(-1);
}

std::shared_ptr<QVXAgentBehaviour> Quorvane::agentBehaviour() {
  return QVXAgentBehaviour::sharedInstance();
}

// ---- user, session and beacon ------------------------------------------------------------------

int32_t Quorvane::identifyUser(const std::optional<std::string>& userId) {
  auto behaviour = QVXAgentBehaviour::sharedInstance();
  // Both permissions are read before the test, so the log line can show which of them refused the
  // call.
  const bool allowed = behaviour->executionAllowed();
  const bool mayTag = behaviour->shouldTagUsers();
  if (!allowed || !mayTag) {
    QVXLog(All, action, "Not executing identifyUser, capturing: %d, allowed to tag: %d",
           allowed ? 1 : 0, mayTag ? 1 : 0);
    return 1;
  }
  auto globals = QVXGlobals::sharedInstance();
  auto session = globals->sessionCache()->sessionInfo();
  std::optional<QVXError> error;
  auto measurement = QVXMeasurement::identifyUserWithSessionIdentification(
      session, userId, agentTime(), 0, session ? session->startedTimestamp() : std::nullopt,
      &error);
  // A truncated id is recorded as the last error but does not stop the call; the measurement is
  // still queued.
  if (error) globals->updateError(-11, "Truncated user id");
  if (session) {
    // No id or an empty one clears the session's tag. Otherwise the tag is the name the
    // measurement carries, not the raw argument, so session and queued data agree after a
    // truncation. If no measurement was built, the old tag stays.
    if (!userId || userId->empty()) {
      session->setUserTag(std::nullopt);
    } else if (measurement) {
      session->setUserTag(measurement->name());
    }
  }
  QVXLog(All, action, "Inserting identify user into DB queue");
  if (auto db = globals->dbManager(); db && measurement) db->enqueueInsertMeasurement(measurement);
  // The core agent gets the id as the caller passed it, and only while it can schedule events; the
  // queued measurement above does not depend on that.
  if (CommunicationManager::canScheduleEventsNow()) {
    QVXLog(All, action, "Forwarding identify user event to core agent");
    QVXCore::beaconEventLegacyAPI()->identifyUser(userId);
  } else {
    QVXLog(All, action, "Not forwarding identify user event to core agent");
  }
  return status();
}

// The action is accepted but ignored: the user belongs to the session, and the result is that of
// the call without it.
int32_t Quorvane::identifyUser(const std::optional<std::string>& userId,
                               const std::shared_ptr<QVXAction>&) {
  return identifyUser(userId);
}

int32_t Quorvane::setGpsLocation(const platform::Id& location) {
  return QVXSetGpsLocation(location);
}

bool Quorvane::setBeaconHeaders(const std::optional<platform::ValueDict>& headers) {
  return QVXGlobals::sharedInstance()->applyBeaconHeaders(headers);
}

std::optional<platform::ValueDict> Quorvane::beaconHeaders() {
  return QVXGlobals::sharedInstance()->getBeaconHeaders();
}

// Changes one entry of the full header set: the current headers are read, "Cookie" is set or
// removed, and the whole set is applied again, so the other headers are kept. None and an empty
// string both remove the cookie.
void Quorvane::setMonitorCookie(const std::optional<std::string>& cookie) {
  platform::ValueDict headers = beaconHeaders().value_or(platform::ValueDict{});
  if (!cookie || cookie->empty()) {
    headers.erase("Cookie");
  } else {
    headers["Cookie"] = platform::Value(*cookie);
  }
  setBeaconHeaders(headers);
}

// ---- actions -----------------------------------------------------------------------------------

std::shared_ptr<QVXUserAction> Quorvane::createUserActionWithConfiguration(
    const QVXUserActionConfiguration& configuration) {
  auto actions = QVXCore::userActionInterface();
  // The interface answers an id for the new action; the returned object keeps that id together
  // with the interface, so later calls on it can address the same action.
  const std::string id = actions->createManualUserActionWithName(
      configuration.customName(), configuration.completeAutomatically(), agentTime());
  return std::make_shared<QVXUserAction>(actions, id, configuration.customName());
}

void Quorvane::setAutomaticUserActionDetectionEnabled(bool enabled) {
  QVXCore::userActionInterface()->setAutomaticUserActionDetectionEnabled(enabled);
}

void Quorvane::modifyUserAction(
    const std::function<void(const std::shared_ptr<QVXAction>&)>& block) {
  auto action = QVXInternalActionManager::checkCurrentAutoUserActionExists();
  if (!action) {
    QVXLog(All, action, "no pending auto user action for modification found");
    return;
  }
  // Runs on the calling thread and is finished when modifyUserAction returns. An empty function is
  // skipped, since calling one would throw std::bad_function_call.
  if (block) block(action);
}

void Quorvane::setAutoUserActionCreationCallback(
    std::function<void(const std::shared_ptr<QVXAction>&)> callback) {
  QVXLog(All, autoAction, "Setting auto user action creation callback");
  QVXInternalActionManager::setAutoUserActionCreationCallback(std::move(callback));
}

// ---- privacy -----------------------------------------------------------------------------------

std::shared_ptr<QVXUserPrivacyOptions> Quorvane::userPrivacyOptions() {
  return QVXUserOptionsBuilder::currentOptions();
}

int32_t Quorvane::dataCollectionLevel() {
  return QVXUserOptionsBuilder::currentOptions()->dataCollectionLevel();
}

bool Quorvane::crashReportingOptedIn() {
  return QVXUserOptionsBuilder::currentOptions()->crashReportingOptedIn();
}

bool Quorvane::screenRecordOptedIn() {
  // The stored choice itself (NO when there is none).
  return QVXUserOptionsBuilder::currentOptions()->screenRecordOptedIn().value_or(false);
}

void Quorvane::setDataCollectionLevel(int32_t level, std::function<void(bool)> completion) {
  // The edit must be made on an object of its own: applyUserPrivacyOptions fetches the current
  // options again to compare, and a shared object would show the new level on both sides and count
  // as unchanged.
  auto options = QVXUserOptionsBuilder::currentOptions();
  options->setDataCollectionLevel(level);
  applyUserPrivacyOptions(options, std::move(completion));
}

void Quorvane::setCrashReportingOptedIn(bool optedIn) {
  auto options = QVXUserOptionsBuilder::currentOptions();
  options->setCrashReportingOptedIn(optedIn);
  applyUserPrivacyOptions(options, nullptr);
}

// Applies a full set of privacy choices and reports through the completion: NO for missing options
// or when a change finds no controller, YES when nothing differs. For a real change the controller
// receives the completion and this method does not call it. The answers given here are posted to
// the main queue, so they never run inside the call itself.
void Quorvane::applyUserPrivacyOptions(const std::shared_ptr<QVXUserPrivacyOptions>& options,
                                       std::function<void(bool)> completion) {
  if (!options) {
    if (completion) platform::DispatchQueue::main()->async([completion] { completion(false); });
    return;
  }
  // Completed before the comparison, so that the log line and the controller work with the same
  // set that was compared.
  auto wanted = QVXUserOptionsBuilder::completeOptionsFrom(*options);
  auto current = QVXUserOptionsBuilder::currentOptions();
  // Each choice the controller should hear about has to appear in this test; a new option left out
  // would be logged as unchanged and never passed on.
  const bool changed =
      wanted->crashReportingOptedIn() != current->crashReportingOptedIn() ||
      wanted->crashReplayOptedIn() != current->crashReplayOptedIn() ||
      !sameScreenRecordChoice(wanted->screenRecordOptedIn(), current->screenRecordOptedIn()) ||
      wanted->dataCollectionLevel() != current->dataCollectionLevel();
  if (changed) {
    if (auto c = controller()) {
      c->setUserPrivacyOptions(wanted, std::move(completion));
    } else if (completion) {
      platform::DispatchQueue::main()->async([completion] { completion(false); });
    }
    return;
  }
  const auto screenRecord = wanted->screenRecordOptedIn();
  // The screen record choice is logged as text because it has three states: "1", "0" or "nil".
  QVXLog(Info, configuration,
         "user privacy options NOT changing ... crashReportingOptedIn:%d, crashReplayOptedIn:%d, "
         "screenRecordOptedIn:%@, dataCollectionLevel:%d",
         wanted->crashReportingOptedIn() ? 1 : 0, wanted->crashReplayOptedIn() ? 1 : 0,
         std::string(screenRecord ? (*screenRecord ? "1" : "0") : "nil"),
         wanted->dataCollectionLevel());
  if (completion) platform::DispatchQueue::main()->async([completion] { completion(true); });
}

// ---- crash reporting ---------------------------------------------------------------------------

int32_t Quorvane::enableCrashReportingWithReport(bool sendReport) {
  if (!executionAllowed()) {
    QVXLog(All, crash, "Not enabling crash reporting, capturing: %d", 0);
    return 1;
  }
  auto crashReporting = QVXCore::getCrashReporting();
  // Refusing to send also removes a pending report and does not start crash reporting. Both
  // branches end in the same result, 5, so the caller can't tell them apart by it.
  if (!sendReport) {
    QVXLog(All, crash,
           "sendCrashReport set to FALSE -> not sending crash reports and removing old ones");
    crashReporting->purgePendingReport();
  } else {
    crashReporting->start();
    QVXCrashReporting::process();
  }
  return 5;
}

// ---- web requests and trace context ------------------------------------------------------------

std::string Quorvane::getRequestTagValueForURL(const std::string& url) {
  // An empty string means no tag, either because tagging is not allowed or because no tagging
  // object exists.
  if (!QVXAgentBehaviour::sharedInstance()->shouldTagWebRequests()) return {};
  auto tagging = QVXAutoTagging::shared();
  return tagging ? tagging->getTagForURL(url) : std::string();
}

// Runs through its conditions in order: execution, tagging, an active session, then the
// configuration. The first that fails logs its own reason and gives none, so the log names one
// cause even when several apply.
std::optional<QVXTraceContext> Quorvane::generateTraceContext(
    const std::optional<std::string>& traceparent, const std::optional<std::string>& tracestate) {
  auto behaviour = QVXAgentBehaviour::sharedInstance();
  if (!behaviour->executionAllowed()) {
    QVXLog(All, action, "Not generating tracecontext - execution not allowed");
    return std::nullopt;
  }
  if (!behaviour->shouldTagWebRequests()) {
    QVXLog(All, action, "Not generating tracecontext - web request tagging not allowed");
    return std::nullopt;
  }
  auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  if (!session || !session->active()) {
    QVXLog(All, action, "Not generating tracecontext - session not active (traffic control)");
    return std::nullopt;
  }
  if (!QVXCore::getConfigManager()->traceContextEnabled()) {
    QVXLog(All, action, "Not generating tracecontext - disabled by configuration");
    return std::nullopt;
  }
  const TraceContext trace =
      QVXCore::traceContextBuilder()->makeTrace(traceparent, tracestate);
  // The two values are only useful as a pair, so one missing value discards the other, and the
  // dereferences below rely on this test.
  if (!trace.traceparent || !trace.tracestate) {
    QVXLog(All, action, "Failed to generate tracecontext - traceparent or tracestate is nil");
    return std::nullopt;
  }
  return QVXTraceContext{*trace.traceparent, *trace.tracestate};
}

void Quorvane::setURLSession(std::shared_ptr<platform::NSURLSession> session) {
  QVXCore::getURLSessionProvider()->setSessionObjc(std::move(session));
}

// ---- events ------------------------------------------------------------------------------------

namespace {

// The three gates of the event calls, each failing one logging its line.
bool eventGates(const char* what, bool (QVXAgentBehaviour::*third)()) {
  // The kind of event only shapes the log line, for example "Not sending web request event - "
  // followed by the reason; it has no part in the decision.
  const std::string prefix = std::string("Not sending ") + what + " - ";
  if (!CommunicationManager::canScheduleEventsNow()) {
    QVXLog(All, action, "%@", prefix + "3rd gen communication manager not active");
    return false;
  }
  auto behaviour = QVXAgentBehaviour::sharedInstance();
  if (!behaviour->executionAllowed()) {
    QVXLog(All, action, "%@", prefix + "excution not allowed");
    return false;
  }
  // The caller picks the last check through a member pointer, so exceptions can ask for
  // shouldReportErrors and the others for shouldSendUserEvents. The dereference is written out
  // because shared_ptr has no ->* operator. The logged reason is the same for each check passed
  // in.
  if (!((*behaviour).*third)()) {
    QVXLog(All, action, "%@", prefix + "data collection level is lower than Performance");
    return false;
  }
  return true;
}

}  // namespace

void Quorvane::sendEvent(const QVXEventData& event) {
  if (eventGates("event", &QVXAgentBehaviour::shouldSendUserEvents)) {
    QVXCore::beaconEventLegacyAPI()->sendEvent(event.data);
  }
}

void Quorvane::sendSessionPropertyEvent(const QVXSessionPropertyEventData& event) {
  if (eventGates("event", &QVXAgentBehaviour::shouldSendUserEvents)) {
    QVXCore::beaconEventLegacyAPI()->sendSessionPropertyEvent(event.data);
  }
}

void Quorvane::sendExceptionEvent(const QVXExceptionEventData& event) {
  // Gated by the error reporting permission, so exceptions can be allowed or refused apart from
  // the user events.
  if (eventGates("event", &QVXAgentBehaviour::shouldReportErrors)) {
    QVXCore::beaconEventLegacyAPI()->sendExceptionEventObjc(event.data);
  }
}

void Quorvane::sendHttpRequestEvent(const QVXHttpRequestEventData& event) {
  if (eventGates("web request event", &QVXAgentBehaviour::shouldSendUserEvents)) {
    // Web request events go to the web request gateway and not to the beacon API that the other
    // send calls use.
    QVXCore::webRequestGateway()->forward(event.data);
  }
}

void Quorvane::sendBizEventWithType(const std::optional<std::string>& type,
                                    const std::optional<platform::ValueDict>& attributes) {
  const bool allowed = executionAllowed();
  // This event is stored as a measurement in the database, so it does not pass eventGates and does
  // not need the communication manager to be ready.
  if (!allowed || !type) {
    QVXLog(All, action, "Not sending BIZ event, capturing: %d, type is nil: %d", allowed ? 1 : 0,
           type ? 0 : 1);
    return;
  }
  std::optional<QVXError> typeError;
  // An invalid type is only a warning: the sanitised text is used and the event goes on. When
  // sanitising gives nothing, the type becomes an empty string.
  const std::string sanitized =
      qvx_sanitizeString(platform::Value(*type), &typeError).value_or(std::string());
  if (typeError) {
    QVXLog(Warning, messageData, "type parameter was not valid, leading to sanitizated type %@",
           sanitized);
  }
  auto event = QVXEvent::bizEventWithType(sanitized, attributes);
  std::optional<QVXError> error;
  auto measurement = event ? QVXMeasurement::eventWithEvent(*event, &error) : nullptr;
  // A measurement that comes with an error is discarded as well, so nothing incomplete is queued.
  if (!measurement || error) {
    QVXLog(Severe, messageData, "Event could not be reported due to a serialization error: %@",
           error ? error->domain : std::string("nil"));
    return;
  }
  if (auto db = QVXGlobals::sharedInstance()->dbManager())
    db->enqueueInsertMeasurement(measurement);
}

// ---- views and the instrumentor hand-over ------------------------------------------------------

namespace {

// The fields of the object the app's modifier returned; none when it drops the event. An object
// no one else holds gives its fields up instead of a copy of them.
std::optional<platform::ValueDict> fieldsAfter(std::shared_ptr<QVXModifyableEvent> returned) {
  if (!returned) return std::nullopt;
  // Moving is allowed only for the last owner; if the app kept a reference to the object, a move
  // would empty the fields it can still read.
  if (returned.use_count() == 1) return std::move(returned->fields);
  return returned->fields;
}

}  // namespace

std::shared_ptr<QVXModifyEventSubscriber> Quorvane::addEventModifier(QVXEventModifier modifier) {
  if (!modifier) {
    QVXLog(Warning, messageData, "Event modifier is nil, nothing registered");
    return nullptr;
  }
  // The modifier is moved into the handler, which lives as long as its registration. The
  // identifier answered here is the only link back to it, so the subscriber must be kept in order
  // to remove the modifier later.
  const std::string identifier = QVXCore::modifyEventHandler()->setHandler(
      [modifier = std::move(modifier)](const platform::ValueDict& fields) {
        // Each event gets a new object, so changes the app makes to one do not reach the next.
        return fieldsAfter(modifier(std::make_shared<QVXModifyableEvent>(fields)));
      });
  return std::make_shared<QVXModifyEventSubscriber>(identifier);
}

std::shared_ptr<QVXModifyEventSubscriber> Quorvane::addHttpEventModifier(
    QVXHttpEventModifier modifier) {
  if (!modifier) {
    QVXLog(Warning, messageData, "Event modifier is nil, nothing registered");
    return nullptr;
  }
  // Works like addEventModifier but registers with the web request handler, whose callback also
  // receives the request's context.
  const std::string identifier = QVXCore::modifyWebRequestEventHandler()->setHandler(
      [modifier = std::move(modifier)](const platform::ValueDict& fields,
                                       const WebRequestEventContext* context) {
        return fieldsAfter(modifier(std::make_shared<QVXModifyableEvent>(fields),
                                    QVXHttpRequestEventContext::initWithContext(context)));
      });
  return std::make_shared<QVXModifyEventSubscriber>(identifier);
}

void Quorvane::removeEventModifier(const std::shared_ptr<QVXModifyEventSubscriber>& subscriber) {
  if (!subscriber) return;
  // A subscriber does not say which handler issued its identifier, so both are asked. This relies
  // on the two never giving out the same identifier; otherwise removing one modifier would take an
  // unrelated one along.
  QVXCore::modifyEventHandler()->removeHandler(subscriber->identifier);
  QVXCore::modifyWebRequestEventHandler()->removeHandler(subscriber->identifier);
}

void Quorvane::startViewWithName(const std::optional<std::string>& name) {
  // The name goes into the first slot of startView; startSwiftUIViewWithName fills the second
  // instead.
  QVXCore::getViewContext()->startView(name, std::nullopt);
}

void Quorvane::stopView() {
  QVXCore::getViewContext()->stopView();
}

void Quorvane::startSwiftUIViewWithName(const std::optional<std::string>& name) {
  // Only the SwiftUI route depends on the auto-instrumentation setting; views the app names
  // through startViewWithName start regardless of it.
  if (!agentProperties()->shouldAutoInstrumentViewContext()) return;
  QVXCore::getViewContext()->startView(std::nullopt, name);
}

void Quorvane::setLineNumberMapping(const std::optional<std::string>& mapping) {
  QVXLog(Warning, general, "A new SwiftUI Instrumentor version is available. Please update.");
  platform::ValueDict config;
  // A missing mapping leaves the key out, which handoverInstrumentorConfig treats as an empty
  // text.
  if (mapping) config["QVXSwiftMappingJson"] = platform::Value(*mapping);
  config["QVXSwiftIsSwiftUIApp"] = platform::Value(false);
  handoverInstrumentorConfig(config);
}

void Quorvane::handoverInstrumentorConfig(const platform::ValueDict& config) {
  std::string mapping;
  if (auto found = config.find("QVXSwiftMappingJson"); found != config.end()) {
    // A value that is not a string counts as an empty mapping.
    mapping = found->second.asString().value_or("");
  }
  // The app counts as a SwiftUI app when the key is present at all, whatever its value.
  const bool isSwiftUIApp = config.count("QVXSwiftIsSwiftUIApp") > 0;
  // The size is logged before line breaks are removed, so it can be larger than the text cached at
  // the end.
  QVXLog(Info, configuration,
         "Handover instrumentor config - line number mapping size: %lu, isSwiftUIApp: %@",
         static_cast<unsigned long>(mapping.size()), std::string(isSwiftUIApp ? "YES" : "NO"));
  platform::ValueDict overrides;
  overrides["QVXFlavor"] = platform::Value("swiftui");
  overrides["QVXFilterSwiftUIActionDuplicates"] = platform::Value(isSwiftUIApp ? "YES" : "NO");
  // Applied before the mapping is parsed, so both settings stay in force even when the mapping
  // turns out to be unreadable and the method returns early.
  agentProperties()->addOverrides(overrides);
  // std::remove only shifts the kept characters forward; erase then cuts the leftover tail. "a\nb"
  // becomes "ab".
  mapping.erase(std::remove(mapping.begin(), mapping.end(), '\n'), mapping.end());
  // Parsing checks the text and supplies the log lines below; the result itself is not stored.
  auto parsed = platform::JSONSerialization::jsonObjectWithData(mapping);
  if (!parsed.ok()) {
    QVXLog(Severe, configuration, "error (%@) decoding line number mapping json: %@",
           parsed.error(), mapping);
    return;
  }
  // Null when the JSON is valid but its top level is not an object. The fields are then logged as
  // "(null)" and the count as 0, and the mapping is still cached.
  const platform::ValueDict* object = parsed.value().dictPtr();
  const auto field = [&](const char* key) {
    if (!object) return std::string("(null)");
    auto found = object->find(key);
    return found == object->end() ? std::string("(null)") : found->second.description();
  };
  QVXLog(Info, configuration, "generationTime=%@", field("generationTime"));
  QVXLog(Info, configuration, "instrumentorVersion=%@", field("instrumentorVersion"));
  QVXLog(Info, configuration, "projectPath=%@", field("projectPath"));
  // Counts the entries of "mappings" as either an array or an object, so a list of three gives 3;
  // a missing key or another type leaves 0.
  std::size_t mappings = 0;
  if (object) {
    if (auto found = object->find("mappings"); found != object->end()) {
      if (const auto* array = found->second.arrayPtr()) mappings = array->size();
      if (const auto* dict = found->second.dictPtr()) mappings = dict->size();
    }
  }
  QVXLog(Info, configuration, "mappings has %lu elenements", static_cast<unsigned long>(mappings));
  // Reached only with text that parsed. The cache receives the text without line breaks, not the
  // parsed object.
  QVXCore::getLineNumberMappingCache()->cacheLineMappingObjc(mapping);
}

}  // namespace qvx
