#pragma once

#include <memory>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"

namespace qvx::replay {

class Session;

// A screenshot that belongs to a session: the identifier of its file (the MD5 of its bytes). It
// refers back to its session weakly, so it sees none once the session is gone.
class SessionImage : public IdentifiedModel {
 public:
  explicit SessionImage(std::string screenshotId) : screenshotId_(std::move(screenshotId)) {}

  const std::string& screenshotId() const { return screenshotId_; }

  std::shared_ptr<Session> session() const { return session_.get(); }
  void setSession(const std::shared_ptr<Session>& session) { session_.set(session); }

 private:
  const std::string screenshotId_;
  OwnerReference<Session> session_;
};

}  // namespace qvx::replay
