#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"

namespace qvx::replay {

// The store of captured replay events ("DBEvent" and its kinds).
class EventsRepository : public DBRepository {
 public:
  using DBRepository::ErrorHandler;
  using DBRepository::SuccessHandler;

  EventsRepository(std::shared_ptr<DBClient> dbClient,
                   std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)) {}

  // Stores the events in one save, each through the mapper of its own kind (a list that mixes
  // kinds keeps every event's data), then calls exactly one closure. An empty list saves nothing
  // and succeeds.
  void save(const std::vector<std::shared_ptr<Event>>& events, const SuccessHandler& onSuccess,
            const ErrorHandler& onError) const;
  // Deletes the stored events with the events' identifiers, then calls exactly one closure. An
  // empty list succeeds without touching the store.
  void remove(const std::vector<std::shared_ptr<Event>>& events, const SuccessHandler& onSuccess,
              const ErrorHandler& onError) const;
};

}  // namespace qvx::replay
