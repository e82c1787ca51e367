#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

// The store of pending beacon-data upload jobs.
class BeaconDataJobsRepository : public DBRepository {
 public:
  using DBRepository::ErrorHandler;
  using DBRepository::SuccessHandler;

  BeaconDataJobsRepository(std::shared_ptr<DBClient> dbClient, std::string beaconDataJobEntity,
                           std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)),
        beaconDataJobEntity_(std::move(beaconDataJobEntity)) {}

  const std::string& beaconDataJobEntity() const { return beaconDataJobEntity_; }

  // Deletes the stored jobs with the jobs' identifiers, then calls exactly one closure. An empty
  // list still asks the store, and deletes nothing.
  void remove(const std::vector<std::shared_ptr<BeaconDataJob>>& jobs, const SuccessHandler& onSuccess,
              const ErrorHandler& onError) const;

 private:
  std::string beaconDataJobEntity_;
};

}  // namespace qvx::replay
