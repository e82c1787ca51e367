#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"

namespace qvx::replay {

// Builds the object store's queries from CoreDataQueryType kinds. Has no fields: the same kind
// with the same arguments always gives an equal query. Every value is an argument of the
// predicate, never part of its text.
//
// Lists of visits are matched as pairs: a session is selected when its visitor id and its session
// text both belong to one visit of the list ("except" kinds: to none of them). An empty list
// selects no session ("except" kinds: every session).
class CoreDataQueryFactory : public DBQueryFactory {
 public:
  CoreDataQueryFactory() = default;
  ~CoreDataQueryFactory() override = default;

  CoreDataQueryFactory(const CoreDataQueryFactory&) = delete;
  CoreDataQueryFactory& operator=(const CoreDataQueryFactory&) = delete;

  // A new CoreDataQuery; throws CoreDataQueryError::unrecognizedQueryType for a kind that is no
  // CoreDataQueryType.
  std::shared_ptr<DBQuery> makeQuery(const DBQueryType& type) const override;
};

}  // namespace qvx::replay
