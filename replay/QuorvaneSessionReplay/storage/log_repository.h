#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The store of replay log lines. Every LogManager and LogOperationFactory has one of its own.
// A placeholder: a later change fills in its operations.
class LogRepository {
 public:
  LogRepository(std::shared_ptr<DBClient> dbClient, std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)), dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~LogRepository() = default;

  LogRepository(const LogRepository&) = delete;
  LogRepository& operator=(const LogRepository&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
