#pragma once

#include <memory>

namespace qvx::replay {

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

  // ---- Server connection and configuration ----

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

  // Notifications, sampling and the session
  static std::shared_ptr<ImageDataSourceProtocol> makeImageDataSource();
  const std::shared_ptr<ImageDataSourceProtocol> imageDataSource_ = makeImageDataSource();
};

}  // namespace qvx::replay
