#pragma once

#include <optional>
#include <string_view>

namespace qvx {

// How urgently an event travels to the server: stored and batched (normal), stored and read
// first (priority), or sent at once without being stored (instant).
enum class DispatchType : int {
  normal = 0,
  priority = 1,
  instant = 2,
};

// The case of a raw value; nothing for any other integer.
constexpr std::optional<DispatchType> dispatchType(int rawValue) {
  switch (rawValue) {
    case 0:
      return DispatchType::normal;
    case 1:
      return DispatchType::priority;
    case 2:
      return DispatchType::instant;
    default:
      return std::nullopt;
  }
}

// "normal", "priority" or "instant".
constexpr std::string_view dispatchTypeName(DispatchType type) {
  switch (type) {
    case DispatchType::priority:
      return "priority";
    case DispatchType::instant:
      return "instant";
    case DispatchType::normal:
      break;
  }
  return "normal";
}

}  // namespace qvx
