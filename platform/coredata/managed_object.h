#pragma once

// A row of an object-graph store, as a runtime object ("NSManagedObject"; an entity's own runtime
// class descends from it). Its keys are read and written by name: attributes as values, to-one
// relationships as objects, to-many relationships as sets. A context holds one object per row.
// Use an object only inside a block run by its context (performBlockAndWait).

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/coredata/managed_object_model.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/ns_object.h"

namespace platform {

class NSManagedObjectContext;

namespace coredata_detail {
// The stored values of a row, by column: only the columns that hold a value, in column order.
// A row has a few of its table's many columns set, so it keeps those alone.
class RowValues {
 public:
  // The value of a column; none when it holds none.
  const Value& at(int column) const {
    for (const auto& entry : entries_) {
      if (entry.first == column) return entry.second;
      if (entry.first > column) break;
    }
    return none();
  }
  // Sets a column's value; none clears it.
  void set(int column, Value value);
  void clear() { entries_.clear(); }
  void reserve(std::size_t count) { entries_.reserve(count); }
  // Adds the value of a column past every column it holds.
  void append(int column, Value value) { entries_.emplace_back(column, std::move(value)); }
  // Takes the values of `sorted` (by increasing column, none left out), in as little room as
  // they need.
  void assign(std::vector<std::pair<int, Value>>& sorted);

 private:
  static const Value& none();
  std::vector<std::pair<int, Value>> entries_;
};

// Values by column, in column order, in one small list: an object changes a few columns, and a
// list of them costs one allocation where a tree costs one per column.
template <class V>
class ColumnMap {
 public:
  using Entry = std::pair<int, V>;
  using iterator = typename std::vector<Entry>::iterator;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  // Empties the list and gives its memory back.
  void clear() { std::vector<Entry>().swap(entries_); }
  iterator find(int column) {
    auto it = lowerBound(column);
    return it != entries_.end() && it->first == column ? it : entries_.end();
  }
  const_iterator find(int column) const { return const_cast<ColumnMap*>(this)->find(column); }
  // Sets the value of a column (references to values stay valid only until a column is added).
  void set(int column, V value) {
    auto it = lowerBound(column);
    if (it != entries_.end() && it->first == column) {
      it->second = std::move(value);
      return;
    }
    if (entries_.capacity() == 0) {
      entries_.reserve(kFirstRoom);
      it = entries_.begin();
    }
    entries_.emplace(it, column, std::move(value));
  }
  void erase(int column) {
    if (auto it = find(column); it != entries_.end()) entries_.erase(it);
  }

 private:
  static constexpr std::size_t kFirstRoom = 8;
  iterator lowerBound(int column) {
    auto it = entries_.begin();
    while (it != entries_.end() && it->first < column) ++it;
    return it;
  }
  std::vector<Entry> entries_;
};
}  // namespace coredata_detail

class NSManagedObject : public NSObject {
  QVX_OBJECT(NSManagedObject)
 public:
  const NSEntityDescription& entity() const { return *entity_; }
  // The context the object lives in; null once the context is gone.
  NSManagedObjectContext* managedObjectContext() const { return context_; }
  bool isInserted() const { return state_ == State::inserted; }
  bool isDeleted() const { return state_ == State::deleted || state_ == State::gone; }
  // Unsaved changes of its own: inserted, changed or deleted.
  bool hasChanges() const;

  // An attribute; none when absent. Raises NSUnknownKeyException for a key the entity lacks (a
  // relationship included).
  Value valueForKey(std::string_view key) const;
  // The same value in place, without a copy: valid until the object is next changed or reloaded.
  const Value& valueRefForKey(std::string_view key) const;
  // Sets an attribute (none or null clears it). Raises NSUnknownKeyException for a key the entity
  // lacks, NSInvalidArgumentException for a value of the wrong kind (a Boolean or a number for
  // numeric kinds, a text for text, a date for dates, data for binary data).
  void setValue(Value value, std::string_view key);

  // A to-one relationship; null when not set.
  std::shared_ptr<NSManagedObject> objectForKey(std::string_view key) const;
  // Sets a to-one relationship (null clears it); the destination's to-many inverse follows.
  // Raises NSUnknownKeyException for a key that is no to-one relationship of the entity, and
  // NSInvalidArgumentException for an object of another context or entity.
  void setObject(const std::shared_ptr<NSManagedObject>& object, std::string_view key);

  // The members of a to-many relationship, in no particular order (the rows' order in the store).
  std::vector<std::shared_ptr<NSManagedObject>> setForKey(std::string_view key) const;
  // Adds one object to a to-many relationship by setting its inverse link to this object.
  void addObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object);

 protected:
  NSManagedObject() = default;

 private:
  friend class NSManagedObjectContext;
  enum class State { inserted, live, deleted, gone };

  // The column a key of the entity is stored in; raises NSUnknownKeyException when there is none.
  int columnFor(std::string_view key, bool toOne) const;
  void load() const;

  const NSEntityDescription* entity_ = nullptr;
  NSManagedObjectContext* context_ = nullptr;
  std::int64_t pk_ = 0;  // 0 until the row is written
  State state_ = State::live;
  mutable bool loaded_ = false;
  bool dirty_ = false;
  // The stored row (to-one links as the destination's row id).
  mutable coredata_detail::RowValues values_;
  // Unsaved attribute values and links, by column.
  coredata_detail::ColumnMap<Value> changes_;
  coredata_detail::ColumnMap<std::shared_ptr<NSManagedObject>> links_;
};

}  // namespace platform
