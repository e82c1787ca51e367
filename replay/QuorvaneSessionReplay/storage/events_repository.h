#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The store of captured replay events.
// A placeholder: a later change fills in its operations.
class EventsRepository {
 public:
  EventsRepository(std::shared_ptr<DBClient> dbClient,
                   std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)), dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~EventsRepository() = default;

  EventsRepository(const EventsRepository&) = delete;
  EventsRepository& operator=(const EventsRepository&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
