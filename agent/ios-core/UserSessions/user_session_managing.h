#pragma once

namespace qvx {

// The user-session manager as the core agent calls it.
class UserSessionManaging {
 public:
  virtual ~UserSessionManaging() = default;
  virtual void startInitialSession() = 0;
  virtual void endSessionExplicitly() = 0;
};

}  // namespace qvx
