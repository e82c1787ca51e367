#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/core/Configuration/session_replay_flags_provider.h"

namespace qvx::replay {

class ApiConnectionProtocol;
class ConfigurationController;
class ConnectionFactoryProtocol;
class ProxyConfigurationChanges;
class ReplayEventTriggerGate;
class Scheduler;

// The composition root of the replay framework. Every shared replay service is made by one factory
// of this class the first time something resolves it through the replay SingletonScopeContainer,
// under the name of the type asked for (the interface's name where callers know it by one); the
// per-request makers build a new object on every call and store it nowhere. The agent's services
// (logger, clock, properties, the replay-state fan-out) are reached through
// qvx::Assembly::shared() afresh on each use.
//
// There is one Assembly per process (shared()); its fields are made with it and never replaced.
class Assembly {
 public:
  static Assembly& shared();

  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  // ---- Logging and the trigger gate ----

  // The shared trigger gate (key "ReplayEventTriggerGate") and its factory: the flavour read from
  // the shared SessionReplayFlagsProvider on every evaluation, listener calls queued on the main
  // queue, time stamps from the agent clock, the constant flavour tables.
  std::shared_ptr<ReplayEventTriggerGate> replayEventTriggerGate();
  std::shared_ptr<ReplayEventTriggerGate> makeReplayEventTriggerGate();

  // The shared upload scheduler (key "Scheduler") and its factory, with schedulerTime() seconds
  // between periodic syncs.
  std::shared_ptr<Scheduler> scheduler();
  std::shared_ptr<Scheduler> makeScheduler();

  // Seconds between two periodic syncs; fixed for the life of the process.
  double schedulerTime() const { return schedulerTime_; }

  // ---- Server connection and configuration ----

  // The one upload connection, made with the Assembly.
  const std::shared_ptr<ApiConnectionProtocol>& apiConnection() const { return apiConnection_; }
  // Key "ConnectionFactoryProtocol": a ConnectionFactory, empty until the start configures it.
  std::shared_ptr<ConnectionFactoryProtocol> connectionFactory();
  // The shared ConfigurationController, made over apiConnection(). Every call also adds it to the
  // shared ProxyConfigurationChanges fan-out (once: adding it again changes nothing), so every
  // user of the controller goes through here.
  std::shared_ptr<ConfigurationController> configurationController();
  // The replay fan-out of configuration notifications, made empty.
  std::shared_ptr<ProxyConfigurationChanges> proxyConfigurationChanges();
  // Stored as a value: every call gets its own copy of the same empty value.
  SessionReplayFlagsProvider sessionReplayFlagsProvider();

  // ---- Notifications, sampling and the session ----
  // The one holder of the current session (a CurrentSessionDataSourceImpl, registered under its
  // interface, "CurrentSessionDataSource").
  std::shared_ptr<class CurrentSessionDataSource> currentSessionDataSource();
  // The source of the window to capture: an ImageDataSource without window override, made with
  // the Assembly.
  std::shared_ptr<class ImageDataSourceProtocol> imageDataSource() const {
    return imageDataSource_;
  }

 private:
  Assembly();

  // ---- Logging and the trigger gate ----
  const double schedulerTime_ = 30.0;

  // ---- Server connection and configuration ----
  static std::shared_ptr<ApiConnectionProtocol> makeApiConnection();
  std::shared_ptr<ConnectionFactoryProtocol> makeConnectionFactory();
  std::shared_ptr<ConfigurationController> makeConfigurationController();
  std::shared_ptr<ProxyConfigurationChanges> makeProxyConfigurationChanges();
  SessionReplayFlagsProvider makeSessionReplayFlagsProvider();
  const std::shared_ptr<ApiConnectionProtocol> apiConnection_ = makeApiConnection();

  // ---- Notifications, sampling and the session ----
  static std::shared_ptr<ImageDataSourceProtocol> makeImageDataSource();
  const std::shared_ptr<ImageDataSourceProtocol> imageDataSource_ = makeImageDataSource();
};

}  // namespace qvx::replay
