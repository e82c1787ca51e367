/*
 * Reads and removes entries by index, raising NSRangeException for a bad index before the vector
 * is touched.
 */
#include "platform/runtime/ns_pointer_array.h"

#include <string>

#include "platform/runtime/exception.h"

namespace platform {
namespace {

// With a count of 3, indexes 0 to 2 pass and 3 raises; an empty array has no valid index.
void checkIndex(std::size_t index, std::size_t count) {
  if (index < count) return;
  NSException::raise(NSRangeException, "index " + std::to_string(index) +
                                           " beyond bounds [0 .. " + std::to_string(count) + ")");
}

}  // namespace

Id NSPointerArray::pointerAtIndex(std::size_t index) const {
  checkIndex(index, entries_.size());
  return entries_[index].lock();
}

void NSPointerArray::removePointerAtIndex(std::size_t index) {
  checkIndex(index, entries_.size());
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace platform
