#pragma once

#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"

namespace qvx::replay {

// Builds the object store's queries. Has no fields.
// A placeholder: a later change fills in its operations.
class CoreDataQueryFactory : public DBQueryFactory {
 public:
  CoreDataQueryFactory() = default;
  ~CoreDataQueryFactory() override = default;

  CoreDataQueryFactory(const CoreDataQueryFactory&) = delete;
  CoreDataQueryFactory& operator=(const CoreDataQueryFactory&) = delete;
};

}  // namespace qvx::replay
