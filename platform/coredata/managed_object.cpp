/*
 * Reads and writes one row of the store by key, and manages the memory of its stored values. A key
 * is first resolved to a column; reads then prefer the unsaved entries in changes_ and links_ and
 * only otherwise have the context load the row into values_. Writes touch the unsaved entries
 * alone and then notify the context. To-many relationships hold no data here: they are fetched
 * through the context and changed through the inverse to-one link.
 */
#include "platform/coredata/managed_object.h"

#include <algorithm>

#include "platform/coredata/managed_object_context.h"
#include "platform/coredata/store_values.h"
#include "platform/runtime/exception.h"

namespace platform {

namespace coredata_detail {

const Value& RowValues::none() {
  static const Value& kNone = *new const Value();  // never destroyed: read on the stores' queues
  return kNone;
}

// Keeps the entries sorted by column, which at() relies on when it stops at the first larger one.
void RowValues::set(int column, Value value) {
  std::uint32_t at = 0;
  while (at < size_ && data_[at].first < column) ++at;
  const bool present = at < size_ && data_[at].first == column;
  if (value.isNone()) {
    if (!present) return;
    // Closes the gap by moving the later entries down one place; the moved-from last entry is then
    // destroyed.
    std::move(data_ + at + 1, data_ + size_, data_ + at);
    data_[--size_].~Entry();
  } else if (present) {
    data_[at].second = std::move(value);
  } else {
    append(column, std::move(value));
    // The new entry was appended at the end and is rotated into place: 7 added to 2, 5, 9 gives 2,
    // 5, 9, 7 and then 2, 5, 7, 9. append may replace the block, so the place is held as an index
    // and not as a pointer.
    std::rotate(data_ + at, data_ + size_ - 1, data_ + size_);
  }
}

void RowValues::clear() noexcept {
  for (std::uint32_t i = 0; i < size_; ++i) data_[i].~Entry();
  size_ = 0;
}

// Moves the values out of sorted, leaving its entries behind emptied.
void RowValues::assign(std::vector<Entry>& sorted) {
  clear();
  if (sorted.size() > capacity_) {
    // Releasing first means that grow has nothing to move and that the old block is gone before
    // the new one is allocated. The new block has the exact size, not the doubled one append would
    // choose.
    release();
    grow(sorted.size());
  }
  for (auto& entry : sorted) append(entry.first, std::move(entry.second));
}

// The capacity must be at least size_. Allocation comes first, so if it throws, the old entries
// are untouched.
void RowValues::grow(std::size_t capacity) {
  Entry* block = std::allocator<Entry>().allocate(capacity);
  for (std::uint32_t i = 0; i < size_; ++i) {
    ::new (static_cast<void*>(block + i)) Entry(std::move(data_[i]));
    data_[i].~Entry();
  }
  if (data_ != nullptr) std::allocator<Entry>().deallocate(data_, capacity_);
  data_ = block;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

void RowValues::release() noexcept {
  clear();
  if (data_ != nullptr) std::allocator<Entry>().deallocate(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace coredata_detail

QVX_DEFINE_CLASS(NSManagedObject, "NSManagedObject", NSObject) {
  builder.image("/System/Library/Frameworks/CoreData.framework/CoreData");
}

bool NSManagedObject::hasChanges() const {
  return state_ == State::inserted || state_ == State::deleted || !changes_.empty() || !links_.empty();
}

// With toOne false a relationship key is refused, and with toOne true an attribute. The column is
// tested for being negative before it is used as an index.
int NSManagedObject::columnFor(std::string_view key, bool toOne) const {
  const int column = entity_->columnOf(key);
  if (column < 0 || entity_->table().columns[column].toOne != toOne) {
    NSException::raise(NSUnknownKeyException,
                       "[<" + entity_->name() + "> valueForUndefinedKey:]: the entity " +
                           entity_->name() + " is not key value coding-compliant for the key \"" +
                           std::string(key) + "\"" + (column >= 0 ? " as used here." : "."));
  }
  return column;
}

// Fetches at the first need only. A row id of 0 means that nothing has been written yet, so there
// is nothing to load.
void NSManagedObject::load() const {
  if (!loaded_ && pk_ != 0 && context_ != nullptr) context_->loadObject(*this);
}

Value NSManagedObject::valueForKey(std::string_view key) const { return valueRefForKey(key); }

const Value& NSManagedObject::valueRefForKey(std::string_view key) const {
  const int column = columnFor(key, false);
  // An unsaved entry wins even when it holds no value, so a cleared attribute does not show its
  // stored value again. It also spares loading the row.
  if (auto it = changes_.find(column); it != changes_.end()) return it->second;
  load();
  return values_.at(column);
}

void NSManagedObject::setValue(Value value, std::string_view key) {
  const int column = columnFor(key, false);
  // The value is converted before the list is touched, so a raise in the conversion leaves the
  // earlier change in place.
  changes_.set(column, coredata_detail::storedForm(entity_->table().columns[column], std::move(value)));
  if (context_ != nullptr) context_->noteChanged(*this);
}

std::shared_ptr<NSManagedObject> NSManagedObject::objectForKey(std::string_view key) const {
  const int column = columnFor(key, true);
  // A null link found here is an unsaved clearing and is returned as null, without a look at the
  // stored row id.
  if (auto it = links_.find(column); it != links_.end()) return it->second;
  load();
  const auto pk = values_.at(column).asInt64();
  if (!pk || context_ == nullptr) return nullptr;
  return context_->objectWithID(*entity_->table().columns[column].destination, *pk);
}

void NSManagedObject::setObject(const std::shared_ptr<NSManagedObject>& object, std::string_view key) {
  const int column = columnFor(key, true);
  const NSEntityDescription* destination = entity_->table().columns[column].destination;
  if (object && (object->context_ != context_ || !object->entity_->isKindOfEntity(destination))) {
    NSException::raise(NSInvalidArgumentException,
                       "Illegal attempt to relate " + entity_->name() + "." + std::string(key) +
                           " to an object of entity " + object->entity_->name() +
                           " or of another context");
  }
  // The link keeps the object itself and not its row id, which is 0 until the destination has been
  // written.
  links_.set(column, object);
  if (context_ != nullptr) context_->noteChanged(*this);
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObject::setForKey(std::string_view key) const {
  const NSRelationshipDescription* relationship = entity_->relationshipNamed(key);
  if (relationship == nullptr || !relationship->toMany) {
    NSException::raise(NSUnknownKeyException, "the entity " + entity_->name() +
                                                  " has no to-many relationship \"" +
                                                  std::string(key) + "\"");
  }
  if (context_ == nullptr) return {};
  return context_->fetchRelated(*this, *relationship);
}

void NSManagedObject::addObject(std::string_view key, const std::shared_ptr<NSManagedObject>& object) {
  const NSRelationshipDescription* relationship = entity_->relationshipNamed(key);
  if (relationship == nullptr || !relationship->toMany) {
    NSException::raise(NSUnknownKeyException, "the entity " + entity_->name() +
                                                  " has no to-many relationship \"" +
                                                  std::string(key) + "\"");
  }
  if (!object) {
    NSException::raise(NSInvalidArgumentException, "cannot add a null object to " + std::string(key));
  }
  // The unsaved change lands on the added object, not on this one. Its inverse is a to-one link,
  // so a link to another owner is replaced. setObject also checks the context and the entity.
  object->setObject(std::static_pointer_cast<NSManagedObject>(self()), relationship->inverseName);
}

}  // namespace platform
