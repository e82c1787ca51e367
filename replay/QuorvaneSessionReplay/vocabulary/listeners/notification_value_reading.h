#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/values/value.h"

namespace qvx::replay {

// How a value of the agent's payloads counts. The agent writes its numbers as platform number
// objects, and our values keep Booleans apart from integers and reals, so both readings below
// accept every kind that a number object can arrive as. A string never counts, whatever it holds.

// An integer: an Int, a UInt up to 2^63 - 1, a Bool (0 or 1), or a Real without a fraction inside
// the signed 64-bit range. Anything else (a UInt of 2^63 or more, a fraction, NaN) is nothing.
std::optional<std::int64_t> notificationInteger(const platform::Value& value) noexcept;

// A Boolean: a Bool, or a number that is exactly 0 or 1. Anything else is nothing.
std::optional<bool> notificationBoolean(const platform::Value& value) noexcept;

// The dictionary held by `value`, or nullptr.
inline const platform::ValueDict* notificationDictionary(const platform::Value& value) noexcept {
  return value.dictPtr();
}

// The array held by `value` when every element is a dictionary; nullptr otherwise.
const platform::ValueArray* notificationArrayOfDictionaries(const platform::Value& value) noexcept;

// The array held by `value` when every element is a number object; nullptr otherwise.
const platform::ValueArray* notificationArrayOfNumbers(const platform::Value& value) noexcept;

// The entry of a dictionary that may be absent; the none value when either is missing.
inline const platform::Value& notificationEntry(const platform::ValueDict* dictionary,
                                                std::string_view key) noexcept {
  static const platform::Value& none = *new const platform::Value();  // never destroyed
  if (dictionary == nullptr) return none;
  const auto it = dictionary->find(key);
  return it == dictionary->end() ? none : it->second;
}

}  // namespace qvx::replay
