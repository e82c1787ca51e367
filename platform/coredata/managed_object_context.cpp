#include "platform/coredata/managed_object_context.h"

#include <algorithm>
#include <limits>

#include "platform/coredata/store_values.h"
#include "platform/runtime/exception.h"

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

std::string selectColumns(const Table& table, const std::string& alias) {
  std::string list = alias + ".Z_PK, " + alias + ".Z_ENT";
  for (const auto& c : table.columns) list += ", " + alias + "." + quoted(c.name);
  return list;
}

// The column of a key in an entity or any of its sub-entities; raises when none has it.
const Column& columnInTree(const NSEntityDescription& entity, const std::string& key) {
  for (const NSEntityDescription* member : entity.entityTree()) {
    const int column = member->columnOf(key);
    if (column >= 0) return entity.table().columns[column];
  }
  NSException::raise(NSInvalidArgumentException,
                     "keypath " + key + " not found in entity " + entity.name());
}

// The SQL of a fetch: the WHERE text with its bound values, long lists set aside for temporary
// tables.
struct Query {
  std::string sql;
  std::vector<Value> binds;
  std::vector<std::vector<Value>> lists;
  int aliases = 1;
  int variableLimit = 999;
};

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
                          const std::string& alias, const std::string& key, Query& q) {
  const auto dot = key.find('.');
  if (dot != std::string::npos) {
    const std::string link = key.substr(0, dot);
    const std::string rest = key.substr(dot + 1);
    if (rest.find('.') != std::string::npos) {
      NSException::raise(NSInvalidArgumentException,
                         "keypath " + key + " goes over more than one relationship");
    }
    const Column& column = columnInTree(entity, link);
    if (!column.toOne) {
      NSException::raise(NSInvalidArgumentException,
                         "keypath " + key + ": " + link + " is not a to-one relationship of " +
                             entity.name());
    }
    const std::string inner = "t" + std::to_string(q.aliases++);
    const std::string col = alias + "." + quoted(link);
    const std::string sub = comparisonSQL(p, *column.destination, inner, rest, q);
    return "(" + col + " IS NOT NULL AND " + col + " IN (SELECT " + inner + ".Z_PK FROM " +
           quoted(column.destination->table().name) + " " + inner + " WHERE " + sub + "))";
  }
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
    if (items.size() + q.binds.size() + 64 > static_cast<std::size_t>(q.variableLimit)) {
      const std::string table = "temp.\"Z_LIST_" + std::to_string(q.lists.size()) + "\"";
      q.lists.push_back(std::move(items));
      return "(" + col + " IS NOT NULL AND " + col + " IN (SELECT v FROM " + table + "))";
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
      std::string text = "(";
      bool first = true;
      for (const auto& sub : p.subpredicates()) {
        if (!first) text += isAnd ? " AND " : " OR ";
        first = false;
        text += predicateSQL(*sub, entity, alias, q);
      }
      return text + ")";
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
    term = "(SELECT " + inner + "." + quoted(rest) + " FROM " +
           quoted(column.destination->table().name) + " " + inner + " WHERE " + inner +
           ".Z_PK = t0." + quoted(link) + ")";
  }
  return term + (sort.ascending ? " ASC" : " DESC");
}

}  // namespace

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
  for (auto& [key, weak] : objects_) detach(weak.lock());
  for (auto* list : {&inserted_, &changed_, &deleted_, &touched_, &insertedWritten_}) {
    for (auto& o : *list) detach(o);
    list->clear();
  }
  objects_.clear();
  store_.reset();
}

std::shared_ptr<NSPersistentStore> NSManagedObjectContext::currentStore(std::optional<NSError>* error) {
  auto coordinator = persistentStoreCoordinator();
  std::shared_ptr<NSPersistentStore> store;
  if (coordinator) {
    auto stores = coordinator->persistentStores();
    if (!stores.empty()) store = stores.front();
  }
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
  auto it = objects_.find(Key{&table, pk});
  if (it == objects_.end()) return nullptr;
  auto object = it->second.lock();
  if (object && object->state_ == NSManagedObject::State::gone) return nullptr;
  return object;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::insertNewObject(const NSEntityDescription& entity) {
  auto object = create<NSManagedObject>(entity.managedObjectClass());
  object->entity_ = &entity;
  object->context_ = this;
  object->state_ = NSManagedObject::State::inserted;
  object->values_.resize(entity.table().columns.size());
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

bool NSManagedObjectContext::hasChanges() const {
  return inTransaction_ || !inserted_.empty() || !changed_.empty() || !deleted_.empty();
}

bool NSManagedObjectContext::begin(Connection& db, std::optional<NSError>* error) {
  if (inTransaction_) return true;
  if (!db.exec("BEGIN IMMEDIATE", error)) return false;
  inTransaction_ = true;
  return true;
}

bool NSManagedObjectContext::flush(Connection& db, std::optional<NSError>* error) {
  if (inserted_.empty() && changed_.empty() && deleted_.empty()) return true;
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
    std::string names = "Z_ENT";
    std::string marks = "?";
    std::vector<Value> values{Value(object->entity_->name())};
    std::vector<std::pair<int, Value>> written;
    for (const auto& [column, value] : object->changes_) {
      if (!value.isNone()) {
        names += ", " + quoted(table.columns[column].name);
        marks += ", ?";
        values.push_back(value);
      }
      written.emplace_back(column, value);
    }
    for (const auto& [column, target] : object->links_) {
      auto link = linkValue(target);
      if (!link) continue;  // its destination is written later; an update sets it
      if (!link->isNone()) {
        names += ", " + quoted(table.columns[column].name);
        marks += ", ?";
        values.push_back(*link);
      }
      written.emplace_back(column, *link);
    }
    sqlite3_stmt* insert = db.statement(
        "INSERT INTO " + quoted(table.name) + " (" + names + ") VALUES (" + marks + ")", error);
    bool ok = insert != nullptr;
    for (std::size_t i = 0; ok && i < values.size(); ++i) {
      coredata_detail::bindValue(insert, static_cast<int>(i + 1), values[i]);
    }
    if (!ok || !db.run(insert, error)) {
      inserted_.erase(inserted_.begin(), inserted_.begin() + static_cast<std::ptrdiff_t>(next));
      return false;
    }
    for (const auto& [column, value] : written) {
      object->values_[column] = value;
      if (table.columns[column].toOne) {
        object->links_.erase(column);
      } else {
        object->changes_.erase(column);
      }
    }
    object->pk_ = sqlite3_last_insert_rowid(db.handle());
    object->state_ = State::live;
    objects_[Key{&table, object->pk_}] = object;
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
    if (object->loaded_) {
      std::size_t i = 0;
      for (const auto& [column, value] : object->changes_) object->values_[column] = values[i++];
      for (const auto& [column, target] : object->links_) object->values_[column] = values[i++];
    }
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
      for (auto it = objects_.lower_bound(Key{&table, std::numeric_limits<std::int64_t>::min()});
           it != objects_.end() && it->first.first == &table; ++it) {
        auto object = it->second.lock();
        if (object && object->loaded_ && object->values_[column].asInt64() == pk) {
          object->values_[column] = Value();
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
                                                                     int firstColumn) {
  const Table& table = entity.table();
  auto object = registered(table, pk);
  if (object && object->loaded_) return object;
  if (!object) {
    object = create<NSManagedObject>(entity.managedObjectClass());
    object->entity_ = &entity;
    object->context_ = this;
    object->pk_ = pk;
    object->state_ = NSManagedObject::State::live;
    if (objects_.size() >= pruneAt_) {
      std::erase_if(objects_, [](const auto& entry) { return entry.second.expired(); });
      pruneAt_ = std::max<std::size_t>(1024, objects_.size() * 2);
    }
    objects_[Key{&table, pk}] = object;
  }
  object->values_.resize(table.columns.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    object->values_[i] = coredata_detail::readColumn(row, firstColumn + static_cast<int>(i), table.columns[i]);
  }
  object->loaded_ = true;
  return object;
}

void NSManagedObjectContext::loadObject(const NSManagedObject& object) {
  auto self = std::const_pointer_cast<NSManagedObject>(std::static_pointer_cast<const NSManagedObject>(object.self()));
  std::optional<NSError> error;
  auto store = currentStore(&error);
  const Table& table = object.entity_->table();
  object.values_.assign(table.columns.size(), Value());
  object.loaded_ = true;
  if (!store) return;
  std::lock_guard guard(store->lock());
  Connection& db = *store->connection();
  sqlite3_stmt* select = db.statement(
      "SELECT " + selectColumns(table, "t0") + " FROM " + quoted(table.name) + " t0 WHERE t0.Z_PK = ?", &error);
  if (select == nullptr) return;
  sqlite3_bind_int64(select, 1, object.pk_);
  if (sqlite3_step(select) == SQLITE_ROW) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      object.values_[i] = coredata_detail::readColumn(select, 2 + static_cast<int>(i), table.columns[i]);
    }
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
      "SELECT " + selectColumns(table, "t0") + " FROM " + quoted(table.name) + " t0 WHERE t0.Z_PK = ?", &error);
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
  auto rows = executeFetchRequest(request, &error);
  if (!rows) {
    NSException::raise(NSInternalInconsistencyException,
                       "The store could not read " + object.entity_->name() + "." + relationship.name +
                           ": " + error->description());
  }
  return std::move(*rows);
}

std::optional<std::vector<std::shared_ptr<NSManagedObject>>> NSManagedObjectContext::executeFetchRequest(
    const NSFetchRequest& request, std::optional<NSError>* error) {
  auto model = managedObjectModel();
  const NSEntityDescription* entity = model ? model->entityNamed(request.entityName()) : nullptr;
  if (entity == nullptr) {
    NSException::raise(NSInvalidArgumentException,
                       "executeFetchRequest:error: A fetch request must have an entity: no entity named '" +
                           request.entityName() + "' in this model.");
  }
  auto store = currentStore(error);
  if (!store) return std::nullopt;
  std::lock_guard guard(store->lock());
  Connection& db = *store->connection();

  // The statement first: a bad key raises before anything is written.
  const Table& table = entity->table();
  Query q;
  q.variableLimit = db.variableLimit();
  std::string where = entityFilter(*entity, "t0", q);
  if (request.predicate) {
    where += (where.empty() ? "" : " AND ") + predicateSQL(*request.predicate, *entity, "t0", q);
  }
  std::string sql = "SELECT " + selectColumns(table, "t0") + " FROM " + quoted(table.name) + " t0";
  if (!where.empty()) sql += " WHERE " + where;
  if (request.sortDescriptors && !request.sortDescriptors->empty()) {
    std::string order;
    for (const auto& sort : *request.sortDescriptors) {
      order += (order.empty() ? "" : ", ") + orderSQL(sort, *entity, q);
    }
    sql += " ORDER BY " + order;
  }
  if (request.fetchLimit > 0) {
    sql += " LIMIT ?";
    q.binds.emplace_back(static_cast<std::uint64_t>(request.fetchLimit));
  }

  db.trimCache();
  if (!flush(db, error)) return std::nullopt;
  for (std::size_t i = 0; i < q.lists.size(); ++i) {
    const std::string name = "temp.\"Z_LIST_" + std::to_string(i) + "\"";
    if (!db.exec("CREATE TEMP TABLE IF NOT EXISTS \"Z_LIST_" + std::to_string(i) + "\" (v)", error) ||
        !db.exec("DELETE FROM " + name, error)) {
      return std::nullopt;
    }
    sqlite3_stmt* insert = db.statement("INSERT INTO " + name + " (v) VALUES (?)", error);
    if (insert == nullptr) return std::nullopt;
    for (const Value& item : q.lists[i]) {
      coredata_detail::bindValue(insert, 1, item);
      if (!db.run(insert, error)) return std::nullopt;
    }
  }
  auto clearLists = [&] {
    for (std::size_t i = 0; i < q.lists.size(); ++i) {
      db.exec("DELETE FROM temp.\"Z_LIST_" + std::to_string(i) + "\"", nullptr);
    }
  };
  sqlite3_stmt* select = db.statement(sql, error);
  if (select == nullptr) {
    clearLists();
    return std::nullopt;
  }
  for (std::size_t i = 0; i < q.binds.size(); ++i) {
    coredata_detail::bindValue(select, static_cast<int>(i + 1), q.binds[i]);
  }
  std::vector<std::shared_ptr<NSManagedObject>> rows;
  const NSEntityDescription* lastEntity = entity;
  int rc;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    const std::int64_t pk = sqlite3_column_int64(select, 0);
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
    if (name == nullptr) continue;
    if (lastEntity->name() != name) lastEntity = model->entityNamed(name);
    if (lastEntity == nullptr || !lastEntity->isKindOfEntity(entity)) {
      lastEntity = entity;
      continue;
    }
    rows.push_back(materialize(*lastEntity, pk, select, 2));
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = db.lastError();
    sqlite3_reset(select);
    clearLists();
    return std::nullopt;
  }
  sqlite3_reset(select);
  clearLists();
  return rows;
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
    objects_.erase(Key{&object->entity_->table(), object->pk_});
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
  for (auto& [key, weak] : objects_) reset(weak.lock());
  for (auto* list : {&changed_, &deleted_, &touched_}) {
    for (auto& object : *list) reset(object);
  }
  for (auto* list : {&inserted_, &changed_, &deleted_, &touched_, &insertedWritten_}) list->clear();
}

}  // namespace platform
