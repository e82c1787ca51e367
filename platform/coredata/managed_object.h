#pragma once

// A row of an object-graph store, as a runtime object ("NSManagedObject"; an entity's own runtime
// class descends from it). Its keys are read and written by name: attributes as values, to-one
// relationships as objects, to-many relationships as sets. A context holds one object per row.
// Use an object only inside a block run by its context (performBlockAndWait).

#include <cstdint>
#include <cstddef>
#include <new>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/coredata/managed_object_model.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/ns_object.h"

namespace platform {

class NSManagedObjectContext;

namespace coredata_detail {
// The stored values of a row, by column: only the columns that hold a value, in column order.
// A row has a few of its table's many columns set, so it keeps those alone, in one block of their
// own size (a pointer and two counts: a fetch makes thousands of rows, and a small row object
// comes and goes at less cost).
class RowValues {
 public:
  using Entry = std::pair<int, Value>;

  RowValues() = default;
  RowValues(const RowValues&) = delete;
  RowValues& operator=(const RowValues&) = delete;
  ~RowValues() { release(); }

  // The value of a column; none when it holds none.
  const Value& at(int column) const {
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (data_[i].first == column) return data_[i].second;
      if (data_[i].first > column) break;
    }
    return none();
  }
  // Sets a column's value; none clears it.
  void set(int column, Value value);
  // Drops every value (the room stays).
  void clear() noexcept;
  void reserve(std::size_t count) {
    if (count > capacity_) grow(count);
  }
  // Adds the value of a column past every column it holds, made in place from `from`.
  template <class From>
  void append(int column, From&& from) {
    if (size_ == capacity_) grow(capacity_ == 0 ? 4 : std::size_t{capacity_} * 2);
    ::new (static_cast<void*>(data_ + size_))
        Entry(std::piecewise_construct, std::forward_as_tuple(column),
              std::forward_as_tuple(std::forward<From>(from)));
    ++size_;
  }
  // Takes the values of `sorted` (by increasing column, none left out), in as little room as
  // they need.
  void assign(std::vector<Entry>& sorted);

 private:
  static const Value& none();
  // Moves the values into a block of `capacity` entries.
  void grow(std::size_t capacity);
  void release() noexcept;

  Entry* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// Values by column, in column order, in one small list made at the first value: most objects
// change nothing, and keep only a null pointer for it.
template <class V>
class ColumnMap {
 public:
  using Entry = std::pair<int, V>;
  using List = std::vector<Entry>;
  using iterator = typename List::iterator;
  using const_iterator = typename List::const_iterator;

  iterator begin() { return list().begin(); }
  iterator end() { return list().end(); }
  const_iterator begin() const { return list().begin(); }
  const_iterator end() const { return list().end(); }
  bool empty() const { return !entries_ || entries_->empty(); }
  std::size_t size() const { return entries_ ? entries_->size() : 0; }
  // Empties the list and gives its memory back.
  void clear() { entries_.reset(); }
  iterator find(int column) {
    if (!entries_) return end();
    auto it = lowerBound(column);
    return it != entries_->end() && it->first == column ? it : entries_->end();
  }
  const_iterator find(int column) const { return const_cast<ColumnMap*>(this)->find(column); }
  // Sets the value of a column (references to values stay valid only until a column is added).
  void set(int column, V value) {
    if (!entries_) {
      entries_ = std::make_unique<List>();
      entries_->reserve(kFirstRoom);
    }
    auto it = lowerBound(column);
    if (it != entries_->end() && it->first == column) {
      it->second = std::move(value);
      return;
    }
    entries_->emplace(it, column, std::move(value));
  }
  void erase(int column) {
    if (auto it = find(column); it != end()) entries_->erase(it);
  }

 private:
  static constexpr std::size_t kFirstRoom = 8;
  // An empty list stands in while there is none; nothing is ever added to it. Never destroyed:
  // objects may still be read on the stores' queues while the process exits.
  static List& noEntries() {
    static List& empty = *new List;
    return empty;
  }
  List& list() const { return entries_ ? *entries_ : noEntries(); }
  iterator lowerBound(int column) {
    auto it = entries_->begin();
    while (it != entries_->end() && it->first < column) ++it;
    return it;
  }
  std::unique_ptr<List> entries_;
};
}  // namespace coredata_detail

class NSManagedObject : public NSObject {
  QVX_OBJECT(NSManagedObject)
 public:
  // A fetch makes and drops thousands of rows: each in one allocation with its reference counts.
  static constexpr bool kInstancesInOneBlock = true;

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
