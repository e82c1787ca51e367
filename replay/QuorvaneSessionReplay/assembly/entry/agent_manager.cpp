/*
 * Turns the class operations of the entry class into work on the replay services, which are
 * reached through the shared Assembly. A start passes through the overloads into one fixed
 * sequence of steps, where a step that fails logs, reports to the error callback and returns
 * before the later steps run. A notification is checked by name, parsed and handed to the
 * observer, whose reply goes back to the caller. The other operations forward to the custom logic,
 * the event tracker, the scheduler or the configuration controller. The class definition at the
 * end publishes the same functions by selector and turns thrown replay errors into out-parameters.
 */
#include "replay/QuorvaneSessionReplay/assembly/entry/agent_manager.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/threads/thread.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/sr_controls.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notification_parser.h"
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notifications_observer.h"
#include "replay/QuorvaneSessionReplay/control/notifications/notification_parser_errors.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler_flow_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/double_text.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/tracking_event_type.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/transmission_mode.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace agent_manager_detail {

using platform::Value;
using platform::ValueDict;

// The agent's configuration properties, asked afresh on every read.
class AgentPropertiesStartConfiguration final : public StartConfiguration {
 public:
  bool hasMandatoryProperties() override { return properties()->hasMandatoryProperties(); }
  std::string beaconUrl() override { return properties()->beaconUrl(); }
  std::string applicationId() override { return properties()->applicationId(); }

 private:
  static const std::shared_ptr<qvx::ReplayAgentPort>& properties() {
    return Assembly::shared().agentPort();
  }
};

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes must match first: this form of std::equal reads as many bytes from b as a holds, so
  // a shorter b would be read past its end.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The controls named in QVXExcludedSRControls: each entry is compared without regard to letter
// case with the raw names, in case order; an entry that names no control is ignored.
std::set<SRControls> excludedControls(const std::vector<std::string>& names) {
  // A set, so a control that is named twice, perhaps in different letter case, counts once. An
  // empty list of names excludes nothing.
  std::set<SRControls> excluded;
  for (const std::string& name : names) {
    for (const SRControls control : kAllSRControls) {
      if (equalIgnoringCase(name, std::string(rawValue(control)))) {
        excluded.insert(control);
        // Ends only the inner loop: one entry excludes at most one control, and the search goes on
        // with the next entry.
        break;
      }
    }
  }
  return excluded;
}

// How a failed configuration of the connection is named in the log: the case's name.
std::string connectionFailureName(const ReplayError& error) {
  // The codes are compared only after the enum name, because a code has a meaning only within its
  // own error enum. An error of another enum, or a code without a case here, falls through to the
  // general description.
  if (error.enumName() == ConnectionFactoryError::kName) {
    switch (error.code()) {
      case ConnectionFactoryError::cannotCreateBeaconURL: return "cannotCreateBeaconURL";
      case ConnectionFactoryError::unexistingBeaconURL: return "unexistingBeaconURL";
      case ConnectionFactoryError::unexistingApplicationId: return "unexistingApplicationId";
      default: break;
    }
  }
  return error.description();
}

// A file system failure as the object runtime carries it.
platform::NSError fileSystemError(const platform::FileError& error) {
  // The code of the file error is passed on unchanged, and its description becomes the localized
  // text, so the error callback receives the same wording that the log line of the start shows.
  return platform::NSError("NSPOSIXErrorDomain", error.code,
                           {{platform::NSLocalizedDescriptionKey, Value(error.description())}});
}

void report(const AgentManager::ErrorBlock& onError, const platform::NSError& error) {
  // Callbacks are optional, and calling an empty std::function would throw std::bad_function_call,
  // so the failing steps of a start report through this check.
  if (onError) onError(error);
}

const ValueDict& emptyReply() {
  // Made once on first use and never deleted, so the reference stays valid even while other
  // statics are destroyed at exit. Callers return it by value and so hand out a copy, which leaves
  // the shared dictionary empty.
  static const ValueDict* const reply = new ValueDict();
  return *reply;
}

// Stores the error in the out-parameter when one is given; answers false for the caller.
bool fail(std::optional<platform::NSError>* out, const ReplayError& error) {
  // The constant false lets a catch block store the error and answer the runtime in a single
  // return statement.
  if (out != nullptr) *out = error.toNSError();
  return false;
}

}  // namespace agent_manager_detail

using agent_manager_detail::emptyReply;

// ---- start ----

void AgentManager::startOnSuccess(SuccessBlock onSuccess, ErrorBlock onError) {
  startOnSuccess(std::move(onSuccess), std::move(onError),
                 std::make_shared<agent_manager_detail::AgentPropertiesStartConfiguration>());
}

void AgentManager::startOnSuccess(SuccessBlock onSuccess, ErrorBlock onError,
                                  const std::shared_ptr<StartConfiguration>& manager) {
  // A null configuration counts as missing properties and ends the start with an error. It does
  // not fall back to the agent's own properties; only the overload without this argument uses
  // those.
  if (!manager || !manager->hasMandatoryProperties()) {
    SRLogger::log(LogCategory::configuration,
                  "One or more mandatory properties for agent startup are missing. Aborting "
                  "agent start.",
                  LogLevel::severe);
    // onError has not been moved from yet at this point; it is given away only in the call below,
    // on the path that goes on.
    agent_manager_detail::report(
        onError,
        SessionNotificationParserError::error(SessionNotificationParserError::invalidSessionData)
            .toNSError());
    return;
  }
  // The two values are read only after the check above has passed. They are temporaries that live
  // until the call returns, which is enough because the start runs synchronously.
  startWithBeaconUrl(manager->beaconUrl(), manager->applicationId(), std::move(onSuccess),
                     std::move(onError));
}

void AgentManager::startWithBeaconUrl(const std::string& beaconUrl,
                                      const std::string& applicationId, SuccessBlock onSuccess,
                                      ErrorBlock onError) {
  Assembly& assembly = Assembly::shared();
  // Read once per start, so the instrumentation and the observers further down work from the same
  // set even if the agent's setting changes meanwhile.
  const std::set<SRControls> excluded = agent_manager_detail::excludedControls(
      assembly.agentPort()->excludedSRControls());

  platform::FileError folderError;
  // The directory is ensured before this function asks for the store, whose path the log line
  // below gives as this folder. A failure returns here, with no purge queued, no hooks installed
  // and no observer made by this call.
  if (!createSessionReplayBaseDirectoryIfNeeded(&folderError)) {
    SRLogger::log(LogCategory::sessionReplay,
                  "Session Replay directory could not be created: " + folderError.description() +
                      ".",
                  LogLevel::severe);
    agent_manager_detail::report(onError, agent_manager_detail::fileSystemError(folderError));
    return;
  }
  const auto baseFolder = getSessionReplayBaseDirectoryURL();
  SRLogger::log(LogCategory::replayPersistence,
                "DataBase file path >>> " + (baseFolder ? baseFolder->path() : std::string()),
                LogLevel::all);

  // Without a loaded store no record could be kept, so the start ends before it queues the purge
  // or instruments the app. The log line is forced and carries the thread.
  if (assembly.coreDataClient()->loadedStoreCount() == 0) {
    SRLogger::log(LogCategory::sessionReplay,
                  "MRA will NOT start. Core Data stack is not properly initialized",
                  LogLevel::severe, /*force=*/true, /*withThread=*/true);
    agent_manager_detail::report(
        onError, CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack).toNSError());
    return;
  }

  // Screenshot files that no stored record names (written just before a kill, or left by a store
  // that was made anew) go first, on the worker, before anything is captured.
  assembly.worker()->addOperation(assembly.localStorageOperationFactory()->makeOperation(
      LocalStorageOperationType::purgeScreenshots(
          [](double purged) {
            // Neither callback reports to the start. The purge runs as a queued operation, and its
            // outcome is only logged, so a failed purge does not keep the replay from starting.
            SRLogger::log(LogCategory::replayPersistence,
                          "Unreferenced screenshots purged (" + doubleText(purged) + "KB deleted)",
                          LogLevel::all);
          },
          [](const std::vector<ReplayError>& errors) {
            SRLogger::log(
                LogCategory::replayPersistence,
                "Failed to purge unreferenced screenshots: " + errorListDescription(errors),
                LogLevel::severe);
          })));

  assembly.swizzleInstrumentor()->instrument(excluded);

  try {
    // configure signals failure by throwing. Only a ReplayError is turned into a log line and a
    // callback here; an exception of another type would leave the function with neither callback
    // called.
    assembly.connectionFactory()->configure(beaconUrl, kInitialServerId, applicationId,
                                            kAgentVersion);
  } catch (const ReplayError& error) {
    SRLogger::log(LogCategory::sessionReplay,
                  "AgentManager cannot be initialized: " +
                      agent_manager_detail::connectionFailureName(error) + ".",
                  LogLevel::severe);
    // An earlier start may have left the timer running. It is stopped here because the connection
    // that the timed uploads need could not be configured.
    assembly.scheduler()->stopTimer();
    agent_manager_detail::report(onError, error.toNSError());
    return;
  }

  assembly.makeEmergencyStopHandler();

  // Each of these begins to listen when it is made; a later start finds them made.
  assembly.maNotificationsObserver();
  assembly.applicationLifecycleObserver();
  assembly.gestureObserver();
  assembly.datePickerObserver();
  assembly.onViewChangeObserver();
  assembly.onListViewChangeObserver();
  // Leaving out the call is what excludes the control: the observer would begin to listen as soon
  // as the accessor made it. The keyboard and lifecycle checks below work the same way.
  if (!excluded.contains(SRControls::textField)) assembly.inputObserver();
  if (!excluded.contains(SRControls::keyboard)) assembly.keyboardObserver();
  assembly.displayViewLogic();
  assembly.alertViewLogic();
  assembly.startSessionLogic();
  if (!excluded.contains(SRControls::lifecycle)) assembly.lifecycleLogic();

  // The timer starts only once the connection is configured and the observers exist. Success is
  // reported last, so the callback can count on all the steps above having run.
  assembly.scheduler()->restartTimer();
  if (onSuccess) onSuccess();
}

// ---- notifications ----

platform::ValueDict AgentManager::handleZazozaVozivNotification(const std::string& type,
                                                                const platform::ValueDict& data) {
  // Asking for the observer first makes it if no start has done so yet, even when the notification
  // is then refused because of its name.
  const auto observer = Assembly::shared().maNotificationsObserver();
  const auto kind = notificationType(type);
  // An unknown name is refused before the payload is looked at, so the parser only sees
  // notifications of a known kind.
  if (!kind) {
    SRLogger::log(LogCategory::notifications,
                  "Received unknown notification from MA with name: " + type, LogLevel::warning);
    return emptyReply();
  }
  // The parser expects a single dictionary, so name and payload are wrapped again. A type "T" with
  // payload {"a": 1} becomes {"notification": "T", "data": {"a": 1}}.
  const platform::ValueDict notification{{"notification", platform::Value(type)},
                                         {"data", platform::Value(data)}};
  // Declared outside the try block so that handle can run after it. The catch therefore covers
  // parsing only, and an exception from the observer is not reported as an unreadable payload.
  MANotificationData parsed;
  try {
    parsed = MANotificationParser().parse(&notification);
  } catch (const std::exception&) {
    SRLogger::log(LogCategory::notifications, "Unable to parse MA with name: " + type,
                  LogLevel::warning);
    return emptyReply();
  }
  return observer->handle(parsed, *kind);
}

// ---- app operations ----

void AgentManager::uploadData() {
  Assembly& assembly = Assembly::shared();
  const auto scheduler = assembly.scheduler();
  // The reset takes effect on the caller's thread before the cycle is queued, so screenshot sizes
  // that are added from here on count from 0 again, without waiting for the worker.
  scheduler->setAccumulatedScreenshotSize(0);
  assembly.worker()->addOperation(scheduler->schedulerFlowOperationFactory()->makeOperation(
      SchedulerFlowOperationType::createSchedulerFlow));
}

void AgentManager::setUIChangeCaptureEnabled(bool enabled) {
  // The flag is captured by value because the block may run after this function has returned.
  const auto apply = [enabled] {
    Assembly::shared().crossPlatformLifecycleLogic()->setEnabled(enabled);
  };
  // On the main thread the switch has taken effect when the call returns. From another thread the
  // call returns at once, and the change follows when the main queue reaches the block.
  if (platform::Thread::isMainThread()) {
    apply();
  } else {
    platform::DispatchQueue::main()->async(apply);
  }
}

namespace agent_manager_detail {

// Hands the event to the custom logic; answers the logic's error, if any.
std::optional<ReplayError> trackWithCustomLogic(const std::string& name,
                                                const std::shared_ptr<platform::UIView>& view,
                                                const std::optional<platform::CGRect>& frame,
                                                bool takeScreenshot) {
  // The view callers pass no frame and the frame callers pass a null view, so the logic can tell
  // the two kinds of capture apart by which argument is filled. A null view without a frame is
  // passed on as it is, and judging it is left to the logic.
  return Assembly::shared().customLogic()->trackCustomEvent(name, view, frame, takeScreenshot);
}

}  // namespace agent_manager_detail

void AgentManager::trackCustomEventWithView(const std::string& name,
                                            const std::shared_ptr<platform::UIView>& view,
                                            bool takeScreenshot) {
  (void)agent_manager_detail::trackWithCustomLogic(name, view, std::nullopt, takeScreenshot);
}

void AgentManager::trackCustomEventWithFrame(const std::string& name,
                                             const platform::CGRect& frame) {
  (void)agent_manager_detail::trackWithCustomLogic(name, nullptr, frame, true);
}

void AgentManager::trackCustomEvent(const std::string& name,
                                    const std::shared_ptr<platform::UIView>& view) {
  // The logic returns its error as a value; it is thrown here so that C++ callers get an
  // exception, while the error selectors below catch it and turn it back into a value.
  if (auto error = agent_manager_detail::trackWithCustomLogic(name, view, std::nullopt, true)) {
    throw *error;
  }
}

void AgentManager::trackCustomEvent(const std::string& name, const platform::CGRect& frame) {
  // A frame event always asks for a screenshot. Only trackCustomEventWithView lets its caller
  // choose.
  if (auto error = agent_manager_detail::trackWithCustomLogic(name, nullptr, frame, true)) {
    throw *error;
  }
}

void AgentManager::takeScreenshot() {
  const auto window = platform::UIApplication::sharedApplication()->keyWindow();
  // The window serves only as a check that there is something to capture; it is not handed to the
  // tracker below.
  if (!window) {
    SRLogger::log(LogCategory::screenshot, "No window available to take the screenshot!",
                  LogLevel::severe);
    return;
  }
  const auto trackersFactory = Assembly::shared().trackersFactory();
  const auto eventTracker = trackersFactory->eventTracker();
  const auto sessions = trackersFactory->currentSessionDataSource();
  // A call from another thread is refused with a forced log line. It is not moved to the main
  // queue, unlike in setUIChangeCaptureEnabled, so the caller has to switch threads itself.
  if (!platform::Thread::isMainThread()) {
    SRLogger::log(LogCategory::tracking, "Track custom event has been executed out of mainThread",
                  LogLevel::severe, /*force=*/true, /*withThread=*/true);
    return;
  }
  // Both a missing data source and a missing session end the call quietly, without a log line,
  // because an event can only be recorded against a session.
  const auto session = sessions ? sessions->currentSession() : nullptr;
  if (!session) return;
  SRLogger::log(LogCategory::tracking,
                std::string("Tracking custom event named \"") + kCustomScreenshotEventName + "\"",
                LogLevel::all);
  auto event = std::make_shared<CustomEvent>(kCustomScreenshotEventName);
  // Goes straight to the event tracker and not through the custom logic, so there is no error to
  // hand back: a caller learns of a refused screenshot at most from the log.
  eventTracker->trackFullscreen(event, session, nullptr, nullptr);
}

// ---- masking configuration and transmission mode ----

void AgentManager::setMaskingConfiguration(std::shared_ptr<MaskingConfiguration> configuration) {
  // Whether the configuration is still open is not asked beforehand: the controller tests and
  // replaces in one call, and false means that nothing was replaced. Without the lock afterwards,
  // a later call may replace it again.
  if (!Assembly::shared().configurationController()->replaceOpenMaskingConfiguration(
          std::move(configuration), /*lockAfterwards=*/false)) {
    SRLogger::log(LogCategory::configuration, "Masking configuration already locked",
                  LogLevel::severe);
    throw MaskingConfigurationError::error(MaskingConfigurationError::maskingConfigurationLocked);
  }
}

void AgentManager::setLockedMaskingConfiguration(
    std::shared_ptr<MaskingConfiguration> configuration) {
  // Passing the lock request along with the replacement leaves no gap in which another caller
  // could put in a different configuration before the lock.
  if (!Assembly::shared().configurationController()->replaceOpenMaskingConfiguration(
          std::move(configuration), /*lockAfterwards=*/true)) {
    SRLogger::log(LogCategory::configuration, "Masking configuration already locked",
                  LogLevel::severe);
    throw MaskingConfigurationError::error(MaskingConfigurationError::maskingConfigurationLocked);
  }
}

void AgentManager::lockMaskingConfiguration() {
  Assembly::shared().configurationController()->lockMaskingConfiguration();
}

std::shared_ptr<MaskingConfiguration> AgentManager::getMaskingConfiguration() {
  return Assembly::shared().configurationController()->currentMaskingConfiguration();
}

void AgentManager::setTransmissionMode(std::int16_t rawValue) {
  // The raw value is compared with each case and not simply cast, because a cast would accept any
  // number. With a raw value of 2 neither comparison matches, mode stays empty, and the call ends
  // with the warning before the tracking configuration is touched.
  std::optional<TransmissionMode> mode;
  if (rawValue == static_cast<std::int16_t>(TransmissionMode::anyNetwork)) {
    mode = TransmissionMode::anyNetwork;
  } else if (rawValue == static_cast<std::int16_t>(TransmissionMode::wifiOnly)) {
    mode = TransmissionMode::wifiOnly;
  }
  if (!mode) {
    SRLogger::log(LogCategory::configuration,
                  "Unknown transmission mode " + std::to_string(rawValue) +
                      " ignored; the transmission mode stays unchanged.",
                  LogLevel::warning);
    return;
  }
  Assembly::shared().configurationController()->trackingConfiguration()->setTransmissionMode(
      *mode);
}

// ---- the runtime class ----

QVX_DEFINE_CLASS(AgentManager, AgentManager::kRuntimeName, platform::NSObject) {
  using platform::Class;
  using OptionalError = std::optional<platform::NSError>;
  // The selectors are strings that callers look up at run time, so renaming one breaks them
  // without a compile error. The colons in a selector match the number of lambda parameters after
  // the class.
  builder
      .classMethod("startOnSuccess:onError:",
                   [](Class*, SuccessBlock onSuccess, ErrorBlock onError) {
                     startOnSuccess(std::move(onSuccess), std::move(onError));
                   })
      .classMethod("startOnSuccess:onError:manager:",
                   [](Class*, SuccessBlock onSuccess, ErrorBlock onError,
                      std::shared_ptr<StartConfiguration> manager) {
                     startOnSuccess(std::move(onSuccess), std::move(onError), manager);
                   })
      .classMethod("startWithBeaconUrl:applicationId:onSuccess:onError:",
                   [](Class*, std::string beaconUrl, std::string applicationId,
                      SuccessBlock onSuccess, ErrorBlock onError) {
                     startWithBeaconUrl(beaconUrl, applicationId, std::move(onSuccess),
                                        std::move(onError));
                   })
      .classMethod("handleZazozaVozivNotificationWithType:data:",
                   [](Class*, std::string type, platform::ValueDict data) {
                     return handleZazozaVozivNotification(type, data);
                   })
      .classMethod("uploadData", [](Class*) { uploadData(); })
      .classMethod("setUIChangeCaptureEnabled:",
                   [](Class*, bool enabled) { setUIChangeCaptureEnabled(enabled); })
      .classMethod("trackCustomEventWithName:withView:takeScreenshot:",
                   [](Class*, std::string name, std::shared_ptr<platform::UIView> view,
                      bool takeScreenshot) { trackCustomEventWithView(name, view, takeScreenshot); })
      .classMethod("trackCustomEventWithName:withFrame:",
                   [](Class*, std::string name, platform::CGRect frame) {
                     trackCustomEventWithFrame(name, frame);
                   })
      .classMethod("trackCustomEventWithName:view:error:",
                   [](Class*, std::string name, std::shared_ptr<platform::UIView> view,
                      OptionalError* error) {
                     // A ReplayError must end here, since the caller of a selector reads failure
                     // from the false result and the out-parameter. Other exception types are not
                     // caught. On success the out-parameter is left untouched.
                     try {
                       trackCustomEvent(name, view);
                       return true;
                     } catch (const ReplayError& failure) {
                       // fail returns bool, like the branch above; the return type of the lambda
                       // is deduced, so both returns must agree.
                       return agent_manager_detail::fail(error, failure);
                     }
                   })
      .classMethod("trackCustomEventWithName:frame:error:",
                   [](Class*, std::string name, platform::CGRect frame, OptionalError* error) {
                     try {
                       trackCustomEvent(name, frame);
                       return true;
                     } catch (const ReplayError& failure) {
                       return agent_manager_detail::fail(error, failure);
                     }
                   })
      .classMethod("takeScreenshot", [](Class*) { takeScreenshot(); })
      .classMethod("setMaskingConfiguration:error:",
                   [](Class*, std::shared_ptr<MaskingConfiguration> configuration,
                      OptionalError* error) {
                     // The failure to expect here is the locked configuration, which
                     // setMaskingConfiguration has already logged; the caller gets false and the
                     // error.
                     try {
                       setMaskingConfiguration(std::move(configuration));
                       return true;
                     } catch (const ReplayError& failure) {
                       return agent_manager_detail::fail(error, failure);
                     }
                   })
      .classMethod("setLockedMaskingConfiguration:error:",
                   [](Class*, std::shared_ptr<MaskingConfiguration> configuration,
                      OptionalError* error) {
                     // After one call that succeeds, the configuration is locked, so a second call
                     // through this selector or the one above answers false.
                     try {
                       setLockedMaskingConfiguration(std::move(configuration));
                       return true;
                     } catch (const ReplayError& failure) {
                       return agent_manager_detail::fail(error, failure);
                     }
                   })
      .classMethod("lockMaskingConfiguration", [](Class*) { lockMaskingConfiguration(); })
      .classMethod("getMaskingConfiguration", [](Class*) { return getMaskingConfiguration(); })
      .classMethod("setTransmissionMode:",
                   [](Class*, std::int16_t rawValue) { setTransmissionMode(rawValue); });
}

}  // namespace qvx::replay
