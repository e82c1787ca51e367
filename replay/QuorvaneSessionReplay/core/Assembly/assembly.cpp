#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"

#include "agent/ios-core/Assembly/assembly.h"
#include "platform/dispatch/dispatch_queue.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/core/Assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/core/Connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/core/Connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/core/Trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/scheduler.h"

namespace qvx::replay {

Assembly& Assembly::shared() {
  // Never destroyed: services made by its factories outlive static destruction.
  static Assembly* const assembly = new Assembly();
  return *assembly;
}

Assembly::Assembly() = default;

// ---- Logging and the trigger gate ----

std::shared_ptr<ReplayEventTriggerGate> Assembly::replayEventTriggerGate() {
  return SingletonScopeContainer::getOrRegister<ReplayEventTriggerGate>(
      [this] { return makeReplayEventTriggerGate(); });
}

std::shared_ptr<ReplayEventTriggerGate> Assembly::makeReplayEventTriggerGate() {
  const SessionReplayFlagsProvider flags = sessionReplayFlagsProvider();
  return std::make_shared<ReplayEventTriggerGate>(
      [flags] { return flags.filteredFlavor(); },
      [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); },
      [] {
        return qvx::Assembly::shared().retainedTimeline()->agentTime().timeIntervalSince1970();
      },
      std::make_shared<const ReplayEventTriggerPolicyProvider>());
}

std::shared_ptr<Scheduler> Assembly::scheduler() {
  return SingletonScopeContainer::getOrRegister<Scheduler>([this] { return makeScheduler(); });
}

std::shared_ptr<Scheduler> Assembly::makeScheduler() {
  return std::make_shared<Scheduler>(schedulerTime_);
}

// ---- Server connection and configuration ----

std::shared_ptr<ApiConnectionProtocol> Assembly::makeApiConnection() {
  return ApiConnection::make();
}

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
  proxyConfigurationChanges()->addListener(controller);
  return controller;
}

std::shared_ptr<ConfigurationController> Assembly::makeConfigurationController() {
  return std::make_shared<ConfigurationController>(apiConnection_);
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::proxyConfigurationChanges() {
  return SingletonScopeContainer::getOrRegister<ProxyConfigurationChanges>(
      [this] { return makeProxyConfigurationChanges(); });
}

std::shared_ptr<ProxyConfigurationChanges> Assembly::makeProxyConfigurationChanges() {
  return std::make_shared<ProxyConfigurationChanges>();
}

SessionReplayFlagsProvider Assembly::sessionReplayFlagsProvider() {
  return SingletonScopeContainer::getOrRegister<SessionReplayFlagsProvider>(
      [this] { return makeSessionReplayFlagsProvider(); });
}

SessionReplayFlagsProvider Assembly::makeSessionReplayFlagsProvider() {
  return SessionReplayFlagsProvider();
}

// ---- Notifications, sampling and the session ----

std::shared_ptr<CurrentSessionDataSource> Assembly::currentSessionDataSource() {
  return SingletonScopeContainer::getOrRegister<CurrentSessionDataSource>(
      []() -> std::shared_ptr<CurrentSessionDataSource> {
        return std::make_shared<CurrentSessionDataSourceImpl>();
      });
}

std::shared_ptr<ImageDataSourceProtocol> Assembly::makeImageDataSource() {
  return std::make_shared<ImageDataSource>();
}

}  // namespace qvx::replay
