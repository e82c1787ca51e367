#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

// The store of pending screenshot upload jobs.
class ScreenshotJobsRepository : public DBRepository {
 public:
  using DBRepository::ErrorHandler;
  using DBRepository::SuccessHandler;

  ScreenshotJobsRepository(std::shared_ptr<DBClient> dbClient, std::string screenshotJobEntity,
                           std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)),
        screenshotJobEntity_(std::move(screenshotJobEntity)) {}

  const std::string& screenshotJobEntity() const { return screenshotJobEntity_; }

  // Deletes the stored jobs with the jobs' identifiers, then calls exactly one closure. An empty
  // list still asks the store, and deletes nothing.
  void remove(const std::vector<std::shared_ptr<ScreenshotJob>>& jobs, const SuccessHandler& onSuccess,
              const ErrorHandler& onError) const;

 private:
  std::string screenshotJobEntity_;
};

}  // namespace qvx::replay
