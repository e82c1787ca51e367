/*
 * Ties an object-store client to the name of one entity, so that whoever holds the repository can
 * reach both. It runs no request itself, and its shared hold keeps the client alive at least as
 * long as the repository.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qvx::replay {

class DBClient;

// The store of checkpoints, over the object store's checkpoint entity.
class CheckpointsRepository {
 public:
  CheckpointsRepository(std::shared_ptr<DBClient> dbClient, std::string checkpointEntity)
      : dbClient_(std::move(dbClient)), checkpointEntity_(std::move(checkpointEntity)) {}
  virtual ~CheckpointsRepository() = default;

  CheckpointsRepository(const CheckpointsRepository&) = delete;
  CheckpointsRepository& operator=(const CheckpointsRepository&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::string& checkpointEntity() const { return checkpointEntity_; }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::string checkpointEntity_;
};

}  // namespace qvx::replay
