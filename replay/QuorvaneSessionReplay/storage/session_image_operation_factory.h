#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class LogManager;
class SessionImagesRepository;

// Makes the storage operations on the images of a session.
// A placeholder: a later change fills in its operations.
class SessionImageOperationFactory {
 public:
  SessionImageOperationFactory(std::shared_ptr<SessionImagesRepository> sessionImagesRepository,
                               std::shared_ptr<LogManager> logManager)
      : sessionImagesRepository_(std::move(sessionImagesRepository)),
        logManager_(std::move(logManager)) {}
  virtual ~SessionImageOperationFactory() = default;

  SessionImageOperationFactory(const SessionImageOperationFactory&) = delete;
  SessionImageOperationFactory& operator=(const SessionImageOperationFactory&) = delete;

  const std::shared_ptr<SessionImagesRepository>& sessionImagesRepository() const {
    return sessionImagesRepository_;
  }
  const std::shared_ptr<LogManager>& logManager() const { return logManager_; }

 private:
  std::shared_ptr<SessionImagesRepository> sessionImagesRepository_;
  std::shared_ptr<LogManager> logManager_;
};

}  // namespace qvx::replay
