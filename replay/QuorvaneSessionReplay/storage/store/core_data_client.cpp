/*
 * Keeps the replay sessions in an SQLite-backed Core Data store and answers each failure of a
 * store call as a DBResult. The first call builds the stack lazily from context to coordinator to
 * model, and usableContext() then decides whether a call may go on. Fetches, saves, deletions and
 * resets go through perform(), which runs them on the context's private queue, turns exceptions
 * into errors and rolls back after a failure. The executeFetch functions, saveContext() and the
 * store-building helpers report by throwing ReplayError, so they need a caller that catches it. A
 * store that won't open is deleted and rebuilt, which loses its rows.
 */
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"

#include <cerrno>
#include <utility>

#include "platform/coredata/sqlite_connection.h"
#include "platform/foundation/system/bundle.h"
#include "platform/runtime/exception.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace {

constexpr const char* kStoreRetryWarning =
    "Agent attempted to create persistent store with current model\nand it failed. It will try "
    "again after dropping local database";
// Logged both for a missing model and for a store that failed every attempt, so the text alone
// doesn't tell the two apart.
constexpr const char* kStoreOpenFailure =
    "Agent attempted to create persistent store with current model and it failed";
constexpr const char* kStoreDeleteWarning = "Core Data will delete device local storage.";

// Keeps the errno value as the code and adds the path, so the error names which of the three store
// files could not be removed.
ReplayError storeFileDeletionError(const platform::FileError& error) {
  return ReplayError(platform::NSError(
      "NSPOSIXErrorDomain", error.code,
      {{platform::NSLocalizedDescriptionKey, platform::Value(error.description())},
       {"NSFilePath", platform::Value(error.path)}}));
}

// Without a base folder the result is a default-constructed URL, and the client is still created.
platform::URL defaultReplayStoreUrl() {
  const auto folder = getSessionReplayBaseDirectoryURL();
  if (!folder) return platform::URL();
  return platform::URL::fileURLWithPath(folder->path() + "/" + kSessionReplayStoreFileName, false);
}

}  // namespace

std::optional<platform::NSError> ExceptionsCatcher::exceptionsCatcherBlock(
    const std::function<void()>& block) {
  try {
    block();
    return std::nullopt;
  } catch (const platform::NSException& exception) {
    return platform::NSError(
        platform::NSCocoaErrorDomain, 0,
        {{platform::NSUnderlyingErrorKey, platform::Value(exception.name())},
         {platform::NSDebugDescriptionErrorKey, platform::Value(exception.userInfo())},
         {platform::NSLocalizedFailureReasonErrorKey,
          platform::Value(exception.reason().empty() ? std::string("Unknown reason")
                                                     : exception.reason())}});
  } catch (...) {
    return platform::NSError("", 0, {});
  }
}

// The shared_ptr is allocated on the heap and not deleted, so no static destructor can end the
// client while other threads still use it at process exit.
std::shared_ptr<CoreDataClient> CoreDataClient::shared() {
  static const std::shared_ptr<CoreDataClient>* const instance =
      new std::shared_ptr<CoreDataClient>(std::make_shared<CoreDataClient>());
  return *instance;
}

CoreDataClient::CoreDataClient()
    : CoreDataClient(defaultReplayStoreUrl(), platform::FileManager::defaultManager()) {}

// A null file manager is replaced by the default one, so deletions can use fileManager_ without a
// check.
CoreDataClient::CoreDataClient(platform::URL storeUrl,
                               std::shared_ptr<platform::FileManager> fileManager,
                               std::optional<platform::URL> modelUrl)
    : storeUrl_(std::move(storeUrl)),
      fileManager_(fileManager ? std::move(fileManager) : platform::FileManager::defaultManager()),
      modelUrl_(std::move(modelUrl)) {}

// The outcome is cached even when it is null: a model that failed to load is not looked for again
// by this client.
std::shared_ptr<const platform::NSManagedObjectModel> CoreDataClient::managedObjectModel() const {
  std::call_once(modelOnce_, [this] {
    // The store gives each row its entity's class, which must be registered before the model is
    // first used.
    registerDBEntityClasses();
    std::optional<platform::URL> url = modelUrl_;
    if (!url) {
      const auto bundle = platform::Bundle::bundleForClass(DBSession::staticClass());
      // A model folder: the bundle's resource lookup finds files only.
      if (bundle) {
        url = platform::URL::fileURLWithPath(bundle->resourcePath() + "/CoreDataModel.momd", true);
      }
    }
    // With neither a given URL nor a bundle, model_ stays null, and openStore() then gives up
    // before it touches a file.
    if (url) model_ = platform::NSManagedObjectModel::modelWithContentsOfURL(*url);
  });
  return model_;
}

// The once flag covers the first build, and the mutex is needed besides because resetStore()
// replaces coordinator_ later. The store is opened before the lock is taken, so the lock is held
// just for the pointer. A null result is kept too, and later calls don't try to open the store
// again.
std::shared_ptr<platform::NSPersistentStoreCoordinator> CoreDataClient::persistentStoreCoordinator()
    const {
  std::call_once(coordinatorOnce_, [this] {
    auto coordinator = openStore();
    std::lock_guard lock(coordinatorMutex_);
    coordinator_ = std::move(coordinator);
  });
  std::lock_guard lock(coordinatorMutex_);
  return coordinator_;
}

// Building runs one way, from contextOnce_ to coordinatorOnce_ to modelOnce_. Code reached from
// openStore() must not ask for the context, since it would wait on the once flag its own caller
// holds.
std::shared_ptr<platform::NSManagedObjectContext> CoreDataClient::managedObjectContext() const {
  std::call_once(contextOnce_, [this] {
    auto context = platform::NSManagedObjectContext::make(
        platform::NSManagedObjectContextConcurrencyType::privateQueue);
    context->setPersistentStoreCoordinator(persistentStoreCoordinator());
    context_ = std::move(context);
  });
  return context_;
}

std::size_t CoreDataClient::loadedStoreCount() const {
  const auto coordinator = managedObjectContext()->persistentStoreCoordinator();
  return coordinator ? coordinator->persistentStores().size() : 0;
}

// Makes at most two attempts. For example, a corrupt file fails the first one, its files are
// deleted, and the second starts with an empty database. If the deletion fails, the second attempt
// is skipped.
std::shared_ptr<platform::NSPersistentStoreCoordinator> CoreDataClient::openStore() const {
  const auto model = managedObjectModel();
  if (!model) {
    // A framework without its model: no store can be built, and nothing is deleted.
    SRLogger::log(LogCategory::replayPersistence, kStoreOpenFailure, LogLevel::severe, true, true);
    return nullptr;
  }
  try {
    return makePersistentStoreCoordinator(model);
  } catch (const ReplayError&) {
    SRLogger::log(LogCategory::replayPersistence, kStoreRetryWarning, LogLevel::warning, true, true);
  }
  bool destroyed = true;
  try {
    // No context is passed: the coordinator of the failed attempt is already gone, so there are
    // just files to remove.
    destroyPersistentStore(nullptr);
  } catch (const ReplayError&) {
    destroyed = false;
  }
  if (destroyed) {
    try {
      return makePersistentStoreCoordinator(model);
    } catch (const ReplayError&) {
    }
  }
  // Reached when the deletion or the second attempt failed. It tries once more to clear the files,
  // and its own failure is ignored because the answer is null either way.
  try {
    destroyPersistentStore(nullptr);
  } catch (const ReplayError&) {
  }
  SRLogger::log(LogCategory::replayPersistence, kStoreOpenFailure, LogLevel::severe, true, true);
  return nullptr;
}

std::shared_ptr<platform::NSPersistentStoreCoordinator>
CoreDataClient::makePersistentStoreCoordinator(
    const std::shared_ptr<const platform::NSManagedObjectModel>& model) const {
  // Each attempt gets a new coordinator, so nothing of a failed one is carried over.
  auto coordinator = std::make_shared<platform::NSPersistentStoreCoordinator>(model);
  std::optional<platform::NSError> error;
  // These let Core Data migrate a store written with an older model by inferring the mapping.
  // Without them such a store would fail to open, and openStore() would delete it with its rows.
  const platform::ValueDict options{
      {platform::NSMigratePersistentStoresAutomaticallyOption, platform::Value(true)},
      {platform::NSInferMappingModelAutomaticallyOption, platform::Value(true)}};
  if (!coordinator->addPersistentStore(platform::NSSQLiteStoreType, std::nullopt, storeUrl_,
                                       options, &error)) {
    throw ReplayError(error.value_or(platform::NSError(platform::NSCocoaErrorDomain,
                                                       platform::NSPersistentStoreOpenError)));
  }
  return coordinator;
}

// A null context or one without a coordinator has nothing to detach and is no error. The first
// store that can't be removed ends the loop by throwing.
void CoreDataClient::removePersistentStores(const platform::NSManagedObjectContext* context) const {
  if (context == nullptr) return;
  const auto coordinator = context->persistentStoreCoordinator();
  if (!coordinator) return;
  for (const auto& store : coordinator->persistentStores()) {
    std::optional<platform::NSError> error;
    if (!coordinator->removePersistentStore(store, &error)) {
      throw ReplayError(error.value_or(platform::NSError(platform::NSCocoaErrorDomain, 0)));
    }
  }
}

// Stores are detached before their files go, so that SQLite doesn't hold a deleted database open.
// The log must go with the database, as it belongs to the old contents. The first failure other
// than a missing file throws and leaves the files after it in place.
void CoreDataClient::destroyPersistentStore(const platform::NSManagedObjectContext* context) const {
  SRLogger::log(LogCategory::replayPersistence, kStoreDeleteWarning, LogLevel::warning);
  removePersistentStores(context);
  const std::string path = storeUrl_.path();
  for (const std::string& file : {path, path + "-shm", path + "-wal"}) {
    platform::FileError error;
    // SQLite removes "-shm" and "-wal" when its last connection closes: a missing file is gone
    // already.
    if (!fileManager_->removeItemAtPath(file, &error) && error.code != ENOENT) {
      throw storeFileDeletionError(error);
    }
  }
}

namespace {

// The first store is enough, because makePersistentStoreCoordinator() adds exactly one to each
// coordinator.
std::shared_ptr<platform::NSPersistentStore> openedStore(
    const platform::NSManagedObjectContext& context) {
  const auto coordinator = context.persistentStoreCoordinator();
  return coordinator ? coordinator->firstPersistentStore() : nullptr;
}

// The comparison keeps the unsigned subtraction from wrapping: a log 4096 bytes over the kept
// length gives 4096, and one at or below it gives 0.
std::uint64_t logBeyondKept(const platform::NSPersistentStoreFileSizes& files) {
  constexpr std::uint64_t kKept = ReplayLimits::kDatabaseLogKeptBytes;
  return files.log > kKept ? files.log - kKept : 0;
}

}  // namespace

// With 400 KB of used pages, a 32 KB "-shm" file and a log 10 KB over the kept length, the answer
// is 442 KB. None means the size is unknown, which callers must not read as 0.
std::optional<std::uint64_t> CoreDataClient::storeSizeInBytes() const {
  const auto context = usableContext();
  const auto store = context ? openedStore(*context) : nullptr;
  const auto used = store ? store->usedBytes() : std::nullopt;
  const auto files = store ? store->fileSizes() : std::nullopt;
  if (!used || !files) return std::nullopt;
  return *used + files->sharedMemory + logBeyondKept(*files);
}

bool CoreDataClient::emptyStoreLog() {
  const auto context = usableContext();
  if (!context) return false;
  bool emptied = false;
  context->performBlockAndWait([&] {
    const auto store = openedStore(*context);
    const auto files = store ? store->fileSizes() : std::nullopt;
    emptied = files && logBeyondKept(*files) > 0 && store->checkpointTruncatingLog();
  });
  return emptied;
}

// Checked on every call, since resetStore() can detach the stores or swap the coordinator after
// the stack was built.
std::shared_ptr<platform::NSManagedObjectContext> CoreDataClient::usableContext() const {
  auto context = managedObjectContext();
  const auto coordinator = context->persistentStoreCoordinator();
  if (!coordinator || coordinator->persistentStores().empty()) return nullptr;
  return context;
}

// A ReplayError is caught inside the block so that it keeps its own name, code and text; the outer
// catcher would turn it into a generic error. `fetchFailure` affects just the exceptions that
// reach that catcher. The rollback has a catcher of its own, so an exception from it neither
// leaves the queue's block nor replaces the first failure.
DBResult<void> CoreDataClient::perform(platform::NSManagedObjectContext& context,
                                       const std::function<void()>& work,
                                       bool fetchFailure) const {
  std::optional<ReplayError> failure;
  context.performBlockAndWait([&] {
    const auto caught = ExceptionsCatcher::exceptionsCatcherBlock([&] {
      try {
        work();
      } catch (const ReplayError& error) {
        failure = error;
      }
    });
    if (caught) {
      failure = fetchFailure ? PersistenceError::makeFetchWithError(*caught) : ReplayError(*caught);
    }
    // Nothing of a failed call stays behind for the next caller's save.
    if (failure) (void)ExceptionsCatcher::exceptionsCatcherBlock([&] { context.rollback(); });
  });
  if (failure) return DBResult<void>::failure(std::move(*failure));
  return DBResult<void>::success();
}

namespace {

// Runs `fetch` over the request of a query; throws the fetch error for an exception or a failure.
template <class Rows>
Rows fetchRowsOf(const std::string& entityName, const DBQuery* query,
                 const std::function<std::optional<Rows>(const platform::NSFetchRequest&,
                                                         std::optional<platform::NSError>*)>& fetch) {
  platform::NSFetchRequest request(entityName);
  // A null query, or one of another type, leaves the request without predicate, order or limit, so
  // it selects all rows of the entity. deleteEntities() then deletes them all.
  const auto* coreDataQuery = dynamic_cast<const CoreDataQuery*>(query);
  std::optional<Rows> rows;
  std::optional<platform::NSError> error;
  // The predicate is built inside the block too, so an exception from a filter's format is
  // reported as a fetch error.
  const auto caught = ExceptionsCatcher::exceptionsCatcherBlock([&] {
    if (coreDataQuery != nullptr) {
      request.predicate = coreDataQuery->predicate();
      request.sortDescriptors = coreDataQuery->sortDescriptors();
      if (const auto limit = coreDataQuery->limit()) {
        // Core Data reads a limit of 0 as no limit. A limit of 50 stays 50, while -1 becomes 0
        // instead of wrapping to a huge unsigned number.
        request.fetchLimit = *limit > 0 ? static_cast<std::size_t>(*limit) : 0;
      }
    }
    rows = fetch(request, &error);
  });
  if (caught) throw PersistenceError::makeFetchWithError(*caught);
  if (!rows) {
    throw PersistenceError::makeFetchWithError(
        error.value_or(platform::NSError(platform::NSCocoaErrorDomain, 0)));
  }
  return std::move(*rows);
}

}  // namespace

std::vector<std::shared_ptr<platform::NSManagedObject>> CoreDataClient::executeFetch(
    platform::NSManagedObjectContext& context, const std::string& entityName,
    const DBQuery* query) const {
  using Rows = std::vector<std::shared_ptr<platform::NSManagedObject>>;
  // Rows is named explicitly because it can't be deduced from a lambda passed as a std::function.
  return fetchRowsOf<Rows>(entityName, query, [&](const auto& request, auto* error) {
    return context.executeFetchRequest(request, error);
  });
}

std::vector<platform::NSManagedObjectID> CoreDataClient::executeFetchForIDs(
    platform::NSManagedObjectContext& context, const std::string& entityName,
    const DBQuery* query) const {
  using Rows = std::vector<platform::NSManagedObjectID>;
  return fetchRowsOf<Rows>(entityName, query, [&](const auto& request, auto* error) {
    return context.executeFetchRequestForIDs(request, error);
  });
}

// Without changes it returns at once, so the log isn't checked either.
void CoreDataClient::saveContext(platform::NSManagedObjectContext& context) const {
  if (!context.hasChanges()) return;
  std::optional<platform::NSError> error;
  if (!context.save(&error)) {
    throw PersistenceError::makeContextError(
        error.value_or(platform::NSError(platform::NSCocoaErrorDomain, 0)));
  }
  const auto store = openedStore(context);
  const auto files = store ? store->fileSizes() : std::nullopt;
  if (!files || logBeyondKept(*files) == 0) return;
  // Whole file lengths count here, unlike in storeSizeInBytes(). With a limit of 1000 KB
  // (1,024,000 bytes), files of 900,000, 200,000 and 32,768 bytes make 1,132,768, so a log beyond
  // the kept length is emptied.
  const double onDisk = static_cast<double>(files->database + files->log + files->sharedMemory);
  // A log that could not be emptied now is tried again after the next save.
  if (onDisk > LocalStorageManager::databaseLimitInKb() * 1024.0) store->checkpointTruncatingLog();
}

// The body gets the rows while still on the context's queue, where managed objects have to be
// used. A platform exception from the body is reported as a fetch error as well.
DBResult<void> CoreDataClient::fetchRows(const std::string& entityName, const DBQuery* query,
                                         const RowsBody& body) {
  const auto context = usableContext();
  if (!context) return DBResult<void>::failure(CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack));
  return perform(
      *context, [&] { body(executeFetch(*context, entityName, query)); }, true);
}

// The body and the save share one block, so no other caller's work comes between them. If the body
// throws, the save is skipped.
DBResult<void> CoreDataClient::saveWith(const MapBody& body) {
  const auto context = usableContext();
  if (!context) return DBResult<void>::failure(CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack));
  return perform(
      *context,
      [&] {
        body(*context);
        saveContext(*context);
      },
      false);
}

// A query that matches no rows leaves the context unchanged, so it succeeds without writing.
DBResult<void> CoreDataClient::deleteEntities(const std::string& entityName,
                                              const std::shared_ptr<const DBQuery>& query) {
  const auto context = usableContext();
  if (!context) return DBResult<void>::failure(CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack));
  return perform(
      *context,
      [&] {
        // By id: rows that hold nothing are deleted without being read.
        for (const auto& id : executeFetchForIDs(*context, entityName, query.get())) {
          // This just marks the object as deleted; the row leaves the store with the save below.
          context->deleteObjectWithID(id);
        }
        saveContext(*context);
      },
      false);
}

// Replaces the store under the same context object, so pointers already handed out by
// managedObjectContext() stay bound to the client's store. A failure of the second attempt leaves
// the lambda as a ReplayError and becomes the result.
DBResult<void> CoreDataClient::resetStore() {
  const auto context = usableContext();
  if (!context) return DBResult<void>::failure(CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack));
  return perform(
      *context,
      [&] {
        // The context is passed here, unlike in openStore(), because its store is open and must be
        // detached first.
        destroyPersistentStore(context.get());
        // Not null here: a usable context means a store was already opened with this cached model.
        const auto model = managedObjectModel();
        std::shared_ptr<platform::NSPersistentStoreCoordinator> coordinator;
        try {
          coordinator = makePersistentStoreCoordinator(model);
        } catch (const ReplayError&) {
          SRLogger::log(LogCategory::replayPersistence, kStoreRetryWarning, LogLevel::warning, true,
                        true);
          destroyPersistentStore(nullptr);
          coordinator = makePersistentStoreCoordinator(model);
        }
        {
          // persistentStoreCoordinator() may read the pointer on another thread, outside the
          // context's queue.
          std::lock_guard lock(coordinatorMutex_);
          coordinator_ = coordinator;
        }
        context->setPersistentStoreCoordinator(std::move(coordinator));
      },
      false);
}

}  // namespace qvx::replay
