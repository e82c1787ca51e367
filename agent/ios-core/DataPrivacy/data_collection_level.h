#pragma once

#include <cstdint>
#include <optional>

namespace qvx {

// How much the user allows the agent to capture: nothing, performance data only, or performance
// and user-behaviour data. Cases are ordered from the least to the most permissive.
enum class DataCollectionLevel : int {
  off = 0,
  performance = 1,
  userBehavior = 2,
};

// The level of a raw value; nothing for any other integer.
constexpr std::optional<DataCollectionLevel> dataCollectionLevel(int64_t rawValue) {
  switch (rawValue) {
    case 0:
      return DataCollectionLevel::off;
    case 1:
      return DataCollectionLevel::performance;
    case 2:
      return DataCollectionLevel::userBehavior;
    default:
      return std::nullopt;
  }
}

}  // namespace qvx
