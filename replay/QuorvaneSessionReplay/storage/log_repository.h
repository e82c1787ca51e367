#pragma once

#include <memory>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"

namespace qvx::replay {

// The store of replay log lines. Every LogManager and LogOperationFactory has one of its own.
class LogRepository : public DBRepository {
 public:
  LogRepository(std::shared_ptr<DBClient> dbClient, std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)) {}
};

}  // namespace qvx::replay
