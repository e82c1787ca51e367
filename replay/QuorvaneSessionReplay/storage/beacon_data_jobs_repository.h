#pragma once

#include <memory>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"

namespace qvx::replay {

// The store of pending beacon-data upload jobs.
// A placeholder: a later change fills in its operations.
class BeaconDataJobsRepository : public DBRepository {
 public:
  BeaconDataJobsRepository(std::shared_ptr<DBClient> dbClient, std::string beaconDataJobEntity,
                           std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)),
        beaconDataJobEntity_(std::move(beaconDataJobEntity)) {}

  const std::string& beaconDataJobEntity() const { return beaconDataJobEntity_; }

 private:
  std::string beaconDataJobEntity_;
};

}  // namespace qvx::replay
