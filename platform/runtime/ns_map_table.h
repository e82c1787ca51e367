#pragma once

#include <cstddef>
#include <memory>

#include "platform/runtime/object.h"

namespace platform {
namespace rt {
struct MapTableStorage;
}

// Memory options of a map table's keys and values, with the platform's values.
enum NSPointerFunctionsOptions : unsigned {
  NSPointerFunctionsStrongMemory = 0,
  NSPointerFunctionsWeakMemory = 5,
};

// A map from weak keys to strong values (the platform's NSMapTable with weak keys and strong
// values). Keys are runtime objects, compared by identity (the root class's isEqual:); the table
// never keeps a key alive. When a key is freed its entry goes at once, on the thread that frees
// it, and the value is released with it. Safe from any thread, since keys may die on any.
//
// Values are released outside the table's lock, so a value's destructor may free other keys of
// the same table or use the table.
class NSMapTable {
 public:
  // mapTableWithKeyOptions:valueOptions:. Only weak keys with strong values are supported; other
  // options raise NSInvalidArgumentException.
  static std::shared_ptr<NSMapTable> mapTableWithKeyOptions(NSPointerFunctionsOptions keyOptions,
                                                            NSPointerFunctionsOptions valueOptions);
  // weakToStrongObjectsMapTable.
  static std::shared_ptr<NSMapTable> weakToStrongObjectsMapTable();

  NSMapTable();
  NSMapTable(const NSMapTable&) = delete;
  NSMapTable& operator=(const NSMapTable&) = delete;
  ~NSMapTable();

  // setObject:forKey:. Replaces the key's earlier value; a null object removes the key's entry; a
  // null key changes nothing.
  void setObject(const Id& object, const Id& key);
  // objectForKey:. Null when the key has no entry (or is null).
  Id objectForKey(const Id& key) const;
  // removeObjectForKey:. Releases the value; nothing happens for a key without an entry.
  void removeObjectForKey(const Id& key);
  // The entries, one per live key.
  std::size_t count() const;

 private:
  std::shared_ptr<rt::MapTableStorage> storage_;
};

}  // namespace platform
