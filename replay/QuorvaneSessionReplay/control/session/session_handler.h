#pragma once

#include <functional>
#include <memory>
#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_listeners.h"

namespace qvx::replay {

class ConnectionFactoryProtocol;
class CurrentSessionDataSource;
class ImageDataSourceProtocol;
class LogManager;
class Session;
class SessionOperationFactory;
class StartSessionEventListener;
class Workable;

// Keeps the current replay session in step with the agent's sessions: starts one for a new visit,
// follows the agent's session split, records the state the sampling decided and drops the session
// the agent discards. Each change is saved on the worker's recording queue. Runs on the main
// thread.
class SessionHandler final : public SessionChangesListener {
 public:
  SessionHandler(std::shared_ptr<Workable> workable,
                 std::shared_ptr<CurrentSessionDataSource> currentSessionDS,
                 std::shared_ptr<ImageDataSourceProtocol> imageDataSorce,
                 std::shared_ptr<SessionOperationFactory> sessionOpFactory,
                 std::shared_ptr<StartSessionEventListener> startSessionEventListener,
                 std::shared_ptr<LogManager> logManager,
                 std::shared_ptr<ConnectionFactoryProtocol> connectionFactory);

  void newSession(const SessionNotificationData& session) override;
  void sessionStatusChanged(SessionState state) override;
  void sessionDiscarded() override;

  // The screen size of a session when there is no key window, in points.
  static constexpr double kDefaultDeviceWidth = 390.0;
  static constexpr double kDefaultDeviceHeight = 844.0;

 private:
  void startNewSession(const VisitId& visitId, SessionState state);
  void save(const std::shared_ptr<Session>& session, std::function<void()> onSuccess);
  void endCurrentSession();

  std::shared_ptr<Workable> workable_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDS_;
  std::shared_ptr<ImageDataSourceProtocol> imageDataSorce_;
  std::shared_ptr<SessionOperationFactory> sessionOpFactory_;
  std::shared_ptr<StartSessionEventListener> startSessionEventListener_;
  std::shared_ptr<LogManager> logManager_;
  std::shared_ptr<ConnectionFactoryProtocol> connectionFactory_;
};

}  // namespace qvx::replay
