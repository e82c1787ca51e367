#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvx {

// How a hybrid app hands the session to its web content. A raw value other than 0 or 1 names no
// mode: it has no text and matches nothing.
enum class HybridApplicationMode : int { cookies = 0, useragent = 1 };

// The text forms of the modes, compared without regard to letter case. Class methods only.
class HybridApplicationModeHelper {
 public:
  HybridApplicationModeHelper() = delete;

  // "cookies" for 0, "useragent" for 1; nothing for another raw value.
  static std::optional<std::string> stringValue(HybridApplicationMode mode);
  // `useragent` for "useragent" in any letter case, else `cookies`.
  static HybridApplicationMode mode(std::string_view text);
  static bool matches(HybridApplicationMode mode, std::string_view text);
  static bool isValid(std::string_view text);
};

}  // namespace qvx
