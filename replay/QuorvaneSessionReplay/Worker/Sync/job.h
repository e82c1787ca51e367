#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/model/identified_model.h"

namespace qvx::replay {

class Session;

// The base of the upload jobs: the visit key it belongs to (visitor id, "_", session text) and,
// while that object lives, its session (held weakly).
class Job : public IdentifiedModel {
 public:
  explicit Job(std::string visitId) : visitId_(std::move(visitId)) {}

  const std::string& visitId() const { return visitId_; }

  std::shared_ptr<Session> session() const {
    std::lock_guard lock(sessionLock_);
    return session_.lock();
  }
  void setSession(const std::shared_ptr<Session>& session) {
    std::lock_guard lock(sessionLock_);
    session_ = session;
  }

 private:
  const std::string visitId_;
  mutable std::mutex sessionLock_;
  std::weak_ptr<Session> session_;
};

}  // namespace qvx::replay
