#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/storage/store/core_data_query.h"

namespace qvx::replay {

// The maker of the object store's queries, as the repositories and operation factories hold it.
class DBQueryFactory {
 public:
  virtual ~DBQueryFactory() = 0;
  // The query of a kind; throws a ReplayError for a kind it does not know.
  virtual std::shared_ptr<DBQuery> makeQuery(const DBQueryType& type) const = 0;
};

inline DBQueryFactory::~DBQueryFactory() = default;

}  // namespace qvx::replay
