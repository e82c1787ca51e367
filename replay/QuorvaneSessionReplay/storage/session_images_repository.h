/*
 * Keeps the database client and the query factory together, set at construction and handed out by
 * const reference.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The store of the images of a session.
class SessionImagesRepository {
 public:
  SessionImagesRepository(std::shared_ptr<DBClient> dbClient,
                          std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)), dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~SessionImagesRepository() = default;

  SessionImagesRepository(const SessionImagesRepository&) = delete;
  SessionImagesRepository& operator=(const SessionImagesRepository&) = delete;

  // The reference is valid while the repository lives; copy the pointer to keep the client longer.
  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  // Shared ownership keeps both objects alive at least as long as the repository.
  std::shared_ptr<DBClient> dbClient_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
