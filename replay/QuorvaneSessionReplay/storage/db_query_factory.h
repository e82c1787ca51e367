#pragma once

namespace qvx::replay {

// The maker of the object store's queries, as the repositories and operation factories hold it.
class DBQueryFactory {
 public:
  virtual ~DBQueryFactory() = 0;
};

inline DBQueryFactory::~DBQueryFactory() = default;

}  // namespace qvx::replay
