#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "platform/coredata/managed_object.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/mapper.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_query.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace platform {
class NSManagedObjectContext;
}

namespace qvx::replay {

// The outcome of a store call: its value, or the error that stopped it.
template <class T>
class DBResult {
 public:
  static DBResult success(T value) { return DBResult(std::move(value)); }
  static DBResult failure(ReplayError error) { return DBResult(std::move(error)); }
  bool isSuccess() const { return outcome_.index() == 0; }
  const T& value() const { return std::get<0>(outcome_); }
  T& value() { return std::get<0>(outcome_); }
  const ReplayError& error() const { return std::get<1>(outcome_); }

 private:
  explicit DBResult(T value) : outcome_(std::in_place_index<0>, std::move(value)) {}
  explicit DBResult(ReplayError error) : outcome_(std::in_place_index<1>, std::move(error)) {}
  std::variant<T, ReplayError> outcome_;
};

template <>
class DBResult<void> {
 public:
  static DBResult success() { return DBResult(std::nullopt); }
  static DBResult failure(ReplayError error) { return DBResult(std::move(error)); }
  bool isSuccess() const { return !error_.has_value(); }
  const ReplayError& error() const { return *error_; }

 private:
  explicit DBResult(std::optional<ReplayError> error) : error_(std::move(error)) {}
  std::optional<ReplayError> error_;
};

namespace db_client_detail {
template <class T>
const T& model(const T& value) {
  return value;
}
template <class T>
const T& model(const std::shared_ptr<T>& value) {
  return *value;
}
}  // namespace db_client_detail

// The client of the replay object store, as the repositories and the removal of all data hold it.
// Every call returns a result value and lets no exception out. Rows never leave the store's
// context: the mappers turn them into models (and back) inside the context's block.
class DBClient {
 public:
  virtual ~DBClient() = 0;

  // The rows of an entity (with its sub-entities) that the query selects (none: every row), as
  // models, in the store's order. Fails with MapperError::invalidRelationBetweenEntityAndMapper
  // (naming the entity) when a row is no Mapper::Entity, with the mapper's first error, or with
  // the store's.
  template <class Mapper>
    requires ModelMapper<std::remove_cvref_t<Mapper>>
  DBResult<std::vector<std::shared_ptr<typename std::remove_cvref_t<Mapper>::Model>>> fetch(
      const std::string& entityName, const std::shared_ptr<const DBQuery>& query, Mapper&& mapper) {
    using M = std::remove_cvref_t<Mapper>;
    using Models = std::vector<std::shared_ptr<typename M::Model>>;
    Models models;
    DBResult<void> outcome = fetchRows(
        entityName, query.get(),
        [&](const std::vector<std::shared_ptr<platform::NSManagedObject>>& rows) {
          // Rows mostly share a class: each class is checked once.
          const std::type_info* checked = nullptr;
          for (const auto& row : rows) {
            const platform::NSManagedObject& object = *row;
            const std::type_info& type = typeid(object);
            if (checked != nullptr && type == *checked) continue;
            if (dynamic_cast<const typename M::Entity*>(row.get()) == nullptr) {
              throw MapperError::makeInvalidRelationBetweenEntityAndMapper(entityName);
            }
            checked = &type;
          }
          models.reserve(rows.size());
          for (const auto& row : rows) {
            models.push_back(mapper.toModel(static_cast<const typename M::Entity&>(*row)));
          }
        });
    if (!outcome.isSuccess()) return DBResult<Models>::failure(outcome.error());
    return DBResult<Models>::success(std::move(models));
  }

  // Maps every model to its row (found or made by the mapper) and saves them in one go. On any
  // error nothing of the call is kept: the context is rolled back.
  template <class Models, class Mapper>
    requires PersistenceMapper<std::remove_cvref_t<Mapper>>
  DBResult<void> save(const Models& models, Mapper&& mapper) {
    return saveWith([&](platform::NSManagedObjectContext& context) {
      for (const auto& item : models) mapper.toEntity(db_client_detail::model(item), context);
    });
  }

  // Removes the rows of an entity that the query selects (none: every row), in one save.
  virtual DBResult<void> deleteEntities(const std::string& entityName,
                                        const std::shared_ptr<const DBQuery>& query) = 0;
  // Deletes the store files and opens a new, empty store.
  virtual DBResult<void> resetStore() = 0;
  // The bytes the store takes against its limit: its data (unsaved work included) with its
  // shared-memory file and as much of its write-ahead log as it counts; none when it cannot be
  // told.
  virtual std::optional<std::uint64_t> storeSizeInBytes() const { return std::nullopt; }
  // Empties the store's write-ahead log into its file, every commit kept, when that makes the size
  // smaller; false when it did not.
  virtual bool emptyStoreLog() { return false; }

 protected:
  using RowsBody = std::function<void(const std::vector<std::shared_ptr<platform::NSManagedObject>>&)>;
  using MapBody = std::function<void(platform::NSManagedObjectContext&)>;
  // Runs `body` with the selected rows inside the context's block; a ReplayError that it throws
  // is the result.
  virtual DBResult<void> fetchRows(const std::string& entityName, const DBQuery* query,
                                   const RowsBody& body) = 0;
  // Runs `body` inside the context's block, then saves; a ReplayError that it throws is the
  // result.
  virtual DBResult<void> saveWith(const MapBody& body) = 0;
};

inline DBClient::~DBClient() = default;

}  // namespace qvx::replay
