#pragma once

// A context of an object-graph store: the objects of one unit of work over the coordinator's
// store. Its work runs on its own serial queue: performBlockAndWait runs a block there and waits
// (a call from a block of the same context runs at once), and every other member is called only
// from inside such a block.
//
// Unsaved changes live in an open transaction of the store's connection: a fetch first writes
// those of the tables it reads there, so it sees the context's inserts and changes and none of its
// deleted rows, while other connections see nothing before save.
//
// How a fetch runs in SQLite: the entity's tree by Z_ENT, the predicate with every value bound
// (`IS ?` for ==, `IN (?, …)` for lists; an empty list selects nothing; a list past the variable
// limit goes through a temporary table filled by bound inserts), sort descriptors, `LIMIT ?`. A
// key path over one to-one relationship is a sub-select (the comparisons of one AND over the same
// relationship share one); a sub-select that finds at most kResolvedHopRows rows is read first
// and its row ids are bound in its place, so the link's index serves the fetch and its order.
// AND/OR runs are written as balanced trees of parentheses, since SQLite refuses expressions
// nested past 1000 levels and reads a flat chain as nested. An OR over rows of equalities on the
// same plain keys of more than kInlineRowValues values goes into an indexed temporary table,
// matched by EXISTS (SQLite prepares statements with many bound values in quadratic time).
// The select list names only the columns of the tree that some row may hold a value in (each
// column costs SQLite a step per row and the reader a call); the connection knows them per table
// (counted once, marked as the context writes, dropped when another connection's commit changes
// the data version). Comparisons are two-valued: a missing value never matches == or IN, so NOT
// of it does; a text compared with a numeric column reads as the number it parses to, otherwise
// it matches nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_map>
#include <vector>

#include "platform/coredata/fetch_request.h"
#include "platform/coredata/managed_object.h"
#include "platform/coredata/persistent_store_coordinator.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/values/ns_error.h"

namespace platform {

enum class NSManagedObjectContextConcurrencyType { privateQueue, mainQueue };

// A row of a store: its entity and its row id.
struct NSManagedObjectID {
  const NSEntityDescription* entity = nullptr;
  std::int64_t pk = 0;
};

class NSManagedObjectContext : public std::enable_shared_from_this<NSManagedObjectContext> {
 public:
  static std::shared_ptr<NSManagedObjectContext> make(NSManagedObjectContextConcurrencyType type);
  ~NSManagedObjectContext();
  NSManagedObjectContext(const NSManagedObjectContext&) = delete;
  NSManagedObjectContext& operator=(const NSManagedObjectContext&) = delete;

  NSManagedObjectContextConcurrencyType concurrencyType() const { return type_; }
  // Setting a coordinator drops the context's objects and unsaved changes.
  void setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator);
  std::shared_ptr<NSPersistentStoreCoordinator> persistentStoreCoordinator() const;
  std::shared_ptr<const NSManagedObjectModel> managedObjectModel() const;

  // Runs `block` on the context's queue and waits for it; exceptions reach the caller.
  void performBlockAndWait(const std::function<void()>& block);

  std::shared_ptr<NSManagedObject> insertNewObject(const NSEntityDescription& entity);
  // The objects the request selects, each of its entity's class; none with `error` set when the
  // store fails. Raises NSInvalidArgumentException for an entity the model lacks, a key no
  // entity of the entity's tree has, and a sort key that is not an attribute.
  std::optional<std::vector<std::shared_ptr<NSManagedObject>>> executeFetchRequest(
      const NSFetchRequest& request, std::optional<NSError>* error);
  // The rows the request selects, as ids, without making objects of them; fails and raises as
  // executeFetchRequest does.
  std::optional<std::vector<NSManagedObjectID>> executeFetchRequestForIDs(const NSFetchRequest& request,
                                                                          std::optional<NSError>* error);
  // deleteObject for the row of an id: a row that holds no to-many relationship and has no object
  // in the context is deleted by id alone when the changes are written.
  void deleteObjectWithID(const NSManagedObjectID& id);
  // Marks the object deleted; saving deletes its row and the rows its cascading relationships
  // hold, and clears the links of the others.
  void deleteObject(const std::shared_ptr<NSManagedObject>& object);
  bool hasChanges() const;
  // Writes the unsaved changes; false with `error` set when the store fails (the changes stay
  // unsaved, unless the store dropped them).
  bool save(std::optional<NSError>* error);
  // Drops every unsaved change.
  void rollback();

 private:
  friend class NSManagedObject;
  // The objects of one table by row id; entries whose object is gone are pruned when the map
  // has doubled since the last pruning.
  struct TableObjects {
    std::unordered_map<std::int64_t, std::weak_ptr<NSManagedObject>> byRow;
    std::size_t pruneAt = 1024;
  };

  // The key columns read for a row: (table column, statement column) pairs.
  using ReadColumns = std::vector<std::pair<int, int>>;
  // What a fetch of an entity reads: "t0.Z_PK, t0.Z_ENT" and the columns of its tree that some
  // row may hold a value in (as the connection knows them); every other column is NULL.
  struct FetchShape {
    std::string selectList;
    std::vector<int> position;  // the statement column of each table column; -1 when not read
    std::unordered_map<const NSEntityDescription*, ReadColumns> rowColumns;  // by row entity
    const ReadColumns& columnsOf(const NSEntityDescription& rowEntity);
  };
  // The fetch shapes of a table, by fetched entity; rebuilt when the columns in use change.
  struct TableReads {
    std::uint64_t generation = 0;
    std::unordered_map<const NSEntityDescription*, FetchShape> shapes;
    FetchShape& shapeFor(const NSEntityDescription& entity, const std::vector<bool>& inUse);
  };

  explicit NSManagedObjectContext(NSManagedObjectContextConcurrencyType type);
  // The reads of `table` for the connection's columns in use, which it counts first when it does
  // not know them; null when they cannot be counted (every column is read then). Called inside a
  // transaction.
  TableReads* tableReads(coredata_detail::Connection& db, const coredata_detail::Table& table);
  // The store the context works on (the coordinator's first), locked; a change of store drops
  // the context's state first. Null when there is none.
  std::shared_ptr<NSPersistentStore> currentStore(std::optional<NSError>* error);
  // Whether a statement reading `tables` must have the unsaved changes written first (it sees
  // them then); changes in other tables wait for save or a fetch that reads them.
  // A selected row: its entity, its row id, and the statement, whose key columns are those of
  // `columns` (or, when it is null, the table's from column 2 on).
  struct FetchedRow {
    const NSEntityDescription* entity;
    std::int64_t pk;
    sqlite3_stmt* statement;
    const ReadColumns* columns;
  };
  using RowVisitor = std::function<void(const FetchedRow&)>;
  // Runs a fetch, handing each selected row to `visit` (without its columns when `idsOnly`);
  // false with `error` set. A request without sort descriptors comes in insertion order when
  // `insertionOrder` is set.
  bool runFetch(const NSFetchRequest& request, bool idsOnly, std::optional<NSError>* error,
                const RowVisitor& visit, bool insertionOrder = false);
  std::optional<std::vector<std::shared_ptr<NSManagedObject>>> fetchObjects(
      const NSFetchRequest& request, std::optional<NSError>* error, bool insertionOrder);
  bool needsFlush(const std::vector<const coredata_detail::Table*>& tables) const;
  // Objects inserted, changed or deleted, or rows deleted, that are not written yet.
  bool hasPendingWrites() const;
  // Writes the unsaved changes into the open transaction.
  bool flush(coredata_detail::Connection& db, std::optional<NSError>* error);
  bool begin(coredata_detail::Connection& db, std::optional<NSError>* error);
  bool deleteRow(coredata_detail::Connection& db, const NSEntityDescription& entity, std::int64_t pk,
                 std::optional<NSError>* error);
  void forgetAll();
  std::shared_ptr<NSManagedObject> registered(const coredata_detail::Table& table, std::int64_t pk) const;
  // The object of a row read by a statement whose columns from `firstColumn` on are the table's;
  // `columns` as in FetchedRow.
  std::shared_ptr<NSManagedObject> materialize(const NSEntityDescription& entity, std::int64_t pk,
                                               sqlite3_stmt* row, int firstColumn,
                                               const ReadColumns* columns = nullptr);
  std::shared_ptr<NSManagedObject> objectWithID(const NSEntityDescription& destination, std::int64_t pk);
  void loadObject(const NSManagedObject& object);
  std::vector<std::shared_ptr<NSManagedObject>> fetchRelated(const NSManagedObject& object,
                                                             const NSRelationshipDescription& relationship);
  void noteChanged(NSManagedObject& object);

  const NSManagedObjectContextConcurrencyType type_;
  std::shared_ptr<DispatchQueue> queue_;
  mutable std::mutex coordinatorMutex_;
  std::shared_ptr<NSPersistentStoreCoordinator> coordinator_;
  std::shared_ptr<NSPersistentStore> store_;  // the store the state below belongs to
  std::unordered_map<const coredata_detail::Table*, TableObjects> objects_;
  // The entry of objects_ materialize used last (entries stay in place until objects_ is cleared).
  const coredata_detail::Table* lastTable_ = nullptr;
  TableObjects* lastObjects_ = nullptr;
  std::unordered_map<const coredata_detail::Table*, TableReads> tableReads_;
  // The statement text (from FROM on) of fetches by one comparison of a plain key, by shape.
  std::unordered_map<std::string, std::string> simpleFetches_;
  // The text of inserts, by table and the columns they give a value.
  std::unordered_map<std::string, std::string> insertStatements_;
  std::vector<std::shared_ptr<NSManagedObject>> inserted_;  // not yet written
  std::vector<std::shared_ptr<NSManagedObject>> changed_;   // written, with changed values
  std::vector<std::shared_ptr<NSManagedObject>> deleted_;   // not yet deleted in the store
  std::vector<std::shared_ptr<NSManagedObject>> touched_;   // written in the open transaction
  std::vector<std::shared_ptr<NSManagedObject>> insertedWritten_;  // new rows of the transaction
  std::vector<NSManagedObjectID> deletedRows_;  // deleted by id, not yet in the store
  bool inTransaction_ = false;
};

}  // namespace platform
