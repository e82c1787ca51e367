#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/values/value.h"

namespace qvx {

// Sets the key's value with one search; the key's text is made only for a new entry (most keys
// are too long for a string's inline room, so a lookup by a made text costs an allocation).
inline void setAttribute(platform::ValueDict& attributes, std::string_view key,
                         platform::Value value) {
  const auto at = attributes.lower_bound(key);
  if (at != attributes.end() && at->first == key) {
    at->second = std::move(value);
  } else {
    attributes.emplace_hint(at, std::string(key), std::move(value));
  }
}

}  // namespace qvx
