#pragma once

#include <cstddef>

#include "platform/runtime/ns_pointer_array.h"

namespace qvx {

// Removes every entry whose object was freed (from the back, so indexes stay valid); answers how
// many were removed.
std::size_t qvx_removeNils(platform::NSPointerArray& list);
// Removes the first entry pointing to exactly this object; NO when none does or it is null.
bool qvx_remove(platform::NSPointerArray& list, const platform::Id& object);

}  // namespace qvx
