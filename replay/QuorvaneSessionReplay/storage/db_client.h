#pragma once

namespace qvx::replay {

// The client of the replay object store, as the repositories and the removal of all data hold it.
class DBClient {
 public:
  virtual ~DBClient() = 0;
};

inline DBClient::~DBClient() = default;

}  // namespace qvx::replay
