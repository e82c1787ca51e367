#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class DBClient;
class LocalStorageOperationFactory;

// Makes the operation that removes every stored replay record and screenshot file.
// A placeholder: a later change fills in its operations.
class RemoveAllDataOperationFactory {
 public:
  RemoveAllDataOperationFactory(std::shared_ptr<DBClient> dbClient,
                                std::shared_ptr<LocalStorageOperationFactory> localStorageFactory)
      : dbClient_(std::move(dbClient)), localStorageFactory_(std::move(localStorageFactory)) {}
  virtual ~RemoveAllDataOperationFactory() = default;

  RemoveAllDataOperationFactory(const RemoveAllDataOperationFactory&) = delete;
  RemoveAllDataOperationFactory& operator=(const RemoveAllDataOperationFactory&) = delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::shared_ptr<LocalStorageOperationFactory>& localStorageFactory() const {
    return localStorageFactory_;
  }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
};

}  // namespace qvx::replay
