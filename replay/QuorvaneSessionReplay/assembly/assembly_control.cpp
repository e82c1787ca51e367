/*
 * Connects the replay to the agent and to the server. The agent's notifications arrive at
 * MANotificationsObserver, which is built with a separate listener for each concern: session
 * changes go to SessionHandler, configuration changes to a fan-out, server id changes to
 * ServerIdObserver. SessionHandler in turn gets the fan-out of session starts, through which the
 * capture logics hear of a new session. The connection factory and the current session source are
 * single shared instances, so upload, storage and capture refer to the same ones.
 */
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"

#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "platform/foundation/system/notification_center.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_start_session_events.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/control/configuration/server_id_observer.h"
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notifications_observer.h"
#include "replay/QuorvaneSessionReplay/control/notifications/session_replay_state_notifier.h"
#include "replay/QuorvaneSessionReplay/control/notifications/session_state_calculator.h"
#include "replay/QuorvaneSessionReplay/control/session/session_handler.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/crash_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/rage_tap_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

// The registrations of the link to the agent: the server connection, the configuration, the
// agent's notifications and the session they follow.
//
//   ApiConnectionProtocol          the connection the configuration controller keeps (given)
//   ConnectionFactoryProtocol      ConnectionFactory: one upload request per beacon
//   ConfigurationController        the tracking and masking configuration; listens to changes
//   ProxyConfigurationChanges      fan-out of the agent's configuration changes
//   SessionReplayFlagsProvider     the agent's settings the replay reads (a value)
//   CurrentSessionDataSource       the session being recorded
//   MANotificationsObserver        the agent's notifications: configuration, session, crash,
//                                  server id, rage taps; answers the replay state
//   ServerIdObserver               the server id: a new one restarts the upload timer
//   SessionStateCalculator         whether a session records (one random draw)
//   SessionHandler                 follows the agent's sessions into the store
//   ProxyStartSessionEvents        fan-out of session starts

namespace qvx::replay {

// Goes straight to ApiConnection::make() and bypasses the container, so a caller that needs one
// lasting connection has to keep the result.
std::shared_ptr<ApiConnectionProtocol> Assembly::makeApiConnection() {
  return ApiConnection::make();
}

// Shared by SessionHandler and ServerIdObserver. Both therefore act on one factory, and a change
// the observer makes to it also holds for the requests of the session handler.
std::shared_ptr<ConnectionFactoryProtocol> Assembly::connectionFactory() {
  return SingletonScopeContainer::getOrRegister<ConnectionFactoryProtocol>(
      [this] { return makeConnectionFactory(); });
}

std::shared_ptr<ConnectionFactoryProtocol> Assembly::makeConnectionFactory() {
  return std::make_shared<ConnectionFactory>();
}

std::shared_ptr<ConfigurationController> Assembly::configurationController() {
  auto controller = SingletonScopeContainer::getOrRegister<ConfigurationController>(
      [this] { return makeConfigurationController(); });
  // The subscription is made here and not in the maker, so a controller taken straight from
  // makeConfigurationController() hears no configuration changes.
  proxyConfigurationChanges()->addListener(controller);
  return controller;
}

// Passes the assembly's own apiConnection_ and doesn't create a connection. The member is copied,
// so the assembly and the controller hold it jointly.
std::shared_ptr<ConfigurationController> Assembly::makeConfigurationController() {
  return std::make_shared<ConfigurationController>(apiConnection_);
}

// One fan-out serves both ends: MANotificationsObserver is given it as its configuration listener,
// while ConfigurationController and StartSessionLogic subscribe to it. With separate instances the
// agent's changes would not reach those two.
std::shared_ptr<ProxyConfigurationChanges> Assembly::proxyConfigurationChanges() {
  return SingletonScopeContainer::getOrRegister<ProxyConfigurationChanges>(
      [this] { return makeProxyConfigurationChanges(); });
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::makeProxyConfigurationChanges() {
  return std::make_shared<ProxyConfigurationChanges>();
}

// Returned by value, unlike the shared pointers around it, so a caller such as the trigger gate
// can keep a copy without caring how long the container's own lives.
SessionReplayFlagsProvider Assembly::sessionReplayFlagsProvider() {
  return SingletonScopeContainer::getOrRegister<SessionReplayFlagsProvider>(
      [this] { return makeSessionReplayFlagsProvider(); });
}

SessionReplayFlagsProvider Assembly::makeSessionReplayFlagsProvider() {
  return SessionReplayFlagsProvider();
}

// The one record of the current session. SessionHandler and the capture logics receive this same
// object, so a capture is tied to the session that the handler is following. The explicit lambda
// return type turns the implementation pointer into the interface type used for registration.
std::shared_ptr<CurrentSessionDataSource> Assembly::currentSessionDataSource() {
  return SingletonScopeContainer::getOrRegister<CurrentSessionDataSource>(
      []() -> std::shared_ptr<CurrentSessionDataSource> {
        return std::make_shared<CurrentSessionDataSourceImpl>();
      });
}

std::shared_ptr<SessionHandler> Assembly::sessionHandler() {
  return SingletonScopeContainer::getOrRegister<SessionHandler>(
      [this] { return makeSessionHandler(); });
}

// Collects the worker, the stores and the connection factory into locals before constructing the
// handler, which fixes the order in which these dependencies are created; as direct arguments
// their order would be left to the compiler.
std::shared_ptr<SessionHandler> Assembly::makeSessionHandler() {
  std::shared_ptr<Workable> workable = worker();
  auto currentSession = currentSessionDataSource();
  // A copy of the member, so the std::move below empties only this local and imageDataSource_
  // stays usable.
  auto images = imageDataSource_;
  auto sessions = sessionOperationFactory();
  // The handler sees the fan-out only as a StartSessionEventListener. It reports a session start
  // to one listener, and the fan-out passes it on to its subscribers, such as StartSessionLogic,
  // without the handler knowing them.
  std::shared_ptr<StartSessionEventListener> startSession = proxyStartSessionEvents();
  auto logManager = makeLogManager();
  auto connections = connectionFactory();
  return std::make_shared<SessionHandler>(
      std::move(workable), std::move(currentSession), std::move(images), std::move(sessions),
      std::move(startSession), std::move(logManager), std::move(connections));
}

// Returns the shared SessionHandler under its listener interface, so the notification observer
// drives the same handler that sessionHandler() gives out. A second handler would follow the
// agent's sessions separately.
std::shared_ptr<SessionChangesListener> Assembly::makeSessionChangesListener() {
  return sessionHandler();
}

std::shared_ptr<ProxyStartSessionEvents> Assembly::proxyStartSessionEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyStartSessionEvents>(
      [this] { return makeProxyStartSessionEvents(); });
}

std::shared_ptr<ProxyStartSessionEvents> Assembly::makeProxyStartSessionEvents() {
  return std::make_shared<ProxyStartSessionEvents>();
}

// The notification observer.

std::shared_ptr<MANotificationsObserver> Assembly::maNotificationsObserver() {
  return SingletonScopeContainer::getOrRegister<MANotificationsObserver>(
      [this] { return makeMANotificationsObserver(); });
}

// Creating this observer brings up much of the replay: the session handler with its storage parts,
// the server id observer with the upload scheduler, and the state calculator. The wide interface
// types of some locals match the roles in which the observer uses them. The metrics accumulator is
// the one the trackers factory also receives, so screenshot figures gathered during capture are
// available here.
std::shared_ptr<MANotificationsObserver> Assembly::makeMANotificationsObserver() {
  auto sessionChanges = makeSessionChangesListener();
  auto configurationChanges = proxyConfigurationChanges();
  auto crashes = makeCrashListener();
  std::shared_ptr<ServerIdChangeListener> serverIdChanges = serverIdObserver();
  auto rageTaps = makeRageTapListener();
  std::shared_ptr<SessionStateCalculatorProtocol> calculator = sessionStateCalculator();
  // Made for this observer alone, with no accessor of its own. It is built on the agent's state
  // change object, which gives the replay's state a way back to the agent.
  auto notifier = std::make_shared<SessionReplayStateNotifierBridge>(
      agentPort()->replayStateChanges());
  auto metrics = srScreenshotMetricsAccumulator();
  return std::make_shared<MANotificationsObserver>(
      std::move(sessionChanges), std::move(configurationChanges), std::move(crashes),
      std::move(serverIdChanges), std::move(rageTaps), std::move(calculator), std::move(notifier),
      std::move(metrics));
}

std::shared_ptr<ServerIdObserver> Assembly::serverIdObserver() {
  return SingletonScopeContainer::getOrRegister<ServerIdObserver>(
      [this] { return makeServerIdObserver(); });
}

// Takes the shared scheduler and the shared connection factory, so a server id change acts on the
// upload timer and request factory already in use and not on private copies.
std::shared_ptr<ServerIdObserver> Assembly::makeServerIdObserver() {
  auto uploadScheduler = scheduler();
  auto connection = connectionFactory();
  return std::make_shared<ServerIdObserver>(std::move(uploadScheduler), std::move(connection));
}

// Sharing the calculator matters because its random draw decides whether a session records. A
// second instance could draw differently and give another answer for the same session.
std::shared_ptr<SessionStateCalculator> Assembly::sessionStateCalculator() {
  return SingletonScopeContainer::getOrRegister<SessionStateCalculator>(
      [this] { return makeSessionStateCalculator(); });
}

std::shared_ptr<SessionStateCalculator> Assembly::makeSessionStateCalculator() {
  return std::make_shared<SessionStateCalculator>();
}

}  // namespace qvx::replay
