#pragma once

#include <array>
#include <charconv>
#include <string>

namespace qvx::replay {

// A Double as the replay log lines write it: the shortest text that reads back to the same value,
// with at least one fractional digit (40960 → "40960.0", 1.5 → "1.5", 0 → "0.0"); "nan" and "inf"
// as they are.
inline std::string doubleText(double value) {
  std::array<char, 64> buffer{};
  const auto [end, status] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), status == std::errc() ? end : buffer.data());
  if (text.find_first_of(".eEna") == std::string::npos) text += ".0";
  return text;
}

}  // namespace qvx::replay
