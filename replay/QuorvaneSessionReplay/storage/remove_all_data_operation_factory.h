/*
 * Turns a request to wipe the stored replay data into an operation that is ready to start. The
 * caller packs its two handlers into a RemoveAllDataOperationType, and makeOperation() moves them
 * out and joins them with the database client and storage factory held here. Nothing is deleted
 * until the returned operation runs.
 */
#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/storage/operations/session_maintenance_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

// Forward declarations are enough, as this header only stores and passes on shared pointers to
// these two classes.
class DBClient;
class LocalStorageOperationFactory;

// The emergency wipe that RemoveAllDataOperationFactory builds.
class RemoveAllDataOperationType : public OperationType {
 public:
  // Drops every stored record and screenshot file (RemoveAllDataOperation).
  struct RemoveAllData {
    RemoveAllDataOperation::SuccessHandler onSuccess;
    ErrorsHandler onErrors;
  };
  using Case = std::variant<RemoveAllData>;

  explicit RemoveAllDataOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  // The non-const overload lets makeOperation() move the handlers out instead of copying them.
  Case& value() { return case_; }

  static RemoveAllDataOperationType removeAllData(RemoveAllDataOperation::SuccessHandler onSuccess,
                                                  ErrorsHandler onErrors) {
    return RemoveAllDataOperationType(RemoveAllData{std::move(onSuccess), std::move(onErrors)});
  }

 private:
  Case case_;
};

// Makes the operation that removes every stored replay record and screenshot file.
class RemoveAllDataOperationFactory {
 public:
  using OperationKind = RemoveAllDataOperationType;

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

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(RemoveAllDataOperationType kind) {
    // std::get fits because the variant has a single alternative. With a second case this line
    // would throw std::bad_variant_access for it, so it would have to become a dispatch.
    auto& work = std::get<RemoveAllDataOperationType::RemoveAllData>(kind.value());
    // The two members are passed without a move because the factory needs them again for its next
    // operation; the handlers belong to this request alone.
    return std::make_shared<RemoveAllDataOperation>(dbClient_, localStorageFactory_,
                                                    std::move(work.onSuccess),
                                                    std::move(work.onErrors));
  }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::shared_ptr<LocalStorageOperationFactory> localStorageFactory_;
};

// Stops the build here if a changed signature no longer meets the OperationFactory concept.
static_assert(OperationFactory<RemoveAllDataOperationFactory>);

}  // namespace qvx::replay
