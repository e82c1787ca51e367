#pragma once

#include <memory>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"

namespace qvx::replay {

// The store of replay sessions, over the object store's session entity.
class SessionsRepository : public DBRepository {
 public:
  using DBRepository::ErrorHandler;
  using DBRepository::SuccessHandler;

  SessionsRepository(std::shared_ptr<DBClient> dbClient, std::string sessionEntity,
                     std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)),
        sessionEntity_(std::move(sessionEntity)) {}

  const std::string& sessionEntity() const { return sessionEntity_; }

  // Deletes the sessions the kind of query selects, then calls exactly one closure.
  void remove(const DBQueryType& kind, const SuccessHandler& onSuccess,
              const ErrorHandler& onError) const {
    deleteRows(sessionEntity_, kind, onSuccess, onError);
  }

 private:
  std::string sessionEntity_;
};

}  // namespace qvx::replay
