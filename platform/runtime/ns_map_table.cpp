#include "platform/runtime/ns_map_table.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/associated_objects.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/ns_object.h"

namespace platform {
namespace rt {

struct MapTableStorage {
  struct Entry {
    std::weak_ptr<Object> key;
    Id value;
  };

  // Whether `entry` is the entry of this very object (not of an earlier one at its address).
  static bool holds(const Entry& entry, const Id& key) {
    return !entry.key.owner_before(key) && !key.owner_before(entry.key);
  }

  // Takes out the entries whose key is gone (their watcher was taken off the key); the values go
  // to `released`, to be released once the lock is dropped.
  void pruneLocked(std::vector<Id>& released) {
    std::erase_if(entries, [&](auto& item) {
      if (!item.second.key.expired()) return false;
      released.push_back(std::move(item.second.value));
      return true;
    });
  }

  // Called as `key` is freed: its entry goes, and its value is released outside the lock.
  void keyFreed(const Object* key) {
    Id released;
    std::lock_guard guard(lock);
    auto it = entries.find(key);
    if (it == entries.end() || !it->second.key.expired()) return;
    released = std::move(it->second.value);
    entries.erase(it);
  }

  std::mutex lock;
  std::unordered_map<const Object*, Entry> entries;
};

}  // namespace rt

namespace {

// Rides on a key of a map table as an associated object, so it is released as the key is freed,
// and then takes the key's entry out of the table.
class MapTableKeyWatcher : public NSObject {
  QVX_OBJECT(MapTableKeyWatcher)
 public:
  ~MapTableKeyWatcher() override {
    if (auto storage = table.lock()) storage->keyFreed(key);
  }

  std::weak_ptr<rt::MapTableStorage> table;
  const Object* key = nullptr;

 protected:
  MapTableKeyWatcher() = default;
};

}  // namespace

QVX_DEFINE_CLASS(MapTableKeyWatcher, "__NSMapTableKeyWatcher", NSObject) {
  builder.image("/System/Library/Frameworks/Foundation.framework/Foundation");
}

std::shared_ptr<NSMapTable> NSMapTable::mapTableWithKeyOptions(
    NSPointerFunctionsOptions keyOptions, NSPointerFunctionsOptions valueOptions) {
  if (keyOptions != NSPointerFunctionsWeakMemory ||
      valueOptions != NSPointerFunctionsStrongMemory) {
    NSException::raise(NSInvalidArgumentException,
                       "map tables support weak keys with strong values (options 5 and 0), not " +
                           std::to_string(keyOptions) + " and " + std::to_string(valueOptions));
  }
  return std::make_shared<NSMapTable>();
}

std::shared_ptr<NSMapTable> NSMapTable::weakToStrongObjectsMapTable() {
  return std::make_shared<NSMapTable>();
}

NSMapTable::NSMapTable() : storage_(std::make_shared<rt::MapTableStorage>()) {}

// The values go with the storage; watchers left on live keys find it gone.
NSMapTable::~NSMapTable() = default;

void NSMapTable::setObject(const Id& object, const Id& key) {
  if (!key) return;
  if (!object) {
    removeObjectForKey(key);
    return;
  }
  // The watcher goes on the key before the entry exists, so no entry outlives its key. One on the
  // key already (an earlier entry) is kept.
  const void* associationKey = storage_.get();
  auto present =
      std::dynamic_pointer_cast<MapTableKeyWatcher>(objc_getAssociatedObject(key, associationKey));
  if (!present || present->table.lock() != storage_) {
    auto watcher = std::dynamic_pointer_cast<MapTableKeyWatcher>(
        MapTableKeyWatcher::staticClass()->allocInstance());
    watcher->table = storage_;
    watcher->key = key.get();
    objc_setAssociatedObject(key, associationKey, watcher, OBJC_ASSOCIATION_RETAIN);
  }
  std::vector<Id> released;  // released after the lock
  std::lock_guard guard(storage_->lock);
  storage_->pruneLocked(released);
  auto& entry = storage_->entries[key.get()];
  if (!rt::MapTableStorage::holds(entry, key)) entry.key = key;
  released.push_back(std::exchange(entry.value, object));
}

Id NSMapTable::objectForKey(const Id& key) const {
  if (!key) return nullptr;
  std::lock_guard guard(storage_->lock);
  auto it = storage_->entries.find(key.get());
  if (it == storage_->entries.end() || !rt::MapTableStorage::holds(it->second, key)) return nullptr;
  return it->second.value;
}

void NSMapTable::removeObjectForKey(const Id& key) {
  if (!key) return;
  std::vector<Id> released;  // released after the lock
  std::lock_guard guard(storage_->lock);
  storage_->pruneLocked(released);
  auto it = storage_->entries.find(key.get());
  if (it == storage_->entries.end()) return;
  released.push_back(std::move(it->second.value));
  storage_->entries.erase(it);
}

std::size_t NSMapTable::count() const {
  std::lock_guard guard(storage_->lock);
  return static_cast<std::size_t>(
      std::count_if(storage_->entries.begin(), storage_->entries.end(),
                    [](const auto& item) { return !item.second.key.expired(); }));
}

}  // namespace platform
