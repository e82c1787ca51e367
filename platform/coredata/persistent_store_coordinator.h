#pragma once

// The coordinator of an object model and its stores. A store is one SQLite file: each root entity
// has a table shared with its sub-entities (a row's entity is in the column Z_ENT), row ids are
// Z_PK, a to-one relationship is a column holding the destination's row id, and a to-many one is
// the inverse column of its destination. Dates are REAL seconds since 2001-01-01; attributes of
// kind "number" have columns without affinity, so integers stay integers and reals stay reals.
// The file is made with mode 0600 and uses the write-ahead log with synchronous=NORMAL.
//
// The store keeps the model's version and layout (table Z_METADATA). Opening a store of another
// layout with both migration options migrates it in place when the change is additive (a new
// entity, a new optional attribute, a new relationship); anything else, a file that is not a
// database, or a database without that table fails the open.
// An open reads before it writes: a file that already holds the model's tables, indexes, version
// and layout opens without a transaction; otherwise the layout is made or migrated in one. The
// sync level is set before the log mode.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/managed_object_model.h"
#include "platform/coredata/sqlite_connection.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace platform {

inline constexpr const char* NSSQLiteStoreType = "SQLite";
inline constexpr const char* NSMigratePersistentStoresAutomaticallyOption =
    "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr const char* NSInferMappingModelAutomaticallyOption =
    "NSInferMappingModelAutomaticallyOption";

// What a store's files take on disk, in bytes; a missing file counts 0.
struct NSPersistentStoreFileSizes {
  std::uint64_t database = 0;
  std::uint64_t log = 0;           // the write-ahead log, "<file>-wal"
  std::uint64_t sharedMemory = 0;  // the log's index, "<file>-shm"
};

class NSPersistentStore {
 public:
  const std::string& type() const { return type_; }
  const URL& url() const { return url_; }
  const ValueDict& options() const { return options_; }
  // The bytes of the file's pages that hold data (all pages less the free ones), the write-ahead
  // log and an open transaction's work included; none once the store is removed or when SQLite
  // cannot tell.
  std::optional<std::uint64_t> usedBytes() const;
  // The sizes of the file and its two companions on disk; none once the store is removed.
  std::optional<NSPersistentStoreFileSizes> fileSizes() const;
  // Empties the write-ahead log into the file and truncates it (Connection::
  // checkpointTruncatingLog); false when the store is removed or the log could not be emptied now.
  bool checkpointTruncatingLog() const;

  // Internal: the connection (null once the store is removed), used under `lock()`.
  std::recursive_mutex& lock() const { return mutex_; }
  coredata_detail::Connection* connection() const { return connection_.get(); }

 private:
  friend class NSPersistentStoreCoordinator;
  std::string type_;
  URL url_;
  std::string path_;  // the file's path on the host
  ValueDict options_;
  mutable std::recursive_mutex mutex_;
  std::unique_ptr<coredata_detail::Connection> connection_;
};

class NSPersistentStoreCoordinator {
 public:
  explicit NSPersistentStoreCoordinator(std::shared_ptr<const NSManagedObjectModel> model);
  ~NSPersistentStoreCoordinator();

  const std::shared_ptr<const NSManagedObjectModel>& managedObjectModel() const { return model_; }

  // Opens the store at `url` (configuration must be none); null with `error` set on failure.
  std::shared_ptr<NSPersistentStore> addPersistentStore(const std::string& type,
                                                        const std::optional<std::string>& configuration,
                                                        const URL& url, const ValueDict& options,
                                                        std::optional<NSError>* error);
  // The opened stores, in the order they were added.
  std::vector<std::shared_ptr<NSPersistentStore>> persistentStores() const;
  // The first of them; null when there is none.
  std::shared_ptr<NSPersistentStore> firstPersistentStore() const;
  // Closes the store (unsaved changes of contexts on it are lost); false with `error` set when it
  // is not one of this coordinator's.
  bool removePersistentStore(const std::shared_ptr<NSPersistentStore>& store,
                             std::optional<NSError>* error);

 private:
  std::shared_ptr<const NSManagedObjectModel> model_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<NSPersistentStore>> stores_;
};

}  // namespace platform
