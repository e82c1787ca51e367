/*
 * Clears entries out of a pointer array by index, either those whose object is gone or the first
 * that points to a given object.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_pointer_array.h"

#include <vector>

namespace qvx {

std::size_t qvx_removeNils(platform::NSPointerArray& list) {
  std::vector<std::size_t> empty;
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (!list.pointerAtIndex(i)) empty.push_back(i);
  }
  for (auto it = empty.rbegin(); it != empty.rend(); ++it) list.removePointerAtIndex(*it);
  return empty.size();
}

bool qvx_remove(platform::NSPointerArray& list, const platform::Id& object) {
  // Without this check, null would match the first freed slot.
  if (!object) return false;
  for (std::size_t i = 0; i < list.count(); ++i) {
    if (list.pointerAtIndex(i).get() == object.get()) {
      list.removePointerAtIndex(i);
      return true;
    }
  }
  return false;
}

}  // namespace qvx
