#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class DBClient;
class DBQueryFactory;
class DBQueryType;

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
  using SuccessHandler = std::function<void()>;
  using ErrorHandler = std::function<void(const ReplayError&)>;

  // Deletes the rows of the entity that the kind of query selects, then calls exactly one of the
  // two closures: the client's error goes to `onError` unchanged.
  void deleteRows(const std::string& entityName, const DBQueryType& kind,
                  const SuccessHandler& onSuccess, const ErrorHandler& onError) const;

  DBRepository(std::shared_ptr<DBClient> dbClient, std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)), dbQueryFactory_(std::move(dbQueryFactory)) {}

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
