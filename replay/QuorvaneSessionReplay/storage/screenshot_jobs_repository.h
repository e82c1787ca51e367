#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The store of pending screenshot upload jobs.
// A placeholder: a later change fills in its operations.
class ScreenshotJobsRepository {
 public:
  ScreenshotJobsRepository(std::shared_ptr<DBClient> dbClient, std::string screenshotJobEntity,
                           std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)),
        screenshotJobEntity_(std::move(screenshotJobEntity)),
        dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~ScreenshotJobsRepository() = default;

  ScreenshotJobsRepository(const ScreenshotJobsRepository&) = delete;
  ScreenshotJobsRepository& operator=(const ScreenshotJobsRepository&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::string& screenshotJobEntity() const { return screenshotJobEntity_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::string screenshotJobEntity_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
