/*
 * Opens SQLite files as stores for a model and brings their tables into line with it. Adding a
 * store checks the path, opens a connection, turns on the write-ahead log, prepares the schema and
 * only then lists the store. Preparing first finds out by reads alone whether the file already
 * fits; if not, it compares layout texts and creates or extends tables in one transaction. The
 * coordinator's mutex guards the list of stores, while each store has a lock for its connection.
 * Removing a store empties that connection, after which its size queries give no value.
 */
#include "platform/coredata/persistent_store_coordinator.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

#include "platform/foundation/system/app_sandbox.h"

namespace platform {
namespace {

using coredata_detail::Connection;
using coredata_detail::quoted;
using coredata_detail::Table;

NSError storeError(int64_t code, const std::string& reason) {
  return NSError(NSCocoaErrorDomain, code,
                 ValueDict{{NSLocalizedFailureReasonErrorKey, Value(reason)}});
}

// The leading space lets the result follow a column name directly. Kinds that share a column type,
// such as integer16 and integer64, still differ in the layout text, so changing one to the other
// is not additive.
const char* columnType(const coredata_detail::Column& column) {
  if (column.toOne) return " INTEGER";
  switch (column.type) {
    case NSAttributeType::string:
      return " TEXT";
    case NSAttributeType::integer16:
    case NSAttributeType::integer32:
    case NSAttributeType::integer64:
    case NSAttributeType::boolean:
      return " INTEGER";
    case NSAttributeType::double_:
    case NSAttributeType::date:
      return " REAL";
    case NSAttributeType::binary:
      return " BLOB";
    case NSAttributeType::number:
      return "";  // no affinity: a value keeps its kind
  }
  return "";
}

// Key columns carry no NOT NULL, even for attributes that are not optional, because rows of all
// entities of a tree share the table and leave the keys of the others empty.
std::string createTableSQL(const Table& table) {
  std::string sql = "CREATE TABLE " + quoted(table.name) + " (Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT NOT NULL";
  for (const auto& c : table.columns) sql += ", " + quoted(c.name) + columnType(c);
  return sql + ")";
}

// Table "Note" with keys folder and date gives "Z_Note_folder_date". holdsModelSchema looks
// indexes up by this name, so a new scheme would make existing stores fail that check and gain a
// second set of indexes.
std::string indexName(const Table& table, const std::vector<std::string>& keys) {
  std::string name = "Z_" + table.name;
  for (const auto& k : keys) name += "_" + k;
  return name;
}

std::string createIndexSQL(const Table& table, const std::vector<std::string>& keys) {
  std::string list;
  for (const auto& k : keys) list += (list.empty() ? "" : ", ") + quoted(k);
  return "CREATE INDEX IF NOT EXISTS " + quoted(indexName(table, keys)) + " ON " + quoted(table.name) +
         " (" + list + ")";
}

// A query with one text column, as a list; none with `error` set on failure.
std::optional<std::vector<std::string>> texts(Connection& db, const std::string& sql,
                                              std::optional<NSError>* error) {
  sqlite3_stmt* statement = db.statement(sql, error);
  if (statement == nullptr) return std::nullopt;
  std::vector<std::string> list;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    // Copied at once, because SQLite's text pointer is good only until the next step or reset. A
    // null column becomes an empty string.
    list.emplace_back(text ? text : "");
  }
  if (rc != SQLITE_DONE) {
    // Taken before the reset, while the failed step is still the last call on the connection.
    if (error) *error = db.lastError();
    sqlite3_reset(statement);
    return std::nullopt;
  }
  sqlite3_reset(statement);
  return list;
}

// The layout text of a model, as sets of lines keyed by what they describe.
struct Layout {
  std::map<std::string, std::string> entities;                  // name -> parent
  std::map<std::pair<std::string, std::string>, std::string> keys;  // (entity, key) -> the rest
};

// Maps make the order of lines irrelevant, so a model that only reorders its declarations still
// compares as equal here. "attribute Note title string 1" is stored under (Note, title) as
// "attribute string 1", and "entity Note -" as Note with parent "-".
Layout parseLayout(const std::string& text) {
  Layout layout;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string verb, entity, name;
    words >> verb >> entity >> name;
    std::string rest;
    std::getline(words, rest);
    if (verb == "entity") {
      layout.entities[entity] = name;
    } else if (!verb.empty()) {
      layout.keys[{entity, name}] = verb + rest;
    }
  }
  return layout;
}

// Whether the store's layout can become the model's in place: the store's entities and keys are
// all kept unchanged; what is new is an entity, an optional attribute or a relationship.
bool isAdditiveChange(const Layout& stored, const Layout& wanted, std::string* why) {
  for (const auto& [entity, parent] : stored.entities) {
    auto it = wanted.entities.find(entity);
    if (it == wanted.entities.end() || it->second != parent) {
      *why = "entity " + entity + " was removed or moved";
      return false;
    }
  }
  for (const auto& [key, rest] : stored.keys) {
    auto it = wanted.keys.find(key);
    if (it == wanted.keys.end() || it->second != rest) {
      *why = "key " + key.first + "." + key.second + " was removed or changed";
      return false;
    }
  }
  for (const auto& [key, rest] : wanted.keys) {
    // Keys of an entity the store lacks pass unchecked: no row of that entity exists yet that
    // could miss a value.
    if (stored.keys.count(key) || !stored.entities.count(key.first)) continue;
    // The last character is the optional flag written by the model, so "attribute string 0" is
    // refused. Relationships pass, as a missing link is simply null.
    if (rest.rfind("attribute", 0) == 0 && rest.back() != '1') {
      *why = "new attribute " + key.first + "." + key.second + " is not optional";
      return false;
    }
  }
  return true;
}

// Works on an empty file and on an older store alike, adding only what is missing; nothing is
// dropped. The caller must hold a transaction, so that a failure halfway can be rolled back.
bool createSchema(Connection& db, const NSManagedObjectModel& model, std::optional<NSError>* error) {
  std::set<std::string> existing;
  auto tables = texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'", error);
  if (!tables) return false;
  existing.insert(tables->begin(), tables->end());
  for (const NSEntityDescription* entity : model.entities()) {
    // Sub-entities have no table of their own; their keys are already columns of the root's.
    if (entity->superentity() != nullptr) continue;
    const Table& table = entity->table();
    if (!existing.count(table.name)) {
      if (!db.exec(createTableSQL(table), error)) return false;
    } else {
      auto columns = texts(db, "SELECT name FROM pragma_table_info(" + std::string("'") + table.name + "')", error);
      if (!columns) return false;
      std::set<std::string> have(columns->begin(), columns->end());
      for (const auto& c : table.columns) {
        if (have.count(c.name)) continue;
        // Existing rows read null in the new column, which is why isAdditiveChange demands
        // optional attributes. The column goes to the end of the table, so its place in the file
        // can differ from its place in the model, and queries have to name their columns.
        if (!db.exec("ALTER TABLE " + quoted(table.name) + " ADD COLUMN " + quoted(c.name) + columnType(c), error)) {
          return false;
        }
      }
    }
    for (const auto& keys : table.indexes) {
      if (!db.exec(createIndexSQL(table, keys), error)) return false;
    }
  }
  if (!db.exec("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE)", error)) {
    return false;
  }
  // Prepared only now, since SQLite cannot prepare an insert into a table that does not exist yet.
  sqlite3_stmt* put = db.statement("INSERT OR REPLACE INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?)", error);
  if (put == nullptr) return false;
  for (const auto& [key, value] : {std::pair{"version", model.versionIdentifier()},
                                   std::pair{"layout", model.layoutText()}}) {
    sqlite3_bind_text(put, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_text(put, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    if (!db.run(put, error)) return false;
  }
  return true;
}

// Whether the database already has the model's layout: the version and layout the model would
// write, and each of its tables and indexes. A store made or migrated for the model has all of
// them (they are written in one transaction), so there is nothing to write. Reads only.
bool holdsModelSchema(Connection& db, const NSManagedObjectModel& model,
                      const std::set<std::string>& names) {
  if (!names.count("Z_METADATA")) return false;
  for (const NSEntityDescription* entity : model.entities()) {
    if (entity->superentity() != nullptr) continue;
    const Table& table = entity->table();
    if (!names.count(table.name)) return false;
    for (const auto& keys : table.indexes) {
      if (!names.count(indexName(table, keys))) return false;
    }
  }
  sqlite3_stmt* stored = db.statement(
      "SELECT Z_KEY, Z_VALUE FROM Z_METADATA WHERE Z_KEY IN ('version', 'layout')", nullptr);
  // A failed read counts as not holding the schema, and no error is reported: the caller then
  // takes the full path, which reports its own.
  if (stored == nullptr) return false;
  bool version = false, layout = false;
  int rc;
  while ((rc = sqlite3_step(stored)) == SQLITE_ROW) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stored, 0));
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stored, 1));
    if (key == nullptr || value == nullptr) continue;
    // The byte count is asked for after the text, so it is the length of the UTF-8 form.
    const std::string_view text(value, static_cast<std::size_t>(sqlite3_column_bytes(stored, 1)));
    if (std::string_view(key) == "version") version = text == model.versionIdentifier();
    if (std::string_view(key) == "layout") layout = text == model.layoutText();
  }
  sqlite3_reset(stored);
  // Both flags start false, so a missing row counts as a difference, as does a read that broke off
  // before its end.
  return rc == SQLITE_DONE && version && layout;
}

// Makes the database's layout that of the model, in one transaction (none when it already is).
bool prepareSchema(Connection& db, const NSManagedObjectModel& model, bool migrate,
                   std::optional<NSError>* error) {
  auto named = texts(db, "SELECT name FROM sqlite_master WHERE type IN ('table', 'index')", error);
  if (!named) return false;
  const std::set<std::string> names(named->begin(), named->end());
  // The common reopening of a store ends here, without taking a write lock.
  if (holdsModelSchema(db, model, names)) return true;
  auto tables = texts(db, "SELECT name FROM sqlite_master WHERE type = 'table'", error);
  if (!tables) return false;
  // IMMEDIATE takes the write lock at the start, so a busy database fails here and not midway
  // through the changes.
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  auto fail = [&] {
    // No error is passed, so the rollback cannot replace the error that led to it. Table creation
    // is transactional in SQLite, so half-made tables vanish as well.
    db.exec("ROLLBACK", nullptr);
    return false;
  };
  // A file without tables is a new store and goes straight to createSchema. One that has tables
  // must include Z_METADATA, or it belongs to something else and is left unchanged.
  if (!tables->empty()) {
    bool ours = false;
    for (const auto& t : *tables) ours = ours || t == "Z_METADATA";
    if (!ours) {
      if (error) *error = storeError(NSPersistentStoreInvalidTypeError, "The file is not a store of this kind.");
      return fail();
    }
    auto layout = texts(db, "SELECT Z_VALUE FROM Z_METADATA WHERE Z_KEY = 'layout'", error);
    if (!layout) return fail();
    if (layout->size() != 1) {
      if (error) *error = storeError(NSPersistentStoreInvalidTypeError, "The store has no model layout.");
      return fail();
    }
    // If only the version or the indexes differ, the texts are equal and createSchema updates the
    // store even without the migration options.
    if (layout->front() != model.layoutText()) {
      std::string why = "the store's model differs";
      // Without `migrate` the comparison is skipped and `why` keeps its general wording; otherwise
      // it names the first entity or key that stands in the way.
      if (!migrate || !isAdditiveChange(parseLayout(layout->front()), parseLayout(model.layoutText()), &why)) {
        if (error) {
          *error = storeError(migrate ? NSMigrationError : NSPersistentStoreIncompatibleVersionHashError,
                              "The model used to open the store is incompatible with the one used to "
                              "create the store: " + why + ".");
        }
        return fail();
      }
    }
  }
  if (!createSchema(db, model, error)) return fail();
  if (!db.exec("COMMIT", error)) return fail();
  return true;
}

}  // namespace

NSPersistentStoreCoordinator::NSPersistentStoreCoordinator(
    std::shared_ptr<const NSManagedObjectModel> model)
    : model_(std::move(model)) {}

NSPersistentStoreCoordinator::~NSPersistentStoreCoordinator() {
  // Others may still hold a store after the coordinator is gone, so its connection is closed here
  // under its lock and the object is left without one.
  for (auto& store : stores_) {
    std::lock_guard guard(store->lock());
    store->connection_.reset();
  }
}

std::shared_ptr<NSPersistentStore> NSPersistentStoreCoordinator::addPersistentStore(
    const std::string& type, const std::optional<std::string>& configuration, const URL& url,
    const ValueDict& options, std::optional<NSError>* error) {
  if (type != NSSQLiteStoreType || configuration.has_value() || !model_) {
    if (error) *error = storeError(NSPersistentStoreInvalidTypeError, "Unsupported store type or configuration.");
    return nullptr;
  }
  const std::string path = AppSandbox::resolve(url.path());
  // Tested before the open, so SQLite does not touch a refused path.
  if (path.empty() || !AppSandbox::mayWrite(path)) {
    if (error) *error = NSError("NSPOSIXErrorDomain", EPERM);
    return nullptr;
  }
  auto connection = Connection::open(path, error);
  if (!connection) return nullptr;
  // A file that is not a database fails here, at its first read. Set before the journal mode:
  // a new file turns to the write-ahead log through a rollback journal, which this level syncs
  // once instead of twice.
  if (!connection->exec("PRAGMA synchronous = NORMAL", error)) return nullptr;
  auto mode = texts(*connection, "PRAGMA journal_mode = WAL", error);
  if (!mode) return nullptr;
  // SQLite answers with the mode in effect and does not fail when it cannot switch, so the answer
  // itself has to be checked.
  if (mode->size() != 1 || mode->front() != "wal") {
    if (error) *error = storeError(NSPersistentStoreOpenError, "The store cannot use a write-ahead log.");
    return nullptr;
  }
  // An option that is missing or has no boolean value counts as no.
  auto yes = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->second.asBool().value_or(false);
  };
  // Both options are needed; with only one, a store whose layout differs is refused.
  const bool migrate = yes(NSMigratePersistentStoresAutomaticallyOption) &&
                       yes(NSInferMappingModelAutomaticallyOption);
  if (!prepareSchema(*connection, *model_, migrate, error)) return nullptr;

  auto store = std::make_shared<NSPersistentStore>();
  store->type_ = type;
  store->url_ = url;
  store->path_ = path;
  store->options_ = options;
  store->connection_ = std::move(connection);
  // Taken only for the list, so opening and migrating a file do not hold up other callers. The
  // store is listed last, when its schema is ready.
  std::lock_guard guard(mutex_);
  stores_.push_back(store);
  return store;
}

// Returns a copy, so the caller can walk it without the lock while stores are added or removed.
std::vector<std::shared_ptr<NSPersistentStore>> NSPersistentStoreCoordinator::persistentStores() const {
  std::lock_guard guard(mutex_);
  return stores_;
}

std::shared_ptr<NSPersistentStore> NSPersistentStoreCoordinator::firstPersistentStore() const {
  std::lock_guard guard(mutex_);
  return stores_.empty() ? nullptr : stores_.front();
}

// Takes the store off the list first and closes it afterwards. The two locks are not held
// together, so waiting for a busy store does not block the list. The file itself stays.
bool NSPersistentStoreCoordinator::removePersistentStore(
    const std::shared_ptr<NSPersistentStore>& store, std::optional<NSError>* error) {
  {
    std::lock_guard guard(mutex_);
    auto it = std::find(stores_.begin(), stores_.end(), store);
    if (!store || it == stores_.end()) {
      if (error) *error = storeError(NSPersistentStoreInvalidTypeError, "The store is not one of this coordinator's.");
      return false;
    }
    stores_.erase(it);
  }
  // Waits for whoever holds the store's lock, so the connection is not closed under a running
  // operation.
  std::lock_guard guard(store->lock());
  store->connection_.reset();
  return true;
}

std::optional<std::uint64_t> NSPersistentStore::usedBytes() const {
  std::lock_guard guard(mutex_);
  if (!connection_) return std::nullopt;
  // One number from a pragma that answers one row; none when it fails.
  const auto pragma = [this](const char* sql) -> std::optional<std::int64_t> {
    sqlite3_stmt* statement = connection_->statement(sql, nullptr);
    if (statement == nullptr) return std::nullopt;
    std::optional<std::int64_t> value;
    if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
    return value;
  };
  const auto pages = pragma("PRAGMA page_count");
  const auto freePages = pragma("PRAGMA freelist_count");
  const auto pageSize = pragma("PRAGMA page_size");
  // More free pages than pages would make the difference negative, and the cast would turn it into
  // a huge number.
  if (!pages || !freePages || !pageSize || *freePages > *pages || *pageSize <= 0) {
    return std::nullopt;
  }
  // With 100 pages, 20 of them free, and 4096 bytes a page, this is 80 * 4096 = 327680 bytes.
  return static_cast<std::uint64_t>(*pages - *freePages) * static_cast<std::uint64_t>(*pageSize);
}

std::optional<NSPersistentStoreFileSizes> NSPersistentStore::fileSizes() const {
  std::lock_guard guard(mutex_);
  if (!connection_) return std::nullopt;
  const auto sizeOf = [](const std::string& file) -> std::uint64_t {
    struct stat info {};
    // A file that is missing or cannot be examined counts as 0 bytes, so an absent log looks the
    // same as an empty one.
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  };
  return NSPersistentStoreFileSizes{sizeOf(path_), sizeOf(path_ + "-wal"), sizeOf(path_ + "-shm")};
}

bool NSPersistentStore::checkpointTruncatingLog() const {
  std::lock_guard guard(mutex_);
  // Also false when the store has been removed, since its connection is then null.
  return connection_ && connection_->checkpointTruncatingLog();
}

}  // namespace platform
