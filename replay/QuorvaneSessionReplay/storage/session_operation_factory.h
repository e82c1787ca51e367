#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"

namespace qvx::replay {

// Makes the storage operations on sessions.
class SessionOperationFactory {
 public:
  explicit SessionOperationFactory(std::shared_ptr<SessionsRepository> sessionsRepository)
      : sessionsRepository_(std::move(sessionsRepository)) {}
  virtual ~SessionOperationFactory() = default;

  const std::shared_ptr<SessionsRepository>& sessionsRepository() const {
    return sessionsRepository_;
  }

 private:
  std::shared_ptr<SessionsRepository> sessionsRepository_;
};

}  // namespace qvx::replay
