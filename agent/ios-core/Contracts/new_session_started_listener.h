#pragma once

namespace qvx {

// Told when a new session has started.
class NewSessionStartedListener {
 public:
  virtual ~NewSessionStartedListener() = default;
  virtual void newSessionStarted() = 0;
};

}  // namespace qvx
