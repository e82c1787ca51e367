#pragma once

namespace qvx::replay {

// The store of replay sessions.
class SessionsRepository {
 public:
  virtual ~SessionsRepository() = default;
};

}  // namespace qvx::replay
