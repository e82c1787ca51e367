#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The base of the repositories over the object store: the client they run their requests on and
// the factory of those requests. Neither copied nor moved.
class DBRepository {
 public:
  virtual ~DBRepository() = default;

  DBRepository(const DBRepository&) = delete;
  DBRepository& operator=(const DBRepository&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 protected:
  DBRepository(std::shared_ptr<DBClient> dbClient, std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)), dbQueryFactory_(std::move(dbQueryFactory)) {}

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
