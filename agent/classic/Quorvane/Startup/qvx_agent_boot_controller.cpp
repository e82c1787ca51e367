/*
 * Starts and stops the agent by walking fixed tables of small functions, one table each for boot,
 * post-flight and shutdown. bootAgent runs the boot steps under one lock until a step answers a
 * status. The last step runs the post-flight table, either at once or later on a background queue,
 * and that installs instrumentation and handles a crash of the previous run. Steps pass data
 * through a run struct, the QVXGlobals singleton and a boot state that goes from 0 to 1 (starting)
 * to 2 (started). The order of each table matters, because later steps read what earlier ones have
 * set. The web-request callbacks and the crash processing that post-flight sets going are here
 * too.
 */
#include "agent/classic/Quorvane/Startup/qvx_agent_boot_controller.h"

#include <map>
#include <numeric>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/timing_info.h"
#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_lifecycle.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_capture_state_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_cert_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_configuration_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_pin_info.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument_impl.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_timing.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_classic_web_request_hooks.h"
#include "agent/classic/Quorvane/WebRequests/qvx_installers.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/ios-core/Communication/URLSession/public_key_pinning.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "agent/ios-core/quorvane_core_agent.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/security/sec_certificate.h"

namespace qvx {

// Stays 0 until copyDebugSwitches stores the property value. It is atomic, so it can be read on
// other threads without a lock.
std::atomic<int32_t> debug_disable_beacon_response_sanitize{0};

namespace {

std::string displayName() {
  return kQVXAgentDisplayName;
}

void reportSelfMonitoring(const std::string& name, const std::string& payload) {
  // The manager is looked up for each event, and with none set the event is dropped.
  if (auto monitor = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    monitor->monitoringEventWithName(name, payload);
  }
}

// The process-wide boot state and lock.
struct BootShared {
  // Guards the two pointers below and is held only long enough to copy or replace them. It is not
  // recursive, so a function that holds it must not call getState() or resetDispatchTokens().
  std::mutex mutex;
  std::shared_ptr<QVXAgentBootState> state;
  // Held for the whole of a boot. It is recursive because finish handlers run inside the boot, and
  // one that calls bootAgent again on the same thread would otherwise deadlock.
  std::shared_ptr<std::recursive_mutex> syncToken = std::make_shared<std::recursive_mutex>();
};

BootShared& bootShared() {
  // Allocated once and never freed, so that no static destructor can destroy the mutexes while a
  // thread still uses them at process exit.
  static BootShared& shared = *new BootShared;
  return shared;
}

// ---- the boot as a list of steps ---------------------------------------------------------------

struct BootRun {
  // May be null until checkConfiguration has passed. Steps placed before it must not dereference
  // it, while the steps after it do so without a check.
  std::shared_ptr<QVXAgentBootConfig> config;
  bool startAsync = false;
};

// A step answers a status to end the boot with it, or nothing to go on.
using BootStep = std::optional<int32_t> (*)(BootRun&);

void finish(const BootRun& run, int32_t status) {
  // Tolerates a missing config and an empty handler, so a step can report its status without
  // testing either first.
  if (run.config && run.config->finishHandler) run.config->finishHandler(status);
}

std::optional<int32_t> logStart(BootRun&) {
  QVXDiagLog(true, QVXDiagLogLevelInfo, static_cast<int64_t>(LogCategory::agentSession), __FILE__,
             __LINE__, "### %@ %@ built on %@ ###", displayName(), Quorvane::agentVersionString(),
             Quorvane::agentBuildDate().description());
  return std::nullopt;
}

std::optional<int32_t> setLogDumpPath(BootRun&) {
  const std::string path = agentProperties()->logDumpPath();
  // An empty property leaves the logger's path as it is.
  if (!path.empty()) QVXCore::getLegacyLogger()->setDebugDumpLogPath(path);
  return std::nullopt;
}

std::optional<int32_t> copyDebugSwitches(BootRun&) {
  auto p = agentProperties();
  // The property values are clamped to the int32 range of the atomics, so a too large value ends
  // at the limit instead of wrapping round.
  debug_session_switch_timeout.store(QVXClampToInt32(p->sessionSwitchTimeout()));
  debug_session_store_version.store(QVXClampToInt32(p->sessionStoreVersion()));
  debug_disable_beacon_response_sanitize.store(QVXClampToInt32(p->disableBeaconSanitizing()));
  return std::nullopt;
}

std::optional<int32_t> registerSelfMonitoringProvider(BootRun&) {
  QVXCore::getLegacySelfMonitoringManager()->setLegacySelfMonitoringProviderObjc(
      [](std::string_view name, std::string_view payload) {
        // Asked again on each event, so a manager that is set or replaced after the boot is used
        // too. Only the answer 2 counts as success; a missing manager or another code gives false.
        auto monitor = QVXGlobals::sharedInstance()->selfMonitoringManager();
        return monitor &&
               monitor->monitoringEventWithName(std::string(name), std::string(payload)) == 2;
      });
  return std::nullopt;
}

std::optional<int32_t> registerPrivacyCallbacks(BootRun&) {
  auto privacy = QVXCore::dataPrivacyManager();
  // Both registrations hand over a function and not the present value, so a privacy choice that
  // changes while the agent runs is seen at the next call.
  privacy->setCrashReportingOptInCallback(
      [] { return QVXPrivacyManager::sharedInstance()->crashReportingOptedIn(); });
  privacy->setDataCollectionLevelCallback(
      [] { return static_cast<int64_t>(QVXPrivacyManager::sharedInstance()->dataCollectionLevel()); });
  return std::nullopt;
}

// The pins, and their one check for the core module's event requests and the replay uploads,
// are in place before the core module starts: its first configuration request goes out as soon
// as it has started, and no road sends to the server before the pins are known.
std::optional<int32_t> setDomainPins(BootRun&) {
  // Without configured pins an empty list is stored, which also replaces pins left from an earlier
  // boot.
  QVXGlobals::sharedInstance()->setDomainPins(QVXPinInfo::domainPins().value_or(
      std::vector<std::shared_ptr<QVXPinInfo>>{}));
  PublicKeyPinning::install([](const platform::NSURLAuthenticationChallenge& challenge) {
    return QVXCertManager::instance().publicKeyPinVerdict(challenge);
  });
  return std::nullopt;
}

std::optional<int32_t> startCore(BootRun&) {
  QuorvaneCoreAgent::start();
  return std::nullopt;
}

// The classic device facts read the core module's providers.
std::optional<int32_t> connectDeviceFacts(BootRun&) {
  // The two lambdas below keep their own copy of this pointer and ask it on each call, so a change
  // of network shows without setting the sources again.
  auto network = QVXCore::getNetworkProtocolManager();
  QVXDeviceInfo::setSources({QVXCore::getBasicDataProvider(), QVXCore::getDynamicDataProvider(),
                             [network] { return network->interfaceType(); },
                             [network] { return network->networkProtocol(); }});
  return std::nullopt;
}

std::optional<int32_t> checkMandatoryProperties(BootRun&) {
  // This exit comes before markStarting, so the boot state is still untouched and does not block a
  // later bootAgent call.
  if (agentProperties()->hasMandatoryProperties()) return std::nullopt;
  QVXLog(Severe, configuration,
         "One or more mandatory properties for agent startup are missing. Aborting agent start.");
  return -5;
}

std::optional<int32_t> checkConfiguration(BootRun& run) {
  // From here on run.config is not null. There is no handler to tell in this case, so the caller
  // learns the -5 from the return value alone.
  if (run.config) return std::nullopt;
  QVXLog(Warning, configuration, "%@ can't start without configuration", displayName());
  return -5;
}

std::optional<int32_t> readStartAsync(BootRun& run) {
  // Read once and kept in the run, so that the choice of queue and the argument given to
  // postflight agree.
  run.startAsync = agentProperties()->shouldStartAsync();
  return std::nullopt;
}

std::optional<int32_t> refuseWhileRunningOrShuttingDown(BootRun& run) {
  auto globals = QVXGlobals::sharedInstance();
  auto controller = std::dynamic_pointer_cast<QVXAgentControllerImpl>(globals->agentController());
  // The controller holds its shutdown state until both threads have ended; running is already
  // clear by then, and the database thread still resets the SQL layer when it ends.
  const bool shuttingDown =
      globals->shutdownInProgress() || (controller && controller->shutdownState());
  // Tested before running, because running can already be false while the controller still winds
  // down. In the other order such a call would pass as a fresh start.
  if (shuttingDown) {
    QVXLog(Warning, agentSession,
           "%@ is currently shutting down - try startup again after shutdown is complete",
           displayName());
    finish(run, 1);
    return 1;
  }
  if (!globals->running()) return std::nullopt;
  QVXLog(Warning, agentSession, "%@ is already running", displayName());
  // A second start is no error: the caller and its handler get the status of the agent that is
  // already up.
  const int32_t status = Quorvane::status();
  finish(run, status);
  return status;
}

std::optional<int32_t> refuseWhileStarting(BootRun& run) {
  // State 0 means that no boot is under way. A nested call on the booting thread passes the
  // recursive lock, and between markStarting and markRunning it finds running still false, so this
  // test is what stops it.
  if (QVXAgentBootController::getState()->bootState() == 0) return std::nullopt;
  QVXLog(Warning, agentSession, "%@ is already starting", displayName());
  finish(run, 1);
  return 1;
}

std::optional<int32_t> loadCustomCertificate(BootRun& run) {
  // The certificate is optional, and no problem with it ends the boot. A missing, unreadable or
  // invalid file is logged, and the boot goes on without certificate data.
  if (!run.config->customCertPath) return std::nullopt;
  const std::string& path = *run.config->customCertPath;
  // When the agent accepts any certificate the file is not read at all.
  if (agentProperties()->shouldAllowAnyCert()) {
    QVXLog(Info, agentSession, "allowAnyCert is enabled - all SSL certificates are acceptable");
    return std::nullopt;
  }
  auto data = platform::FileManager::defaultManager()->contentsAtPath(path);
  if (!data) {
    QVXLog(Severe, agentSession, "Could not load SSL certificate file at path: %@", path);
    return std::nullopt;
  }
  auto certificate = platform::SecCertificate::createWithData(*data);
  // A null certificate and one with an empty subject summary are treated alike, as invalid.
  const std::optional<std::string> summary =
      certificate ? std::optional<std::string>(certificate->subjectSummary()) : std::nullopt;
  if (!summary || summary->empty()) {
    QVXLog(Severe, agentSession, "SSL certificate is invalid at path: %@", path);
    return std::nullopt;
  }
  QVXLog(Info, agentSession, "Loaded SSL certificate file at path: %@ - Certificate info: %@", path,
         *summary);
  // The raw file content is stored, not the parsed certificate, which served only to check the
  // content and to log its summary.
  QVXGlobals::sharedInstance()->setCertificateData(*data);
  return std::nullopt;
}

std::optional<int32_t> markStarting(BootRun&) {
  // createAgentController passes this time on as the application's start time, so it has to be set
  // before that step.
  QVXGlobals::sharedInstance()->setAppStartedTs(agentTime());
  // From here until the state is reset, refuseWhileStarting turns further boots away. A later step
  // that gives up must set the state back to 0, as checkSqlLayer does.
  QVXAgentBootController::getState()->setBootState(1);
  return std::nullopt;
}

// The capture-state and configuration requests of the transport are in place before the first
// session asks the server.
std::optional<int32_t> installConfigurationRequests(BootRun&) {
  // Requests that were installed earlier stay in place and are not replaced.
  if (!QVXCaptureStateRequests::installed()) QVXConfigurationRequests::install();
  return std::nullopt;
}

std::optional<int32_t> createAgentController(BootRun&) {
  auto p = agentProperties();
  QVXApplicationSettings application;
  application.appId = p->applicationId();
  application.name = p->configuredApplicationName();
  application.startTs = QVXGlobals::sharedInstance()->appStartedTs();
  // Needs the start time from markStarting and the requests from installConfigurationRequests, so
  // both steps stand before this one.
  QVXAgentControllerImpl::getSingletonAndCreateNewSession(application, p->beaconUrl(),
                                                          p->shouldAllowAnyCert(),
                                                          Quorvane::agentVersionString());
  return std::nullopt;
}

std::optional<int32_t> checkSqlLayer(BootRun& run) {
  if (QVXGlobals::sharedInstance()->sqlAbstractionLayer()) return std::nullopt;
  // Nothing of the boot runs yet that a retry would meet: the boot may be tried again.
  QVXAgentBootController::getState()->setBootState(0);
  finish(run, -1);
  return -1;
}

std::optional<int32_t> markRunning(BootRun&) {
  auto globals = QVXGlobals::sharedInstance();
  // Set only once the SQL layer is known to exist, so a failed boot is never seen as running.
  // runPostflight reads the capturing status to choose its answer for an asynchronous start.
  globals->setRunning(true);
  globals->setCapturingStatus(true);
  return std::nullopt;
}

}  // namespace

void QVXAgentBootController::launchReplayAgent(const std::shared_ptr<QVXAgentBootConfig>&) {
  auto p = agentProperties();
  auto channel = QVXReplayAgentChannel::sharedInstance();
  // Three conditions can refuse the launch: no opt-in, the cross-platform gate and an incompatible
  // replay version. Each returns before the crash events state machine is told of a launch. The
  // first two log only when the replay module is present, so apps without it get no warning about
  // it.
  if (!p->isUserOptIn()) {
    if (channel->isReplayAgentPresent()) {
      QVXLog(Warning, configuration,
             "SessionReplay module will NOT be started, because privacy opt in is disabled");
    }
    return;
  }
  const bool gated = QVXAgentBootController::shouldGateReplayForCrossPlatformWithFlavor(
      p->filteredFlavor(), QVXCore::getConfigManager()->gen3Enabled(),
      p->startupWithStelkEnabled());
  if (gated) {
    if (channel->isReplayAgentPresent()) {
      QVXLog(Warning, configuration,
             "SessionReplay module will NOT be started, because cross-platform Session Replay "
             "requires 3rd gen enabled.");
    }
    return;
  }
  // The version check applies only when the module is present. Without it the code still goes on
  // to launchAgent and the state machine below.
  if (channel->isReplayAgentPresent()) {
    const std::vector<std::string> version =
        p->getReplayAgentVersion(platform::Bundle::allFrameworks());
    if (!QVXAgentBootController::isAgentVersionsCompatibleWithReplay(version)) {
      std::string joined;
      for (const auto& part : version) joined += (joined.empty() ? "" : ".") + part;
      const std::string text = platform::format(
          "SessionReplay module will NOT be started, because agent version (%@) is incompatible "
          "with replay agent version (%@).",
          Quorvane::agentVersionString(), joined);
      QVXLog(Warning, configuration, "%@", text);
      reportSelfMonitoring("SelfMonitoringReplayVersionCheckFail", text);
      return;
    }
  }
  const auto timing = qvx_startTiming<QVXAgentBootController>(
      "launchReplayAgentAndUpdateCrashEventsStateMachine");
  channel->launchAgent();
  auto machine = QVXReplayAgentCrashEventsStateMachine::sharedStateMachine();
  // Set before the next call, which posts only if the state machine is ready, so that the finished
  // launch request can count towards that.
  machine->setReplayAgentLaunchRequestDidFinish(true);
  machine->postCrashEventsNotificationIfReady();
  qvx_endTiming<QVXAgentBootController>(timing);
}

namespace {

std::optional<int32_t> prepareReplayLaunch(BootRun& run) {
  auto config = run.config;
  // Without auto start the replay agent is launched here, inside the boot. With auto start the
  // launch waits in a block that the controller keeps for the end of application launching; if
  // there is no controller, nothing is scheduled.
  if (!agentProperties()->isAutoStart()) {
    QVXAgentBootController::launchReplayAgent(config);
    return std::nullopt;
  }
  auto controller = std::dynamic_pointer_cast<QVXAgentControllerImpl>(
      QVXGlobals::sharedInstance()->agentController());
  if (controller) {
    controller->setMainApplicationDidFinishLaunchingBlock(
        [config](const platform::Notification&) { QVXAgentBootController::launchReplayAgent(config); });
  }
  return std::nullopt;
}

std::optional<int32_t> runPostflight(BootRun& run) {
  // The block may run after bootAgent has returned and its BootRun is gone, so it captures copies
  // of the config pointer and the flag and no reference to the run.
  auto config = run.config;
  const bool startAsync = run.startAsync;
  auto block = [config, startAsync] {
    const int32_t status = QVXAgentBootController::postflight(config, startAsync);
    // In both modes the handler gets the real post-flight status, once the work is done. On the
    // asynchronous road that is later than bootAgent's own answer and on a background thread.
    if (config->finishHandler) config->finishHandler(status);
    return status;
  };
  // On the synchronous road the post-flight steps and the handler run while bootAgent still holds
  // its lock.
  if (!startAsync) return block();
  platform::DispatchQueue::global(platform::DispatchQoS::background)
      ->asyncAfter(0.001, [block] { block(); });
  // The post-flight has only been scheduled, so this answer rests on the capturing status that
  // markRunning set: 2 when capturing, else 1. The boot state may still be 1 when the caller sees
  // the 2.
  return QVXGlobals::sharedInstance()->capturingStatus() ? 2 : 1;
}

struct NamedBootStep {
  const char* name;
  BootStep run;
};

// Run from top to bottom until a step answers. The steps above "running or shutting down" are
// repeated when bootAgent is called while the agent is up, since the refusals come after them. The
// last step has to answer a status, as bootAgent has no other normal way to end.
const NamedBootStep kBootSteps[] = {
    {"log the start", logStart},
    {"log dump path", setLogDumpPath},
    {"debug switches", copyDebugSwitches},
    {"self-monitoring provider", registerSelfMonitoringProvider},
    {"privacy callbacks", registerPrivacyCallbacks},
    {"domain pins", setDomainPins},
    {"start the core module", startCore},
    {"device facts", connectDeviceFacts},
    {"mandatory properties", checkMandatoryProperties},
    {"configuration", checkConfiguration},
    {"start asynchronously", readStartAsync},
    {"running or shutting down", refuseWhileRunningOrShuttingDown},
    {"already starting", refuseWhileStarting},
    {"custom certificate", loadCustomCertificate},
    {"starting", markStarting},
    {"configuration requests", installConfigurationRequests},
    {"agent controller", createAgentController},
    {"classic database", checkSqlLayer},
    {"running", markRunning},
    {"replay launch", prepareReplayLaunch},
    {"post-flight", runPostflight},
};

// ---- post-flight -------------------------------------------------------------------------------

struct PostflightRun {
  // Chooses between the two ways of web request instrumentation; when true, installInstrumentation
  // leaves out request tagging and the URLSession hooks.
  bool webRequestsV2 = false;
};

void writeRuntimeProperties(PostflightRun&) {
  QVXRuntimeProperties::sharedInstance()->writeToLog();
}

void installInstrumentation(PostflightRun& run) {
  // The screen and crash measurements are reachable from here on (fakes installed first stay).
  QVXAutoInstrumentation::installIfAbsent();
  QVXLifecycleTracker::installIfAbsent();
  auto p = agentProperties();
  // The two trackers above are installed before this test, so they exist even when every kind of
  // instrumentation is switched off.
  if (!p->shouldInstrumentAnything()) return;
  QVXClassicWebRequestHooks::installIfAbsent();
  auto hooks = QVXWebRequestHooks::shared();
  if (p->shouldInstrumentWebRequestTiming()) {
    // With V2 on, only the core callbacks, the connection timing and the cookie storage are
    // installed out of this block. With it off, request tagging and URLSession instrumentation
    // join them, and the asynchronous variant if its property is also set.
    if (hooks && !run.webRequestsV2) hooks->installURLRequestTagging();
    // Needs neither the hooks object nor a particular mode, so the callbacks are registered
    // whenever web request timing is on.
    QVXAgentBootController::addCoreWebRequestCallbacks();
    if (hooks) {
      hooks->installURLConnectionTiming();
      hooks->installNSHTTPCookieStorage();
      if (!run.webRequestsV2) {
        hooks->installURLSessionInstrumentation();
        if (p->shouldInstrumentAsyncWebRequests()) {
          hooks->installLocalSessionConnectionInstrumentation();
        }
      }
    }
  }
  auto instrument = QVXAutoInstrument::shared();
  if (instrument && p->shouldInstrumentLifecycleMonitoring()) {
    instrument->installLifecycleWithExcludeList(p->excludedLifecycleClasses());
  }
  if (instrument && p->shouldInstrumentGpsLocation()) instrument->installLocation();
  // Does not depend on the instrument object, so user actions are captured even when that object
  // is missing.
  if (p->shouldInstrumentAutoUserAction()) {
    QVXInternalActionManager::installExcludingControls(p->excludedControls(),
                                                       p->excludedControlClasses());
  }
}

void processCrash(PostflightRun&) {
  QVXCrashReporting::process();
}

void markStarted(PostflightRun&) {
  // Being the last post-flight step, this makes state 2 mean that instrumentation and crash
  // processing are over, in the asynchronous mode too.
  QVXAgentBootController::getState()->setBootState(2);
}

struct NamedPostflightStep {
  const char* name;
  void (*run)(PostflightRun&);
};

// Instrumentation comes before the crash step, because process() creates its crash event through
// the shared lifecycle object and leaves the event out when there is none.
const NamedPostflightStep kPostflightSteps[] = {
    {"runtime properties", writeRuntimeProperties},
    {"instrumentation", installInstrumentation},
    {"crash of the previous run", processCrash},
    {"started", markStarted},
};

// ---- shutdown ----------------------------------------------------------------------------------

void resetLifecycle() {
  if (auto lifecycle = QVXLifecycle::shared()) lifecycle->reset();
}
void markShuttingDown() {
  // Set before the controller begins its shutdown, so that a boot tried from then on is refused by
  // refuseWhileRunningOrShuttingDown.
  QVXGlobals::sharedInstance()->setShutdownInProgress(true);
  QVXLog(Info, agentSession, "shutting down %@", displayName());
}
void beginControllerShutdown() {
  // Only begins the shutdown. The controller's threads may still be ending when the later steps
  // run, which is why the boot also looks at its shutdownState().
  if (auto controller = QVXGlobals::sharedInstance()->agentController()) controller->beginShutdown();
}
void resetBootState() {
  QVXAgentBootController::getState()->reset();
}
void shutdownCore() {
  QuorvaneCoreAgent::shutdown();
}
void clearSwapperCache() {
  QVXSwapper::clearCacheOnShutdown();
}

struct NamedShutdownStep {
  const char* name;
  void (*run)();
};

// All steps run, as none can end the list early. The boot state is reset after the controller has
// been told to stop, and the core module goes down after both.
const NamedShutdownStep kShutdownSteps[] = {
    {"lifecycle tracking", resetLifecycle},
    {"shutting down", markShuttingDown},
    {"agent controller", beginControllerShutdown},
    {"boot state", resetBootState},
    {"core module", shutdownCore},
    {"method exchanges", clearSwapperCache},
};

// A template because the three tables hold different step types that share only the name member.
template <class Steps>
std::vector<std::string> namesOf(const Steps& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) names.emplace_back(step.name);
  return names;
}

// The default finish handler: logs the outcome and posts the start-up notification.
QVXAgentBootConfig::FinishHandler defaultFinishHandler(std::weak_ptr<QVXAgentBootConfig> weak) {
  // The config owns this handler, so capturing a shared pointer would form a cycle and neither
  // would ever be freed. The weak one may have expired when the handler runs; the duration is then
  // logged as 0 and the notification carries no object.
  return [weak](int32_t status) {
    auto config = weak.lock();
    // Only 2 counts as a successful start. Any other status is logged as an error, including the 1
    // given when a boot is already under way.
    if (status == 2) {
      auto timings = QVXCore::getLegacyLogger()->getTimingInfos();
      std::string description = "(";
      double total = 0;
      for (const auto& timing : timings) {
        // Null entries are skipped both in the list and in the total.
        if (!timing) continue;
        description += "\n    " + timing->debugDescription();
        total += timing->duration();
      }
      description += "\n)";
      QVXLog(Info, agentSession, "%@", description);
      QVXLog(Info, agentSession, "timing totals: %f", total);
      const double duration = config ? agentTime().timeIntervalSinceDate(config->startTime) : 0;
      QVXLog(Info, agentSession, "%@ startup duration: %lf", displayName(), duration);
    } else {
      QVXLog(Severe, agentSession, "%@ auto-startup was not successful, error code = %d",
             displayName(), status);
    }
    // Posted for success and failure alike, so an observer has to read "status" to tell them
    // apart.
    platform::ValueDict info;
    info["status"] = platform::Value(static_cast<int64_t>(status));
    platform::NotificationCenter::defaultCenter().postNotificationName(
        kQVXAgentStartupCompletedNotification, config, platform::Value(info));
  };
}

// ---- the web-request session table -------------------------------------------------------------

struct WebRequestSessionTable {
  // Held by the header provider and the event callback around each access to entries, as the two
  // may be called on different threads.
  std::mutex lock;
  // Maps the tag header sent with a request to the session that was active at that moment and the
  // time of tagging.
  std::map<std::string, QVXTimestampedSession> entries;
};

std::optional<int64_t> integerOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  try {
    // Accepts the text only if the number takes up all of it: "34" gives 34, while for "34a" stoll
    // stops after 2 of 3 characters and the result is empty. Text without a number and values
    // beyond 64 bits make stoll throw, which also gives an empty result.
    const long long value = std::stoll(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<std::string> splitAtUnderscore(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find('_', start);
    // Empty parts are kept, so positions stay fixed: "a__b" gives "a", "" and "b", and an empty
    // text gives one empty part. The resume callback relies on this when it picks parts by index.
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

// ---- public operations -------------------------------------------------------------------------

std::shared_ptr<QVXAgentBootConfig> QVXAgentBootConfig::make() {
  std::shared_ptr<QVXAgentBootConfig> config(new QVXAgentBootConfig());
  config->startTime = agentTime();
  // Set only after a shared pointer owns the config, because the handler takes a weak reference to
  // it. startTime above is the base of the startup duration that the handler logs.
  config->finishHandler = defaultFinishHandler(config);
  return config;
}

void QVXAgentBootController::load() {
  // Called before the lock below is taken, since it locks the same non-recursive mutex itself.
  resetDispatchTokens();
  auto& shared = bootShared();
  std::lock_guard lock(shared.mutex);
  // A boot that is under way holds its own copy of the old token and so finishes undisturbed, but
  // it does not keep out a boot that starts with the new one.
  shared.syncToken = std::make_shared<std::recursive_mutex>();
}

std::shared_ptr<QVXAgentBootState> QVXAgentBootController::getState() {
  auto& shared = bootShared();
  std::lock_guard lock(shared.mutex);
  // Created on first use and again after resetDispatchTokens(). A pointer kept across such a reset
  // refers to the old state, so the steps call getState() afresh each time.
  if (!shared.state) shared.state = std::make_shared<QVXAgentBootState>();
  return shared.state;
}

void QVXAgentBootController::resetDispatchTokens() {
  auto& shared = bootShared();
  std::lock_guard lock(shared.mutex);
  shared.state.reset();
}

int32_t QVXAgentBootController::bootAgent(const std::shared_ptr<QVXAgentBootConfig>& config) {
  std::shared_ptr<std::recursive_mutex> token;
  {
    auto& shared = bootShared();
    std::lock_guard lock(shared.mutex);
    // Copied so that the mutex lives on even if load() replaces it meanwhile. The shared mutex is
    // released again before the steps run, as they call getState(), which locks it.
    token = shared.syncToken;
  }
  // A second thread waits here until the first boot returns and then usually meets one of the
  // refusing steps.
  std::lock_guard boot(*token);
  BootRun run{config, false};
  for (const NamedBootStep& step : kBootSteps) {
    if (std::optional<int32_t> status = step.run(run)) return *status;
  }
  return 2;  // not reached: the post-flight step always answers
}

int32_t QVXAgentBootController::postflight(const std::shared_ptr<QVXAgentBootConfig>& config,
                                           bool runAsync) {
  // Reads the mode from the properties and passes it on; the other overload lets a caller choose
  // the mode itself.
  return postflight(config, runAsync, agentProperties()->isWebRequestsInstrumentationV2Enabled());
}

int32_t QVXAgentBootController::postflight(const std::shared_ptr<QVXAgentBootConfig>&, bool,
                                           bool isWebRequestsInstrumentationV2Enabled) {
  PostflightRun run{isWebRequestsInstrumentationV2Enabled};
  // The steps answer nothing and cannot stop the list, so the result is 2 whatever they found.
  for (const NamedPostflightStep& step : kPostflightSteps) step.run(run);
  return 2;
}

int32_t QVXAgentBootController::shutdown() {
  for (const NamedShutdownStep& step : kShutdownSteps) step.run();
  // Taken right after the steps, when the controller may still be winding down.
  return Quorvane::status();
}

bool QVXAgentBootController::isAgentVersionsCompatibleWithReplay(
    const std::vector<std::string>& replayVersion) {
  // Fewer than four parts are refused outright, which also makes the access to index 1 valid. Then
  // only the second part counts: {"8", "349", "0", "1"} passes, {"8", "348", "0", "1"} and {"8",
  // "349", "0"} do not.
  if (replayVersion.size() < 4) return false;
  const std::optional<int64_t> minor = integerOf(replayVersion[1]);
  return minor && *minor == 349;
}

bool QVXAgentBootController::shouldGateReplayForCrossPlatformWithFlavor(
    const std::string& flavor, bool gen3Enabled, bool startupWithStelkEnabled) {
  // Only these two flavors can be gated, and either switch lifts the gate: "rn" with both false
  // gives true, "rn" with gen3Enabled true gives false, and another flavor gives false in each
  // case.
  return (flavor == "rn" || flavor == "fl") && !gen3Enabled && !startupWithStelkEnabled;
}

std::vector<std::string> QVXAgentBootController::bootStepNames() {
  return namesOf(kBootSteps);
}
std::vector<std::string> QVXAgentBootController::postflightStepNames() {
  return namesOf(kPostflightSteps);
}
std::vector<std::string> QVXAgentBootController::shutdownStepNames() {
  return namesOf(kShutdownSteps);
}

void QVXAgentBootController::addCoreWebRequestCallbacks() {
  // Shared by the first two callbacks, which both capture the pointer, so the table lives as long
  // as either of them is registered. The provider fills it when a request is tagged and the event
  // callback empties it when the request's event arrives.
  auto table = std::make_shared<WebRequestSessionTable>();
  auto instrumentor = QVXCore::getWebRequestInstrumentor();

  instrumentor->set2ndGenHeaderProvider([table]() -> std::optional<std::string> {
    auto tagging = QVXAutoTagging::shared();
    const std::string tag = tagging ? tagging->getTagHeader() : std::string();
    const platform::Date now = agentTime();
    auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
    if (session) {
      std::lock_guard lock(table->lock);
      // Remembers the session at tag time, so that an event arriving after a session change is
      // still counted to the session that sent the request. A repeated tag overwrites its entry,
      // and the latest session and time hold.
      table->entries[tag] = QVXTimestampedSession{session, now};
    } else {
      const std::string text =
          platform::format("No active session at web request tag time, header: %@", tag);
      QVXLog(Severe, webRequest, "%@", text);
      reportSelfMonitoring("SelfMonitoringWebRequestNoSessionAtTagTime", text);
    }
    QVXLog(Info, webRequest, "Forwarding x-quorvane header value to the Core agent: %@", tag);
    // The tag is returned even without an active session. The later event then finds no entry, and
    // its measurement is built with a null session.
    return tag;
  });

  instrumentor->set2ndGenEventCallback([table](const WebRequestEvent& event,
                                               const std::string& header) {
    if (!QVXAgentBehaviour::sharedInstance()->shouldTagWebRequests()) {
      QVXLog(Info, webRequest, "Not forwarding 3rd gen web request event due to privacy level");
      return;
    }
    const platform::Date now = agentTime();
    std::shared_ptr<QVXSessionInfo> session;
    // Ages are only collected under the lock; the logging and self-monitoring follow after it is
    // released, so that neither runs while the table is locked.
    std::vector<double> evictedAges;
    {
      std::lock_guard lock(table->lock);
      // The entry is used up by the first event with its header. This comes before the sweep
      // below, so a slow request still gets its session and is not reported as evicted.
      if (auto found = table->entries.find(header); found != table->entries.end()) {
        session = found->second.session;
        table->entries.erase(found);
      }
      // Each forwarded event also clears entries whose own event never came, which keeps the table
      // from growing without end. An entry exactly at the limit stays, and erase returns the next
      // iterator, so only the other branch advances.
      for (auto it = table->entries.begin(); it != table->entries.end();) {
        const double age = now.timeIntervalSinceDate(it->second.timestamp);
        if (age > ClassicRoadLimits::webRequestSessionSeconds) {
          evictedAges.push_back(age);
          it = table->entries.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const double age : evictedAges) {
      const std::string text =
          platform::format("Web request session cache entry evicted after %.0fs (TTL=%.0fs)", age,
                           ClassicRoadLimits::webRequestSessionSeconds);
      QVXLog(Warning, webRequest, "%@", text);
      reportSelfMonitoring("SelfMonitoringWebRequestSessionCacheEntryEvicted", text);
    }
    // The log names only the request's domain: no path, query, user or password.
    QVXLog(Info, webRequest, "Forwarding 3rd gen web request event from the Core agent %@",
           QVXURLConnectionTiming::buildDomainName(event.urlFull, 0, false));
    // Filled by the call below through the two pointers. The end time is passed to the action
    // manager only if both are set, that is, if the request belongs to a parent action.
    std::optional<uint32_t> requestId;
    std::optional<int64_t> parentTagId;
    auto measurement = QVXMeasurement::webRequestEventWith3rdGenEvent(event, header, session,
                                                                      &requestId, &parentTagId);
    // Without a measurement there is nothing to store, and the parent action is not told of an end
    // time either.
    if (!measurement) return;
    if (auto db = QVXGlobals::sharedInstance()->dbManager()) db->enqueueInsertMeasurement(measurement);
    if (requestId && parentTagId) {
      QVXInternalActionManager::setWebRequestEndTime(platform::Date(event.endTime), *requestId,
                                                     *parentTagId);
    }
  });

  instrumentor->set2ndGenResumeCallback([](const std::string& header) {
    auto action = QVXInternalActionManager::checkCurrentAutoUserActionExists();
    if (!action) {
      QVXLog(Info, webRequest, "No current action to handle, web request will be reported standalone");
      return;
    }
    const std::vector<std::string> parts = splitAtUnderscore(header);
    // The header needs at least nine parts, with the parent action's id at index 6 and the request
    // id at index 8. For "a_b_c_d_e_f_12_g_34" that gives parent 12 and request 34. A shorter
    // header or a part that is no whole number leaves the value empty and is refused below.
    const std::optional<int64_t> requestId = parts.size() >= 9 ? integerOf(parts[8]) : std::nullopt;
    const std::optional<int64_t> parentTagId =
        parts.size() >= 9 ? integerOf(parts[6]) : std::nullopt;
    if (!requestId || !parentTagId) {
      QVXLog(Severe, autoAction, "Cannot parse an invalid header %@", header);
      return;
    }
    // The current action may have changed since the header was made. Linking the request
    // regardless would attach it to the wrong action.
    if (action->tagId() != *parentTagId) {
      QVXLog(Warning, autoAction,
             "The parent action %d is not open anymore, the request %d won't be linked to it",
             static_cast<int>(*parentTagId), static_cast<int>(*requestId));
      return;
    }
    // Counts the request against the action's limit and so has to succeed before the id is added.
    // It stands after the parent check, so a request of another action uses up none of the limit.
    if (!action->incrementTreeSizeIfAllowed()) {
      QVXLog(Warning, action,
             "Discarding an a web request with header %@, parent action tree size has exceeded "
             "the limit.",
             header);
      return;
    }
    action->addWebRequestId(static_cast<uint32_t>(*requestId));
    QVXLog(All, autoAction, "Added request %u to current auto user action %d",
           static_cast<unsigned>(*requestId), action->tagId());
  });
}

void QVXCrashReporting::process() {
  auto p = agentProperties();
  // Each of the three checks returns before the pending report is read, so a report is neither
  // sent nor purged while reporting is off, not opted in or handled elsewhere.
  if (!p->isCrashReportingEnabled()) {
    QVXLog(Info, crash, "Crash reporting not enabled -> skipping crash report.");
    return;
  }
  if (!QVXPrivacyManager::sharedInstance()->crashReportingOptedIn()) {
    QVXLog(Info, crash, "No crash reporting opt in -> skipping crash report.");
    return;
  }
  if (QVXGlobals::sharedInstance()->externalCrashReportHandled()) {
    QVXLog(Info, crash, "Crash already handled externally -> skipping crash report.");
    return;
  }
  auto crashReporting = QVXCore::getCrashReporting();
  const std::optional<CrashReport> report = crashReporting->getPendingReport();
  if (!report) {
    QVXLog(Info, crash, "No crash to report found.");
    return;
  }
  if (auto controller = std::dynamic_pointer_cast<QVXAgentControllerImpl>(
          QVXGlobals::sharedInstance()->agentController())) {
    // Set as soon as a report is found, even if no lifecycle object exists to create the crash
    // event.
    controller->setAppCrashedLastTime(true);
  }
  QVXLog(Info, crash, "Creating crash event with full report");
  if (auto lifecycle = QVXLifecycle::shared()) {
    QVXLifecycle::CrashEvent crash;
    // The report writes an empty text for a value it does not have.
    const auto given = [](const std::string& text) {
      return text.empty() ? std::nullopt : std::optional<std::string>(text);
    };
    crash.exceptionName = given(report->exceptionName);
    crash.exceptionReason = given(report->exceptionReason);
    crash.signalName = given(report->signalName);
    crash.signalNumber = static_cast<int32_t>(report->signalNumber);
    // The time comes from the report, as the crash happened in the previous run and not at the
    // moment of this boot.
    crash.crashTimestamp = report->timestamp;
    crash.formattedReport =
        QVXCore::getLineNumberMappingCache()->attachingLineMappingIfAvailableObjc(
            report->reportText);
    // This boot has already created a new session in createAgentController, while the crash
    // belongs to the one before it.
    crash.usePreviousSession = true;
    lifecycle->createCrashEvent(crash);
  }
  if (CommunicationManager::canScheduleEventsNow()) {
    QVXLog(Info, crash, "Forwarding crash reporting to core.");
    QVXCore::getPendingCrashReportProcessor()->processPendingReport();
  } else {
    // When core cannot take events now, the report is dropped. Left pending, it could be found
    // again on the next start and give a second crash event.
    crashReporting->purgePendingReport();
  }
}

}  // namespace qvx
