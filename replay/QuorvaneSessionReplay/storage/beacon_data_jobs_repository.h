#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The store of pending beacon-data upload jobs.
// A placeholder: a later change fills in its operations.
class BeaconDataJobsRepository {
 public:
  BeaconDataJobsRepository(std::shared_ptr<DBClient> dbClient, std::string beaconDataJobEntity,
                           std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)),
        beaconDataJobEntity_(std::move(beaconDataJobEntity)),
        dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~BeaconDataJobsRepository() = default;

  BeaconDataJobsRepository(const BeaconDataJobsRepository&) = delete;
  BeaconDataJobsRepository& operator=(const BeaconDataJobsRepository&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::string& beaconDataJobEntity() const { return beaconDataJobEntity_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::string beaconDataJobEntity_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
