#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The store of replay sessions, over the object store's session entity.
class SessionsRepository {
 public:
  SessionsRepository(std::shared_ptr<DBClient> dbClient, std::string sessionEntity,
                     std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)),
        sessionEntity_(std::move(sessionEntity)),
        dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~SessionsRepository() = default;

  SessionsRepository(const SessionsRepository&) = delete;
  SessionsRepository& operator=(const SessionsRepository&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::string& sessionEntity() const { return sessionEntity_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::string sessionEntity_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
