#pragma once

#include <memory>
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

  std::shared_ptr<Session> session() const { return session_.get(); }
  void setSession(const std::shared_ptr<Session>& session) { session_.set(session); }

 private:
  const std::string visitId_;
  OwnerReference<Session> session_;
};

}  // namespace qvx::replay
