#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/runtime/object.h"

namespace platform {

// A list of weak object pointers (the platform's NSPointerArray with weak references): an entry
// reads as null once its object is freed, and stays counted until it is removed. Not thread-safe,
// as on the platform: one thread at a time.
class NSPointerArray {
 public:
  static std::shared_ptr<NSPointerArray> weakObjectsPointerArray() {
    return std::make_shared<NSPointerArray>();
  }

  // Appends the object (null appends an empty entry).
  void addPointer(const Id& object) { entries_.emplace_back(object); }
  // Entries, freed ones included.
  std::size_t count() const { return entries_.size(); }
  // The object at the index; null once freed. Raises NSRangeException past the end.
  Id pointerAtIndex(std::size_t index) const;
  // Removes the entry at the index; raises NSRangeException past the end.
  void removePointerAtIndex(std::size_t index);

 private:
  std::vector<std::weak_ptr<Object>> entries_;
};

}  // namespace platform
