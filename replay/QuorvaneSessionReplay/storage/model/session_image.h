#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/model/identified_model.h"

namespace qvx::replay {

class Session;

// A screenshot that belongs to a session: the identifier of its file (the MD5 of its bytes). It
// refers back to its session weakly, so it sees none once the session is gone.
class SessionImage : public IdentifiedModel {
 public:
  explicit SessionImage(std::string screenshotId) : screenshotId_(std::move(screenshotId)) {}

  const std::string& screenshotId() const { return screenshotId_; }

  std::shared_ptr<Session> session() const {
    std::lock_guard lock(sessionLock_);
    return session_.lock();
  }
  void setSession(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(sessionLock_);
    session_ = session;
  }

 private:
  const std::string screenshotId_;
  mutable std::mutex sessionLock_;
  std::weak_ptr<Session> session_;
};

}  // namespace qvx::replay
