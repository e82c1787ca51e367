#pragma once

#include <memory>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"

namespace qvx::replay {

// The store of pending screenshot upload jobs.
// A placeholder: a later change fills in its operations.
class ScreenshotJobsRepository : public DBRepository {
 public:
  ScreenshotJobsRepository(std::shared_ptr<DBClient> dbClient, std::string screenshotJobEntity,
                           std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)),
        screenshotJobEntity_(std::move(screenshotJobEntity)) {}

  const std::string& screenshotJobEntity() const { return screenshotJobEntity_; }

 private:
  std::string screenshotJobEntity_;
};

}  // namespace qvx::replay
