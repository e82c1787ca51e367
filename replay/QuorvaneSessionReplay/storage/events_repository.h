#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"

namespace qvx::replay {

// The store of captured replay events.
// A placeholder: a later change fills in its operations.
class EventsRepository : public DBRepository {
 public:
  EventsRepository(std::shared_ptr<DBClient> dbClient,
                   std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)) {}
};

}  // namespace qvx::replay
