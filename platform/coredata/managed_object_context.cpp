#include "platform/coredata/managed_object_context.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "platform/coredata/store_values.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/message_send.h"

namespace platform {

using coredata_detail::Column;
using coredata_detail::Connection;
using coredata_detail::quoted;
using coredata_detail::Table;

namespace {

NSError noStoreError() {
  return NSError(NSCocoaErrorDomain, 134060,
                 ValueDict{{NSLocalizedFailureReasonErrorKey,
                            Value("The context has no persistent store to work on.")}});
}

// Reads the stored values of an entity's keys from the current row of a statement whose columns
// from `firstColumn` on are the table's; the table's other columns belong to other entities of
// its tree and are not read.
void readKeyValues(coredata_detail::RowValues& values, const NSEntityDescription& entity,
                   sqlite3_stmt* row, int firstColumn) {
  const Table& table = entity.table();
  // Gathered first, so the row keeps them in one allocation of their own size.
  thread_local std::vector<std::pair<int, Value>> present;
  present.clear();
  for (const int column : entity.keyColumns()) {
    // Most keys of a row are absent: those are left out without building a value.
    coredata_detail::readColumnInto(row, firstColumn + column, table.columns[column], [&](auto&& value) {
      present.emplace_back(std::piecewise_construct, std::forward_as_tuple(column),
                           std::forward_as_tuple(std::forward<decltype(value)>(value)));
    });
  }
  values.assign(present);
}

// The same for the keys of `columns` (table column, statement column, in column order); the
// entity's other keys hold no value. Few are read: they go into the row directly.
void readKeyValues(coredata_detail::RowValues& values, const NSEntityDescription& entity,
                   sqlite3_stmt* row, const std::vector<std::pair<int, int>>& columns) {
  const Table& table = entity.table();
  values.clear();
  values.reserve(columns.size());
  for (const auto& [column, at] : columns) {
    coredata_detail::readColumnInto(row, at, table.columns[column], [&, column = column](auto&& value) {
      values.append(column, std::forward<decltype(value)>(value));
    });
  }
}

// A new object of a row's class (the entity's class, which descends from NSManagedObject): alloc
// and the runtime-dispatched init, its result checked once.
std::shared_ptr<NSManagedObject> makeRowObject(Class* cls) {
  Id made = msgSend<Id>(cls->allocInstance(), QVX_SEL("init"));
  // The rows of a fetch share one C++ type: a type found to be an NSManagedObject once is not
  // searched again.
  // typeid takes named references: a dereference inside its operand would be evaluated there.
  thread_local const std::type_info* rowType = nullptr;
  if (made && rowType != nullptr) {
    const auto& instance = *made;
    if (typeid(instance) == *rowType) {
      return std::static_pointer_cast<NSManagedObject>(std::move(made));
    }
  }
  auto object = std::dynamic_pointer_cast<NSManagedObject>(made);
  if (!object) {
    NSException::raise(NSInvalidArgumentException,
                       "instances of " + cls->name() + " are not NSManagedObjects");
  }
  const NSManagedObject& row = *object;
  rowType = &typeid(row);
  return object;
}

// The column of a key in an entity or any of its sub-entities; raises when none has it.
const Column& columnInTree(const NSEntityDescription& entity, const std::string& key) {
  if (const int own = entity.columnOf(key); own >= 0) return entity.table().columns[own];
  for (const NSEntityDescription* member : entity.entityTree()) {
    const int column = member->columnOf(key);
    if (column >= 0) return entity.table().columns[column];
  }
  NSException::raise(NSInvalidArgumentException,
                     "keypath " + key + " not found in entity " + entity.name());
}

// Rows deleted by id go this many at a time through one statement.
constexpr std::size_t kDeleteRun = 128;

// Deletes the rows ids[from, to), all of `table`, in one statement of kDeleteRun places: those
// beyond the run repeat its last id.
bool deleteRowsByID(Connection& db, const Table& table, const std::vector<NSManagedObjectID>& ids,
                    std::size_t from, std::size_t to, std::optional<NSError>* error) {
  std::string sql = "DELETE FROM " + quoted(table.name) + " WHERE Z_PK IN (?";
  for (std::size_t i = 1; i < kDeleteRun; ++i) sql += ", ?";
  sqlite3_stmt* remove = db.statement(sql + ")", error);
  if (remove == nullptr) return false;
  for (std::size_t i = 0; i < kDeleteRun; ++i) {
    sqlite3_bind_int64(remove, static_cast<int>(i + 1), ids[std::min(from + i, to - 1)].pk);
  }
  return db.run(remove, error);
}

// A to-one hop whose subquery selects at most this many rows is fetched with their ids bound.
constexpr std::size_t kResolvedHopRows = 32;

// A list too long to bind in the statement itself: rows of `width` values, which go into a
// temporary table by bound inserts before the statement runs.
struct ListTable {
  std::size_t width = 1;
  std::vector<Value> values;  // row by row
};

// The SQL of a fetch: the WHERE text with its bound values, long lists set aside for temporary
// tables.
// A to-one hop's subquery, kept so the rows it selects can be read before the fetch: a short
// list of row ids in their place lets SQLite use the link's index (and its order) directly.
struct HopQuery {
  std::string sql;  // "SELECT <alias>.Z_PK FROM ... WHERE ..."
  std::vector<Value> binds;
  bool resolvable = true;  // false when it reads a temporary list table
};
using ResolvedHops = std::vector<std::optional<std::vector<std::int64_t>>>;

struct Query {
  std::string sql;
  std::vector<Value> binds;
  std::vector<ListTable> lists;
  std::vector<const Table*> tables;  // the tables the statement reads
  std::vector<HopQuery> hops;        // in the order they appear in the statement
  const ResolvedHops* resolved = nullptr;  // the row ids of hops read already, by hop
  std::size_t nextHop = 0;
  int aliases = 1;
  int variableLimit = 999;
  // Whether `count` more values still fit in the statement.
  bool fits(std::size_t count) const {
    return count + binds.size() + 64 <= static_cast<std::size_t>(variableLimit);
  }
};

std::string listTableName(std::size_t index, std::size_t width) {
  return "Z_LIST_" + std::to_string(index) + "_" + std::to_string(width);
}

std::string entityFilter(const NSEntityDescription& entity, const std::string& alias, Query& q) {
  if (entity.superentity() == nullptr) return "";
  std::string text = alias + ".Z_ENT IN (";
  bool first = true;
  for (const NSEntityDescription* member : entity.entityTree()) {
    text += first ? "?" : ", ?";
    first = false;
    q.binds.emplace_back(member->name());
  }
  return text + ")";
}

std::string comparisonSQL(const NSPredicate& p, const NSEntityDescription& entity,
                          const std::string& alias, const std::string& key, Query& q);

// The to-one relationship a key path goes over ("dbSession" of "dbSession.visitorId"); empty for a
// plain key. Raises for a path over more than one relationship.
std::string hopOf(const std::string& key) {
  const auto dot = key.find('.');
  if (dot == std::string::npos) return "";
  if (key.find('.', dot + 1) != std::string::npos) {
    NSException::raise(NSInvalidArgumentException, "keypath " + key + " goes over more than one relationship");
  }
  return key.substr(0, dot);
}

// Comparisons over one to-one relationship, all of which its destination row must pass: one
// subquery of that row, so the destination's indexes serve them together.
std::string hopSQL(const std::vector<const NSPredicate*>& comparisons, const NSEntityDescription& entity,
                   const std::string& alias, const std::string& link, Query& q) {
  const Column& column = columnInTree(entity, link);
  if (!column.toOne) {
    NSException::raise(NSInvalidArgumentException,
                       "keypath " + comparisons.front()->keyPath() + ": " + link +
                           " is not a to-one relationship of " + entity.name());
  }
  const std::size_t hop = q.nextHop++;
  q.tables.push_back(&column.destination->table());
  const std::string col = alias + "." + quoted(link);
  if (q.resolved != nullptr && hop < q.resolved->size() && (*q.resolved)[hop]) {
    const std::vector<std::int64_t>& rows = *(*q.resolved)[hop];
    if (rows.empty()) return "0";
    std::string text = "(" + col + " IS NOT NULL AND " + col + " IN (";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      text += i ? ", ?" : "?";
      q.binds.emplace_back(rows[i]);
    }
    return text + "))";
  }
  const std::string inner = "t" + std::to_string(q.aliases++);
  const std::size_t firstBind = q.binds.size();
  const std::size_t lists = q.lists.size();
  std::string where;
  for (const NSPredicate* comparison : comparisons) {
    where += (where.empty() ? "" : " AND ") +
             comparisonSQL(*comparison, *column.destination, inner,
                           comparison->keyPath().substr(link.size() + 1), q);
  }
  const std::string select = "SELECT " + inner + ".Z_PK FROM " +
                             quoted(column.destination->table().name) + " " + inner + " WHERE " + where;
  if (q.resolved == nullptr) {
    q.hops.push_back(HopQuery{select,
                              std::vector<Value>(q.binds.begin() + static_cast<std::ptrdiff_t>(firstBind),
                                                 q.binds.end()),
                              q.lists.size() == lists});
  }
  return "(" + col + " IS NOT NULL AND " + col + " IN (" + select + "))";
}

std::string comparisonSQL(const NSPredicate& p, const NSEntityDescription& entity,
                          const std::string& alias, const std::string& key, Query& q) {
  if (const std::string link = hopOf(key); !link.empty()) return hopSQL({&p}, entity, alias, link, q);
  const Column& column = columnInTree(entity, key);
  const std::string col = alias + "." + quoted(key);
  if (p.op() == NSPredicate::Operator::in) {
    std::vector<Value> items;
    if (const ValueArray* list = p.value().arrayPtr()) {
      for (const Value& item : *list) {
        auto operand = coredata_detail::operandFor(column, item);
        if (operand && !operand->isNone()) items.push_back(std::move(*operand));
      }
    }
    if (items.empty()) return "0";
    if (!q.fits(items.size())) {
      const std::string table = "temp." + quoted(listTableName(q.lists.size(), 1));
      q.lists.push_back(ListTable{1, std::move(items)});
      return "(" + col + " IS NOT NULL AND " + col + " IN (SELECT c0 FROM " + table + "))";
    }
    std::string text = "(" + col + " IS NOT NULL AND " + col + " IN (";
    for (std::size_t i = 0; i < items.size(); ++i) text += i ? ", ?" : "?";
    for (auto& item : items) q.binds.push_back(std::move(item));
    return text + "))";
  }
  auto operand = coredata_detail::operandFor(column, p.value());
  const bool equal = p.op() == NSPredicate::Operator::equal;
  if (!operand) return equal ? "0" : "1";
  q.binds.push_back(std::move(*operand));
  return col + (equal ? " IS ?" : " IS NOT ?");
}

std::string predicateSQL(const NSPredicate& p, const NSEntityDescription& entity,
                         const std::string& alias, Query& q);

// Terms joined by AND or OR as a balanced tree of parentheses: SQLite reads a flat chain
// "a OR b OR c ..." as nested expressions and refuses one nested deeper than its limit (1000),
// while a balanced tree nests as deep as the logarithm of the count.
std::string joinBalanced(const std::vector<std::string>& terms, std::size_t from, std::size_t to,
                         const char* op) {
  if (to - from == 1) return terms[from];
  constexpr std::size_t kFlat = 16;  // a short run stays flat
  std::string text = "(";
  if (to - from <= kFlat) {
    for (std::size_t i = from; i < to; ++i) text += (i == from ? "" : op) + terms[i];
    return text + ")";
  }
  const std::size_t step = (to - from + kFlat - 1) / kFlat;
  for (std::size_t i = from; i < to; i += step) {
    text += (i == from ? "" : op) + joinBalanced(terms, i, std::min(to, i + step), op);
  }
  return text + ")";
}

// The keys of an OR over conjunctions of equalities that all test the same plain keys in the
// same order ("(a == %@ AND b == %@) OR (a == %@ AND b == %@) ..."); empty for any other OR.
std::vector<std::string> equalityRowKeys(const NSPredicate& p) {
  std::vector<std::string> keys;
  auto termsOf = [](const NSPredicate& sub) {
    std::vector<const NSPredicate*> terms;
    if (sub.kind() == NSPredicate::Kind::comparison) {
      terms.push_back(&sub);
    } else if (sub.kind() == NSPredicate::Kind::andPredicate) {
      for (const auto& term : sub.subpredicates()) terms.push_back(term.get());
    }
    return terms;
  };
  for (std::size_t i = 0; i < p.subpredicates().size(); ++i) {
    const auto terms = termsOf(*p.subpredicates()[i]);
    if (terms.empty() || (i > 0 && terms.size() != keys.size())) return {};
    for (std::size_t k = 0; k < terms.size(); ++k) {
      const NSPredicate& term = *terms[k];
      if (term.kind() != NSPredicate::Kind::comparison || term.op() != NSPredicate::Operator::equal ||
          term.keyPath().find('.') != std::string::npos) {
        return {};
      }
      if (i == 0) {
        keys.push_back(term.keyPath());
      } else if (term.keyPath() != keys[k]) {
        return {};
      }
    }
  }
  return keys;
}

// The values an OR over rows of equalities binds in its statement at most. SQLite prepares a
// statement with many bound values in time quadratic in their count (its code generator compares
// each with the ones before), so thousands of pairs would take seconds.
constexpr std::size_t kInlineRowValues = 256;

// An OR over rows of equalities too long to bind in the statement: the rows go into a temporary
// table, and a row of the entity matches when one of them equals it key by key (IS, as the
// equalities compare).
std::string equalityRowsSQL(const NSPredicate& p, const std::vector<std::string>& keys,
                            const NSEntityDescription& entity, const std::string& alias, Query& q) {
  std::vector<const Column*> columns;
  for (const auto& key : keys) columns.push_back(&columnInTree(entity, key));
  ListTable list{keys.size(), {}};
  list.values.reserve(p.subpredicates().size() * keys.size());
  for (const auto& sub : p.subpredicates()) {
    std::vector<Value> row;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const NSPredicate& term =
          sub->kind() == NSPredicate::Kind::comparison ? *sub : *sub->subpredicates()[k];
      auto operand = coredata_detail::operandFor(*columns[k], term.value());
      if (!operand) break;  // a value no row holds: this conjunction matches nothing
      row.push_back(std::move(*operand));
    }
    if (row.size() != keys.size()) continue;
    for (auto& value : row) list.values.push_back(std::move(value));
  }
  if (list.values.empty()) return "0";
  const std::string inner = "t" + std::to_string(q.aliases++);
  std::string text = "EXISTS (SELECT 1 FROM temp." + quoted(listTableName(q.lists.size(), keys.size())) +
                     " " + inner + " WHERE ";
  for (std::size_t k = 0; k < keys.size(); ++k) {
    text += (k ? " AND " : "") + inner + ".c" + std::to_string(k) + " IS " + alias + "." + quoted(keys[k]);
  }
  q.lists.push_back(std::move(list));
  return text + ")";
}

std::string predicateSQL(const NSPredicate& p, const NSEntityDescription& entity,
                         const std::string& alias, Query& q) {
  switch (p.kind()) {
    case NSPredicate::Kind::truePredicate:
      return "1";
    case NSPredicate::Kind::falsePredicate:
      return "0";
    case NSPredicate::Kind::comparison:
      return comparisonSQL(p, entity, alias, p.keyPath(), q);
    case NSPredicate::Kind::notPredicate:
      if (p.subpredicates().empty()) return "0";
      return "NOT (" + predicateSQL(*p.subpredicates()[0], entity, alias, q) + ")";
    case NSPredicate::Kind::andPredicate:
    case NSPredicate::Kind::orPredicate: {
      const bool isAnd = p.kind() == NSPredicate::Kind::andPredicate;
      if (p.subpredicates().empty()) return isAnd ? "1" : "0";
      if (!isAnd) {
        const auto keys = equalityRowKeys(p);
        const std::size_t values = keys.size() * p.subpredicates().size();
        if (!keys.empty() && (values > kInlineRowValues || !q.fits(values))) {
          return equalityRowsSQL(p, keys, entity, alias, q);
        }
      }
      std::vector<std::string> terms;
      terms.reserve(p.subpredicates().size());
      // Under AND, comparisons over one to-one relationship test its row together.
      std::vector<std::pair<std::string, std::vector<const NSPredicate*>>> hops;
      for (const auto& sub : p.subpredicates()) {
        if (isAnd && sub->kind() == NSPredicate::Kind::comparison) {
          if (std::string link = hopOf(sub->keyPath()); !link.empty()) {
            auto it = std::find_if(hops.begin(), hops.end(), [&](const auto& hop) { return hop.first == link; });
            if (it == hops.end()) it = hops.insert(hops.end(), {std::move(link), {}});
            it->second.push_back(sub.get());
            continue;
          }
        }
        terms.push_back(predicateSQL(*sub, entity, alias, q));
      }
      for (const auto& [link, comparisons] : hops) terms.push_back(hopSQL(comparisons, entity, alias, link, q));
      if (terms.size() == 1) return "(" + terms.front() + ")";
      return joinBalanced(terms, 0, terms.size(), isAnd ? " AND " : " OR ");
    }
  }
  return "1";
}

std::string orderSQL(const NSSortDescriptor& sort, const NSEntityDescription& entity, Query& q) {
  const auto dot = sort.key.find('.');
  std::string term;
  if (dot == std::string::npos) {
    const Column& column = columnInTree(entity, sort.key);
    if (column.toOne) {
      NSException::raise(NSInvalidArgumentException, "sort key " + sort.key + " is a relationship");
    }
    term = "t0." + quoted(sort.key);
  } else {
    const std::string link = sort.key.substr(0, dot);
    const std::string rest = sort.key.substr(dot + 1);
    const Column& column = columnInTree(entity, link);
    if (!column.toOne || rest.find('.') != std::string::npos) {
      NSException::raise(NSInvalidArgumentException, "sort key " + sort.key + " is not usable");
    }
    const Column& target = columnInTree(*column.destination, rest);
    if (target.toOne) {
      NSException::raise(NSInvalidArgumentException, "sort key " + sort.key + " is a relationship");
    }
    const std::string inner = "t" + std::to_string(q.aliases++);
    q.tables.push_back(&column.destination->table());
    term = "(SELECT " + inner + "." + quoted(rest) + " FROM " +
           quoted(column.destination->table().name) + " " + inner + " WHERE " + inner +
           ".Z_PK = t0." + quoted(link) + ")";
  }
  return term + (sort.ascending ? " ASC" : " DESC");
}

// Never destroyed: the stores' queues may still fetch while the process exits.
const std::string& kIDsSelectList = *new const std::string("t0.Z_PK, t0.Z_ENT");

}  // namespace

NSManagedObjectContext::TableReads* NSManagedObjectContext::tableReads(Connection& db,
                                                                        const Table& table) {
  if (db.columnsInUse(&table) == nullptr) {
    // Counted in the caller's transaction, together with the data version.
    std::string sql = "SELECT count(*)";
    for (const Column& column : table.columns) sql += ", count(" + quoted(column.name) + ")";
    std::vector<bool> counted(table.columns.size(), false);
    bool ok = false;
    if (sqlite3_stmt* count = db.statement(sql + " FROM " + quoted(table.name), nullptr)) {
      if (sqlite3_step(count) == SQLITE_ROW) {
        for (std::size_t c = 0; c < counted.size(); ++c) {
          counted[c] = sqlite3_column_int64(count, static_cast<int>(c + 1)) > 0;
        }
        ok = true;
      }
      sqlite3_reset(count);
    }
    db.dataChangedElsewhere();
    if (!ok) return nullptr;
    db.setColumnsInUse(&table, std::move(counted));
  }
  TableReads& reads = tableReads_[&table];
  if (reads.generation != db.columnsGeneration()) {
    reads.generation = db.columnsGeneration();
    reads.shapes.clear();
  }
  return &reads;
}

NSManagedObjectContext::FetchShape& NSManagedObjectContext::TableReads::shapeFor(
    const NSEntityDescription& entity, const std::vector<bool>& inUse) {
  auto [it, added] = shapes.try_emplace(&entity);
  FetchShape& shape = it->second;
  if (!added) return shape;
  const Table& table = entity.table();
  std::vector<bool> read(table.columns.size(), false);
  for (const NSEntityDescription* member : entity.entityTree()) {
    for (const int column : member->keyColumns()) {
      const auto c = static_cast<std::size_t>(column);
      if (c < inUse.size() && inUse[c]) read[c] = true;
    }
  }
  shape.selectList = kIDsSelectList;
  shape.position.assign(table.columns.size(), -1);
  int next = 2;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (!read[c]) continue;
    shape.selectList += ", t0." + quoted(table.columns[c].name);
    shape.position[c] = next++;
  }
  return shape;
}

const NSManagedObjectContext::ReadColumns& NSManagedObjectContext::FetchShape::columnsOf(
    const NSEntityDescription& rowEntity) {
  auto [it, added] = rowColumns.try_emplace(&rowEntity);
  if (added) {
    for (const int column : rowEntity.keyColumns()) {
      const int at = position[static_cast<std::size_t>(column)];
      if (at >= 0) it->second.emplace_back(column, at);
    }
  }
  return it->second;
}

std::shared_ptr<NSManagedObjectContext> NSManagedObjectContext::make(
    NSManagedObjectContextConcurrencyType type) {
  return std::shared_ptr<NSManagedObjectContext>(new NSManagedObjectContext(type));
}

NSManagedObjectContext::NSManagedObjectContext(NSManagedObjectContextConcurrencyType type)
    : type_(type),
      queue_(type == NSManagedObjectContextConcurrencyType::mainQueue
                 ? DispatchQueue::main()
                 : DispatchQueue::make("NSManagedObjectContext")) {}

NSManagedObjectContext::~NSManagedObjectContext() {
  forgetAll();
}

void NSManagedObjectContext::setPersistentStoreCoordinator(
    std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
  performBlockAndWait([&] {
    forgetAll();
    std::lock_guard guard(coordinatorMutex_);
    coordinator_ = std::move(coordinator);
  });
}

std::shared_ptr<NSPersistentStoreCoordinator> NSManagedObjectContext::persistentStoreCoordinator() const {
  std::lock_guard guard(coordinatorMutex_);
  return coordinator_;
}

std::shared_ptr<const NSManagedObjectModel> NSManagedObjectContext::managedObjectModel() const {
  auto coordinator = persistentStoreCoordinator();
  return coordinator ? coordinator->managedObjectModel() : nullptr;
}

void NSManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
  if (queue_->isCurrent()) {
    block();
    return;
  }
  queue_->sync([&] { block(); });
}

void NSManagedObjectContext::forgetAll() {
  if (inTransaction_ && store_) {
    std::lock_guard guard(store_->lock());
    if (Connection* db = store_->connection()) db->exec("ROLLBACK", nullptr);
  }
  inTransaction_ = false;
  auto detach = [](const std::shared_ptr<NSManagedObject>& o) {
    if (!o) return;
    o->context_ = nullptr;
    o->state_ = NSManagedObject::State::gone;
  };
  for (auto& [table, rows] : objects_) {
    for (auto& [pk, weak] : rows.byRow) detach(weak.lock());
  }
  for (auto* list : {&inserted_, &changed_, &deleted_, &touched_, &insertedWritten_}) {
    for (auto& o : *list) detach(o);
    list->clear();
  }
  objects_.clear();
  lastTable_ = nullptr;
  lastObjects_ = nullptr;
  tableReads_.clear();
  simpleFetches_.clear();
  insertStatements_.clear();
  deletedRows_.clear();
  store_.reset();
}

std::shared_ptr<NSPersistentStore> NSManagedObjectContext::currentStore(std::optional<NSError>* error) {
  auto coordinator = persistentStoreCoordinator();
  std::shared_ptr<NSPersistentStore> store = coordinator ? coordinator->firstPersistentStore() : nullptr;
  if (store_ && store != store_) forgetAll();
  if (!store || store->connection() == nullptr) {
    if (error) *error = noStoreError();
    return nullptr;
  }
  store_ = store;
  return store;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::registered(const Table& table,
                                                                    std::int64_t pk) const {
  const auto rows = objects_.find(&table);
  if (rows == objects_.end()) return nullptr;
  const auto it = rows->second.byRow.find(pk);
  if (it == rows->second.byRow.end()) return nullptr;
  auto object = it->second.lock();
  if (object && object->state_ == NSManagedObject::State::gone) return nullptr;
  return object;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::insertNewObject(const NSEntityDescription& entity) {
  auto object = create<NSManagedObject>(entity.managedObjectClass());
  object->entity_ = &entity;
  object->context_ = this;
  object->state_ = NSManagedObject::State::inserted;
  object->loaded_ = true;
  inserted_.push_back(object);
  return object;
}

void NSManagedObjectContext::noteChanged(NSManagedObject& object) {
  if (object.state_ != NSManagedObject::State::live || object.dirty_) return;
  object.dirty_ = true;
  changed_.push_back(std::static_pointer_cast<NSManagedObject>(object.self()));
}

void NSManagedObjectContext::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
  if (!object || object->context_ != this) return;
  if (object->state_ == NSManagedObject::State::inserted) {
    object->state_ = NSManagedObject::State::gone;
    inserted_.erase(std::remove(inserted_.begin(), inserted_.end(), object), inserted_.end());
    // Unwritten rows that a cascading relationship of the object holds go with it.
    for (const auto& relationship : object->entity_->relationships()) {
      if (!relationship.toMany || !relationship.cascade) continue;
      std::vector<std::shared_ptr<NSManagedObject>> children;
      for (const auto& other : inserted_) {
        const int column = other->entity_->columnOf(relationship.inverseName);
        if (column < 0) continue;
        auto it = other->links_.find(column);
        if (it != other->links_.end() && it->second == object) children.push_back(other);
      }
      for (const auto& child : children) deleteObject(child);
    }
    return;
  }
  if (object->state_ != NSManagedObject::State::live) return;
  object->state_ = NSManagedObject::State::deleted;
  deleted_.push_back(object);
}

bool NSManagedObjectContext::hasPendingWrites() const {
  return !inserted_.empty() || !changed_.empty() || !deleted_.empty() || !deletedRows_.empty();
}

bool NSManagedObjectContext::hasChanges() const { return inTransaction_ || hasPendingWrites(); }

bool NSManagedObjectContext::needsFlush(const std::vector<const Table*>& tables) const {
  // A deletion may cascade into any table.
  if (!deleted_.empty() || !deletedRows_.empty()) return true;
  auto reads = [&](const std::shared_ptr<NSManagedObject>& object) {
    return std::find(tables.begin(), tables.end(), &object->entity_->table()) != tables.end();
  };
  return std::any_of(inserted_.begin(), inserted_.end(), reads) ||
         std::any_of(changed_.begin(), changed_.end(), reads);
}

bool NSManagedObjectContext::begin(Connection& db, std::optional<NSError>* error) {
  if (inTransaction_) return true;
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  inTransaction_ = true;
  // Another connection's commit before this transaction may have filled columns.
  db.dataChangedElsewhere();
  return true;
}

bool NSManagedObjectContext::flush(Connection& db, std::optional<NSError>* error) {
  if (!hasPendingWrites()) return true;
  if (!begin(db, error)) return false;
  using State = NSManagedObject::State;
  auto linkValue = [](const std::shared_ptr<NSManagedObject>& target) -> std::optional<Value> {
    if (!target || target->state_ == State::gone) return Value();
    if (target->pk_ == 0) return std::nullopt;  // written later
    return Value(target->pk_);
  };
  // New rows, in the order they were inserted.
  for (std::size_t next = 0; next < inserted_.size(); ++next) {
    auto object = inserted_[next];
    const Table& table = object->entity_->table();
    // The links whose destination has a row id (or none): the others are set by an update once
    // their destination is written.
    std::vector<std::pair<int, Value>> links;
    for (const auto& [column, target] : object->links_) {
      if (auto link = linkValue(target)) links.emplace_back(column, std::move(*link));
    }
    // The statement names the columns given a value, attributes then links, each in column
    // order; its text is kept by that list.
    std::string shape = table.name;
    shape += '\0';
    for (const auto& [column, value] : object->changes_) {
      if (!value.isNone()) shape += static_cast<char>(column + 1);
    }
    shape += '\0';
    for (const auto& [column, value] : links) {
      if (!value.isNone()) shape += static_cast<char>(column + 1);
    }
    auto [text, added] = insertStatements_.try_emplace(std::move(shape));
    if (added) {
      std::string names = "Z_ENT";
      std::string marks = "?";
      auto name = [&](int column, const Value& value) {
        if (value.isNone()) return;
        names += ", " + quoted(table.columns[column].name);
        marks += ", ?";
      };
      for (const auto& [column, value] : object->changes_) name(column, value);
      for (const auto& [column, value] : links) name(column, value);
      text->second = "INSERT INTO " + quoted(table.name) + " (" + names + ") VALUES (" + marks + ")";
    }
    sqlite3_stmt* insert = db.statement(text->second, error);
    bool ok = insert != nullptr;
    if (ok) {
      int at = 1;
      // The values outlive the insert, which run() resets: they are bound without copies.
      const std::string& entityName = object->entity_->name();
      sqlite3_bind_text(insert, at++, entityName.data(), static_cast<int>(entityName.size()), SQLITE_STATIC);
      for (const auto& [column, value] : object->changes_) {
        if (!value.isNone()) coredata_detail::bindValue(insert, at++, value, true);
      }
      for (const auto& [column, value] : links) {
        if (!value.isNone()) coredata_detail::bindValue(insert, at++, value, true);
      }
    }
    if (!ok || !db.run(insert, error)) {
      inserted_.erase(inserted_.begin(), inserted_.begin() + static_cast<std::ptrdiff_t>(next));
      return false;
    }
    auto store = [&](int column, Value&& value) {
      if (!value.isNone()) db.noteColumnInUse(&table, static_cast<std::size_t>(column));
      object->values_.set(column, std::move(value));
    };
    // The row's values in one allocation, not one per growth of the list.
    object->values_.reserve(object->changes_.size() + links.size());
    for (auto& [column, value] : object->changes_) store(column, std::move(value));
    object->changes_.clear();
    for (auto& [column, value] : links) {
      store(column, std::move(value));
      object->links_.erase(column);
    }
    object->pk_ = sqlite3_last_insert_rowid(db.handle());
    object->state_ = State::live;
    objects_[&table].byRow[object->pk_] = object;
    insertedWritten_.push_back(object);
    touched_.push_back(object);
    if (!object->links_.empty()) {
      object->dirty_ = true;
      changed_.push_back(object);
    }
  }
  inserted_.clear();
  // Changed rows.
  for (const auto& object : changed_) {
    object->dirty_ = false;
    if (object->state_ != State::live) continue;
    const Table& table = object->entity_->table();
    std::string sets;
    std::vector<Value> values;
    for (const auto& [column, value] : object->changes_) {
      sets += (sets.empty() ? "" : ", ") + quoted(table.columns[column].name) + " = ?";
      values.push_back(value);
    }
    for (const auto& [column, target] : object->links_) {
      sets += (sets.empty() ? "" : ", ") + quoted(table.columns[column].name) + " = ?";
      values.push_back(linkValue(target).value_or(Value()));
    }
    if (sets.empty()) continue;
    sqlite3_stmt* update = db.statement("UPDATE " + quoted(table.name) + " SET " + sets + " WHERE Z_PK = ?", error);
    if (update == nullptr) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      coredata_detail::bindValue(update, static_cast<int>(i + 1), values[i]);
    }
    sqlite3_bind_int64(update, static_cast<int>(values.size() + 1), object->pk_);
    if (!db.run(update, error)) return false;
    // The values written, in the order they were bound.
    std::size_t i = 0;
    const auto written = [&](int column) {
      Value& value = values[i++];
      if (!value.isNone()) db.noteColumnInUse(&table, static_cast<std::size_t>(column));
      if (object->loaded_) object->values_.set(column, std::move(value));
    };
    for (const auto& entry : object->changes_) written(entry.first);
    for (const auto& entry : object->links_) written(entry.first);
    object->changes_.clear();
    object->links_.clear();
    touched_.push_back(object);
  }
  changed_.clear();
  // Deleted rows, with what their cascading relationships hold.
  for (std::size_t next = 0; next < deleted_.size(); ++next) {
    auto object = deleted_[next];
    if (object->state_ != State::deleted) continue;  // went with a cascade already
    if (!deleteRow(db, *object->entity_, object->pk_, error)) {
      deleted_.erase(deleted_.begin(), deleted_.begin() + static_cast<std::ptrdiff_t>(next));
      return false;
    }
    object->state_ = State::gone;
    touched_.push_back(object);
  }
  deleted_.clear();
  // Rows deleted by id that nothing else refers to: no object, no cascade. Runs of one table go
  // in one statement each (a fixed number of ids, so the statements are reused).
  std::size_t next = 0;
  while (next < deletedRows_.size()) {
    const Table& table = deletedRows_[next].entity->table();
    std::size_t end = next + 1;
    while (end < deletedRows_.size() && end - next < kDeleteRun &&
           &deletedRows_[end].entity->table() == &table) {
      ++end;
    }
    if (!deleteRowsByID(db, table, deletedRows_, next, end, error)) {
      deletedRows_.erase(deletedRows_.begin(), deletedRows_.begin() + static_cast<std::ptrdiff_t>(next));
      return false;
    }
    for (std::size_t i = next; i < end; ++i) {
      if (auto object = registered(table, deletedRows_[i].pk)) {
        object->state_ = State::gone;
        touched_.push_back(object);
      }
    }
    next = end;
  }
  deletedRows_.clear();
  return true;
}


bool NSManagedObjectContext::deleteRow(Connection& db, const NSEntityDescription& entity,
                                       std::int64_t pk, std::optional<NSError>* error) {
  auto model = managedObjectModel();
  for (const auto& relationship : entity.relationships()) {
    if (!relationship.toMany) continue;
    const NSEntityDescription* destination = entity.destinationOf(relationship);
    const Table& table = destination->table();
    const std::string link = quoted(relationship.inverseName);
    if (relationship.cascade) {
      sqlite3_stmt* select = db.statement(
          "SELECT Z_PK, Z_ENT FROM " + quoted(table.name) + " WHERE " + link + " = ?", error);
      if (select == nullptr) return false;
      sqlite3_bind_int64(select, 1, pk);
      std::vector<std::pair<std::int64_t, std::string>> children;
      int rc;
      while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        children.emplace_back(sqlite3_column_int64(select, 0), name ? name : "");
      }
      sqlite3_reset(select);
      if (rc != SQLITE_DONE) {
        if (error) *error = db.lastError();
        return false;
      }
      for (const auto& [child, name] : children) {
        const NSEntityDescription* childEntity = model->entityNamed(name);
        if (!deleteRow(db, childEntity ? *childEntity : *destination, child, error)) return false;
      }
    } else {
      sqlite3_stmt* clear = db.statement(
          "UPDATE " + quoted(table.name) + " SET " + link + " = NULL WHERE " + link + " = ?", error);
      if (clear == nullptr) return false;
      sqlite3_bind_int64(clear, 1, pk);
      if (!db.run(clear, error)) return false;
      const int column = table.columnIndex.at(relationship.inverseName);
      for (auto& [rowId, weak] : objects_[&table].byRow) {
        auto object = weak.lock();
        if (object && object->loaded_ && object->values_.at(column).asInt64() == pk) {
          object->values_.set(column, Value());
        }
      }
    }
  }
  sqlite3_stmt* remove = db.statement("DELETE FROM " + quoted(entity.table().name) + " WHERE Z_PK = ?", error);
  if (remove == nullptr) return false;
  sqlite3_bind_int64(remove, 1, pk);
  if (!db.run(remove, error)) return false;
  if (auto object = registered(entity.table(), pk)) {
    object->state_ = NSManagedObject::State::gone;
    touched_.push_back(object);
  }
  return true;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::materialize(const NSEntityDescription& entity,
                                                                     std::int64_t pk, sqlite3_stmt* row,
                                                                     int firstColumn,
                                                                     const ReadColumns* columns) {
  // Rows of one fetch come from one table.
  const Table* table = &entity.table();
  if (table != lastTable_) {
    lastObjects_ = &objects_[table];
    lastTable_ = table;
  }
  TableObjects& rows = *lastObjects_;
  if (rows.byRow.size() >= rows.pruneAt) {
    std::erase_if(rows.byRow, [](const auto& entry) { return entry.second.expired(); });
    rows.pruneAt = std::max<std::size_t>(1024, rows.byRow.size() * 2);
  }
  const auto entry = rows.byRow.find(pk);
  std::shared_ptr<NSManagedObject> object = entry == rows.byRow.end() ? nullptr : entry->second.lock();
  if (object && object->state_ == NSManagedObject::State::gone) object = nullptr;
  if (object && object->loaded_) return object;
  if (!object) {
    object = makeRowObject(entity.managedObjectClass());
    object->entity_ = &entity;
    object->context_ = this;
    object->pk_ = pk;
    object->state_ = NSManagedObject::State::live;
    // Found again: making the object may have run code that changed the map.
    rows.byRow.insert_or_assign(pk, object);
  }
  if (columns != nullptr) {
    readKeyValues(object->values_, entity, row, *columns);
  } else {
    readKeyValues(object->values_, entity, row, firstColumn);
  }
  object->loaded_ = true;
  return object;
}

void NSManagedObjectContext::loadObject(const NSManagedObject& object) {
  auto self = std::const_pointer_cast<NSManagedObject>(std::static_pointer_cast<const NSManagedObject>(object.self()));
  std::optional<NSError> error;
  auto store = currentStore(&error);
  const Table& table = object.entity_->table();
  object.values_.clear();
  object.loaded_ = true;
  if (!store) return;
  std::lock_guard guard(store->lock());
  Connection& db = *store->connection();
  sqlite3_stmt* select = db.statement(
      "SELECT " + table.selectList + " FROM " + quoted(table.name) + " t0 WHERE t0.Z_PK = ?", &error);
  if (select == nullptr) return;
  sqlite3_bind_int64(select, 1, object.pk_);
  if (sqlite3_step(select) == SQLITE_ROW) {
    readKeyValues(object.values_, *object.entity_, select, 2);
  } else {
    self->state_ = NSManagedObject::State::gone;
  }
  sqlite3_reset(select);
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::objectWithID(const NSEntityDescription& destination,
                                                                      std::int64_t pk) {
  const Table& table = destination.table();
  if (auto object = registered(table, pk)) return object->isDeleted() ? nullptr : object;
  std::optional<NSError> error;
  auto store = currentStore(&error);
  if (!store) return nullptr;
  std::lock_guard guard(store->lock());
  Connection& db = *store->connection();
  sqlite3_stmt* select = db.statement(
      "SELECT " + table.selectList + " FROM " + quoted(table.name) + " t0 WHERE t0.Z_PK = ?", &error);
  if (select == nullptr) return nullptr;
  sqlite3_bind_int64(select, 1, pk);
  std::shared_ptr<NSManagedObject> object;
  if (sqlite3_step(select) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    auto model = managedObjectModel();
    const NSEntityDescription* entity = model && name ? model->entityNamed(name) : nullptr;
    if (entity != nullptr && entity->rootEntity() == destination.rootEntity()) {
      object = materialize(*entity, pk, select, 2);
    }
  }
  sqlite3_reset(select);
  return object;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::fetchRelated(
    const NSManagedObject& object, const NSRelationshipDescription& relationship) {
  std::optional<NSError> error;
  if (object.pk_ == 0) {
    auto store = currentStore(&error);
    if (store) {
      std::lock_guard guard(store->lock());
      flush(*store->connection(), &error);
    }
  }
  if (object.pk_ == 0 || object.isDeleted()) return {};
  const NSEntityDescription* destination = object.entity_->destinationOf(relationship);
  NSFetchRequest request(destination->name());
  request.predicate = NSPredicate::comparison(relationship.inverseName, NSPredicate::Operator::equal,
                                              Value(object.pk_));
  // The members of a to-many relationship come in the order they were added.
  auto rows = fetchObjects(request, &error, true);
  if (!rows) {
    NSException::raise(NSInternalInconsistencyException,
                       "The store could not read " + object.entity_->name() + "." + relationship.name +
                           ": " + error->description());
  }
  return std::move(*rows);
}

bool NSManagedObjectContext::runFetch(const NSFetchRequest& request, bool idsOnly,
                                      std::optional<NSError>* error, const RowVisitor& visit,
                                      bool insertionOrder) {
  auto model = managedObjectModel();
  const NSEntityDescription* entity = model ? model->entityNamed(request.entityName()) : nullptr;
  if (entity == nullptr) {
    NSException::raise(NSInvalidArgumentException,
                       "executeFetchRequest:error: A fetch request must have an entity: no entity named '" +
                           request.entityName() + "' in this model.");
  }
  auto store = currentStore(error);
  if (!store) return false;
  std::lock_guard guard(store->lock());
  Connection& db = *store->connection();

  // The statement first: a bad key raises before anything is written.
  const Table& table = entity->table();
  auto build = [&](const ResolvedHops* resolved) {
    Query q;
    q.resolved = resolved;
    q.variableLimit = db.variableLimit();
    q.tables.push_back(&table);
    std::string where = entityFilter(*entity, "t0", q);
    if (request.predicate) {
      where += (where.empty() ? "" : " AND ") + predicateSQL(*request.predicate, *entity, "t0", q);
    }
    // The statement from FROM on; the select list goes in front of it.
    q.sql = " FROM " +
            quoted(table.name) + " t0";
    if (!where.empty()) q.sql += " WHERE " + where;
    if (request.sortDescriptors && !request.sortDescriptors->empty()) {
      std::string order;
      for (const auto& sort : *request.sortDescriptors) {
        order += (order.empty() ? "" : ", ") + orderSQL(sort, *entity, q);
      }
      q.sql += " ORDER BY " + order;
    } else if (insertionOrder && !request.sortDescriptors) {
      q.sql += " ORDER BY t0.Z_PK";
    }
    if (request.fetchLimit > 0) {
      q.sql += " LIMIT ?";
      q.binds.emplace_back(static_cast<std::uint64_t>(request.fetchLimit));
    }
    return q;
  };
  // A fetch by one comparison of a plain key (the mappers' fetch-or-create) keeps its statement
  // text by shape: only its values are bound anew, in the order the text takes them (the
  // entity's tree, the operand unless it can match nothing, the limit).
  const NSPredicate* only = request.predicate.get();
  const bool plainOrder = !request.sortDescriptors || request.sortDescriptors->empty();
  Query q;
  if (only != nullptr && only->kind() == NSPredicate::Kind::comparison &&
      only->op() != NSPredicate::Operator::in && plainOrder &&
      only->keyPath().find('.') == std::string::npos) {
    const Column& column = columnInTree(*entity, only->keyPath());
    auto operand = coredata_detail::operandFor(column, only->value());
    std::string shape = entity->name();
    shape += '\0';
    shape += only->keyPath();
    shape += only->op() == NSPredicate::Operator::equal ? '=' : '!';
    shape += operand ? 'v' : '-';
    shape += request.fetchLimit > 0 ? 'l' : '-';
    shape += insertionOrder && !request.sortDescriptors ? 'o' : '-';
    auto [it, added] = simpleFetches_.try_emplace(std::move(shape));
    if (added) {
      q = build(nullptr);
      it->second = q.sql;
    } else {
      q.sql = it->second;
      q.tables.push_back(&table);
      if (entity->superentity() != nullptr) {
        for (const NSEntityDescription* member : entity->entityTree()) q.binds.emplace_back(member->name());
      }
      if (operand) q.binds.push_back(std::move(*operand));
      if (request.fetchLimit > 0) q.binds.emplace_back(static_cast<std::uint64_t>(request.fetchLimit));
    }
  } else {
    q = build(nullptr);
  }

  db.trimCache();
  if (needsFlush(q.tables) && !flush(db, error)) return false;
  if (!q.hops.empty()) {
    // The rows of each to-one hop, when few, go into the statement as bound ids.
    ResolvedHops resolved;
    bool any = false;
    for (const HopQuery& hop : q.hops) {
      resolved.emplace_back();
      if (!hop.resolvable) continue;
      sqlite3_stmt* rows = db.statement(hop.sql, error);
      if (rows == nullptr) return false;
      for (std::size_t i = 0; i < hop.binds.size(); ++i) {
        coredata_detail::bindValue(rows, static_cast<int>(i + 1), hop.binds[i]);
      }
      std::vector<std::int64_t> ids;
      int rc;
      while ((rc = sqlite3_step(rows)) == SQLITE_ROW && ids.size() <= kResolvedHopRows) {
        ids.push_back(sqlite3_column_int64(rows, 0));
      }
      sqlite3_reset(rows);
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        if (error) *error = db.lastError();
        return false;
      }
      if (ids.size() <= kResolvedHopRows) {
        resolved.back() = std::move(ids);
        any = true;
      }
    }
    if (any) q = build(&resolved);
  }
  for (std::size_t i = 0; i < q.lists.size(); ++i) {
    const ListTable& list = q.lists[i];
    const std::string name = quoted(listTableName(i, list.width));
    std::string columns;
    std::string marks;
    for (std::size_t k = 0; k < list.width; ++k) {
      columns += (k ? ", c" : "c") + std::to_string(k);
      marks += k ? ", ?" : "?";
    }
    if (!db.exec("CREATE TEMP TABLE IF NOT EXISTS " + name + " (" + columns + ")", error) ||
        (list.width > 1 && !db.exec("CREATE INDEX IF NOT EXISTS temp." +
                                        quoted(listTableName(i, list.width) + "_rows") + " ON " +
                                        name + " (" + columns + ")",
                                    error)) ||
        !db.exec("DELETE FROM temp." + name, error)) {
      return false;
    }
    sqlite3_stmt* insert =
        db.statement("INSERT INTO temp." + name + " (" + columns + ") VALUES (" + marks + ")", error);
    if (insert == nullptr) return false;
    for (std::size_t at = 0; at < list.values.size(); at += list.width) {
      for (std::size_t k = 0; k < list.width; ++k) {
        coredata_detail::bindValue(insert, static_cast<int>(k + 1), list.values[at + k]);
      }
      if (!db.run(insert, error)) return false;
    }
  }
  auto clearLists = [&] {
    for (std::size_t i = 0; i < q.lists.size(); ++i) {
      db.exec("DELETE FROM temp." + quoted(listTableName(i, q.lists[i].width)), nullptr);
    }
  };
  // The columns read: those some row holds a value in; the others read as NULL at no cost. Outside
  // a transaction the fetch reads in one of its own, in which a commit of another connection since
  // the columns were counted shows in the data version (inside one, `begin` looked).
  bool ownRead = false;
  if (!idsOnly && sqlite3_get_autocommit(db.handle()) != 0) {
    ownRead = db.runCached("BEGIN", nullptr);
    if (ownRead) db.dataChangedElsewhere();
  }
  auto endRead = [&] {
    if (ownRead) db.runCached("COMMIT", nullptr);
    ownRead = false;
  };
  TableReads* reads = idsOnly || sqlite3_get_autocommit(db.handle()) != 0 ? nullptr : tableReads(db, table);
  const std::vector<bool>* inUse = reads != nullptr ? db.columnsInUse(&table) : nullptr;
  FetchShape* shape = inUse != nullptr ? &reads->shapeFor(*entity, *inUse) : nullptr;
  const std::string& list = idsOnly ? kIDsSelectList
                            : shape != nullptr ? shape->selectList
                                               : table.selectList;
  sqlite3_stmt* select = db.statement("SELECT " + list + q.sql, error);
  if (select == nullptr) {
    endRead();
    clearLists();
    return false;
  }
  for (std::size_t i = 0; i < q.binds.size(); ++i) {
    coredata_detail::bindValue(select, static_cast<int>(i + 1), q.binds[i], true);  // q outlives the select
  }
  const NSEntityDescription* lastEntity = entity;
  auto columnsFor = [&](const NSEntityDescription* rowEntity) {
    return shape != nullptr ? &shape->columnsOf(*rowEntity) : nullptr;
  };
  const ReadColumns* lastColumns = columnsFor(entity);
  int rc;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    const std::int64_t pk = sqlite3_column_int64(select, 0);
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    if (name == nullptr) continue;
    if (std::strcmp(lastEntity->name().c_str(), name) != 0) {
      lastEntity = model->entityNamed(name);
      if (lastEntity == nullptr || !lastEntity->isKindOfEntity(entity)) {
        lastEntity = entity;
        lastColumns = columnsFor(entity);
        continue;
      }
      lastColumns = columnsFor(lastEntity);
    }
    visit(FetchedRow{lastEntity, pk, select, lastColumns});
  }
  if (rc != SQLITE_DONE && error) *error = db.lastError();
  sqlite3_reset(select);
  endRead();
  clearLists();
  return rc == SQLITE_DONE;
}

std::optional<std::vector<std::shared_ptr<NSManagedObject>>> NSManagedObjectContext::executeFetchRequest(
    const NSFetchRequest& request, std::optional<NSError>* error) {
  return fetchObjects(request, error, false);
}

std::optional<std::vector<std::shared_ptr<NSManagedObject>>> NSManagedObjectContext::fetchObjects(
    const NSFetchRequest& request, std::optional<NSError>* error, bool insertionOrder) {
  std::vector<std::shared_ptr<NSManagedObject>> rows;
  if (!runFetch(
          request, false, error,
          [&](const FetchedRow& row) {
            rows.push_back(materialize(*row.entity, row.pk, row.statement, 2, row.columns));
          },
          insertionOrder)) {
    return std::nullopt;
  }
  return rows;
}

std::optional<std::vector<NSManagedObjectID>> NSManagedObjectContext::executeFetchRequestForIDs(
    const NSFetchRequest& request, std::optional<NSError>* error) {
  std::vector<NSManagedObjectID> ids;
  if (!runFetch(request, true, error, [&](const FetchedRow& row) {
        ids.push_back(NSManagedObjectID{row.entity, row.pk});
      })) {
    return std::nullopt;
  }
  return ids;
}

void NSManagedObjectContext::deleteObjectWithID(const NSManagedObjectID& id) {
  if (id.entity == nullptr || id.pk == 0) return;
  const Table& table = id.entity->table();
  if (const auto rows = objects_.find(&table); rows != objects_.end()) {
    if (const auto it = rows->second.byRow.find(id.pk); it != rows->second.byRow.end()) {
      if (auto object = it->second.lock()) {
        deleteObject(object);
        return;
      }
    }
  }
  const bool holds = std::any_of(id.entity->relationships().begin(), id.entity->relationships().end(),
                                 [](const NSRelationshipDescription& r) { return r.toMany; });
  if (holds) {
    // Its cascades and cleared links need the row as an object.
    if (auto object = objectWithID(*id.entity, id.pk)) deleteObject(object);
    return;
  }
  deletedRows_.push_back(id);
}

bool NSManagedObjectContext::save(std::optional<NSError>* error) {
  if (!hasChanges()) return true;
  auto store = currentStore(error);
  if (!store) return false;
  std::lock_guard guard(store->lock());
  Connection& db = *store->connection();
  if (!flush(db, error)) return false;
  if (inTransaction_ && !db.exec("COMMIT", error)) {
    if (sqlite3_get_autocommit(db.handle()) != 0) {
      inTransaction_ = false;  // the store dropped the transaction
      rollback();
    }
    return false;
  }
  inTransaction_ = false;
  touched_.clear();
  insertedWritten_.clear();
  return true;
}

void NSManagedObjectContext::rollback() {
  if (inTransaction_ && store_) {
    std::lock_guard guard(store_->lock());
    if (Connection* db = store_->connection()) db->exec("ROLLBACK", nullptr);
  }
  inTransaction_ = false;
  using State = NSManagedObject::State;
  for (auto& object : inserted_) object->state_ = State::gone;
  for (auto& object : insertedWritten_) {
    object->state_ = State::gone;
    objects_[&object->entity_->table()].byRow.erase(object->pk_);
  }
  auto reset = [](const std::shared_ptr<NSManagedObject>& object) {
    if (!object || object->state_ == State::gone) return;
    object->changes_.clear();
    object->links_.clear();
    object->dirty_ = false;
    object->loaded_ = false;
    object->state_ = State::live;
  };
  for (auto& object : deleted_) object->state_ = State::live;
  for (auto& object : touched_) {
    if (object->state_ == State::gone && object->pk_ != 0 &&
        std::find(insertedWritten_.begin(), insertedWritten_.end(), object) == insertedWritten_.end()) {
      object->state_ = State::live;  // its deletion was undone
    }
  }
  for (auto& [table, rows] : objects_) {
    for (auto& [pk, weak] : rows.byRow) reset(weak.lock());
  }
  for (auto* list : {&changed_, &deleted_, &touched_}) {
    for (auto& object : *list) reset(object);
  }
  for (auto* list : {&inserted_, &changed_, &deleted_, &touched_, &insertedWritten_}) list->clear();
  deletedRows_.clear();
}

}  // namespace platform
