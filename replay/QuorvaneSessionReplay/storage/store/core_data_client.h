#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coredata/managed_object_context.h"
#include "platform/coredata/managed_object_model.h"
#include "platform/coredata/persistent_store_coordinator.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/ns_error.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

// The store file's name in the replay base folder; SQLite keeps "-shm" and "-wal" beside it.
inline constexpr const char* kSessionReplayStoreFileName = "SessionReplayDB.sqlite";

// Runs a block and turns a platform exception into an error: NSCocoaErrorDomain, code 0, with
// the exception's name (NSUnderlyingErrorKey), its user info (NSDebugDescriptionErrorKey, {} when
// it has none) and its reason (NSLocalizedFailureReasonErrorKey, "Unknown reason" when empty).
// Any other exception gives an empty error (no domain, code 0, no user info). None when the block
// returned.
class ExceptionsCatcher {
 public:
  static std::optional<platform::NSError> exceptionsCatcherBlock(const std::function<void()>& block);
};

// Failures of the store, carrying the platform's error text.
struct PersistenceError {
  static constexpr const char* kName = "PersistenceError";
  enum Case : std::int64_t { fetchWithError = 0, contextError = 1 };
  // "Failed to fetch entities: <the error's description>".
  static ReplayError makeFetchWithError(const platform::NSError& error) {
    return ReplayError(kName, fetchWithError,
                       "Failed to fetch entities: " + error.localizedDescription());
  }
  // "Creating context error: <the error's description>".
  static ReplayError makeContextError(const platform::NSError& error) {
    return ReplayError(kName, contextError,
                       "Creating context error: " + error.localizedDescription());
  }
};

// The object store's errors. The enumeration defines no descriptions: an error carries the
// platform's default text for its domain and code.
struct CoreDataClientError {
  static constexpr const char* kName = "CoreDataClientError";
  enum Case : std::int64_t {
    invalidCoreDataStack = 0,
  };
  static ReplayError error(Case which) {
    const platform::NSError plain(std::string("QuorvaneSessionReplay.") + kName, which, {});
    return ReplayError(kName, which, plain.localizedDescription());
  }
};

// Kept for the shape of the client; it has no state and the client never calls it.
class CoreDataMigrationWrapper {};

// The client of the replay object store ("SessionReplayDB.sqlite" under the replay base folder):
// one per process (shared(), handed out for the key "CoreDataClient").
//
// The stack (model, coordinator, one private-queue context) is built at the first read of the
// context. A store that cannot be opened is deleted with its "-shm" and "-wal" files and made
// again once; when that fails too the client stays unusable and every call answers
// CoreDataClientError::invalidCoreDataStack. Every access runs synchronously on the context's
// queue, so callers on any thread are served one at a time. A call that fails leaves nothing of
// its work behind in the context.
class CoreDataClient : public DBClient {
 public:
  // The process's client, made once (thread-safe) and never released.
  static std::shared_ptr<CoreDataClient> shared();

  // A client of the store in the replay base folder, with the framework's model.
  CoreDataClient();
  // A client of the store at `storeUrl`; files are deleted through `fileManager`; the model is
  // read from `modelUrl`, or, when none, from "CoreDataModel.momd" of the framework's bundle.
  CoreDataClient(platform::URL storeUrl, std::shared_ptr<platform::FileManager> fileManager,
                 std::optional<platform::URL> modelUrl = std::nullopt);
  ~CoreDataClient() override = default;

  CoreDataClient(const CoreDataClient&) = delete;
  CoreDataClient& operator=(const CoreDataClient&) = delete;

  const platform::URL& storeUrl() const { return storeUrl_; }
  // The model; null when it is missing or unreadable.
  std::shared_ptr<const platform::NSManagedObjectModel> managedObjectModel() const;
  // The coordinator with the opened store; null when the store could not be opened.
  std::shared_ptr<platform::NSPersistentStoreCoordinator> persistentStoreCoordinator() const;
  // The one context, bound to the coordinator (which may be none). Builds the stack at first use.
  std::shared_ptr<platform::NSManagedObjectContext> managedObjectContext() const;

  // How many persistent stores the client's coordinator holds; 0 when the stack did not come up.
  virtual std::size_t loadedStoreCount() const;

  DBResult<void> deleteEntities(const std::string& entityName,
                                const std::shared_ptr<const DBQuery>& query) override;
  DBResult<void> resetStore() override;
  // The write-ahead log the store keeps beside its limit (LocalStorageManager::databaseLimitInKb)
  // is ReplayLimits::kDatabaseLogKeptBytes: a save or deletion that leaves the log longer while the
  // store's three files together take more than the limit empties it into the file. Below the
  // limit SQLite's own checkpoints keep it; they reuse the log's file without making it shorter,
  // and a deletion of many rows logs nearly every page it touches.
  //
  // The used pages of the opened store (NSPersistentStore::usedBytes) with its "-shm" file and the
  // part of its "-wal" file beyond the kept log, as they are on disk.
  std::optional<std::uint64_t> storeSizeInBytes() const override;
  // A truncating checkpoint of the opened store, on the context's queue, when its log is longer
  // than the kept log (a shorter one does not count in the size); false otherwise.
  bool emptyStoreLog() override;

 protected:
  DBResult<void> fetchRows(const std::string& entityName, const DBQuery* query,
                           const RowsBody& body) override;
  DBResult<void> saveWith(const MapBody& body) override;

 private:
  // The store's context when it is usable, else none.
  std::shared_ptr<platform::NSManagedObjectContext> usableContext() const;
  // Runs `work` on the context's queue; every exception becomes the result, and a failure rolls
  // the context back.
  DBResult<void> perform(platform::NSManagedObjectContext& context,
                         const std::function<void()>& work, bool fetchFailure) const;
  // The rows (or only their ids) a query selects; throws the fetch error.
  std::vector<std::shared_ptr<platform::NSManagedObject>> executeFetch(
      platform::NSManagedObjectContext& context, const std::string& entityName,
      const DBQuery* query) const;
  std::vector<platform::NSManagedObjectID> executeFetchForIDs(
      platform::NSManagedObjectContext& context, const std::string& entityName,
      const DBQuery* query) const;
  // Saves the context's changes; throws the save's error. Then keeps the log
  // (kDatabaseLogKeptBytes).
  void saveContext(platform::NSManagedObjectContext& context) const;
  // Throws ReplayError.
  std::shared_ptr<platform::NSPersistentStoreCoordinator> makePersistentStoreCoordinator(
      const std::shared_ptr<const platform::NSManagedObjectModel>& model) const;
  std::shared_ptr<platform::NSPersistentStoreCoordinator> openStore() const;
  // Throws ReplayError.
  void removePersistentStores(const platform::NSManagedObjectContext* context) const;
  void destroyPersistentStore(const platform::NSManagedObjectContext* context) const;

  const platform::URL storeUrl_;
  const CoreDataMigrationWrapper migrationWrapper_{};
  const std::shared_ptr<platform::FileManager> fileManager_;
  const std::optional<platform::URL> modelUrl_;

  mutable std::once_flag modelOnce_;
  mutable std::shared_ptr<const platform::NSManagedObjectModel> model_;
  mutable std::once_flag coordinatorOnce_;
  mutable std::mutex coordinatorMutex_;
  mutable std::shared_ptr<platform::NSPersistentStoreCoordinator> coordinator_;
  mutable std::once_flag contextOnce_;
  mutable std::shared_ptr<platform::NSManagedObjectContext> context_;
};

}  // namespace qvx::replay
