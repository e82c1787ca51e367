#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A compiled regular expression (ICU syntax). The pattern is compiled once and shared by the
// copies of the value; matching is safe from any number of threads at once, each thread using a
// matcher of its own that it keeps for later calls.
class RegularExpression {
 public:
  // Compiles the pattern. Nothing when it does not compile; the reason then goes to *error.
  static std::optional<RegularExpression> compile(std::string_view pattern,
                                                  std::string* error = nullptr);
  // The same, matching letters without regard to case.
  static std::optional<RegularExpression> compileCaseInsensitive(std::string_view pattern,
                                                                 std::string* error = nullptr);

  const std::string& pattern() const;

  // Whether the whole UTF-8 text matches the pattern (not a search: "$" does not accept a trailing
  // line feed that the pattern does not consume). Ill-formed UTF-8 reads as U+FFFD.
  bool matchesWhole(std::string_view text) const;

  // One match found by a search: the whole match first, then each capture group (nothing for a
  // group that took no part).
  using Match = std::vector<std::optional<std::string>>;
  // Every non-overlapping match in the UTF-8 text, searching from left to right.
  std::vector<Match> allMatches(std::string_view text) const;
  // How many non-overlapping matches a search finds anywhere in the UTF-8 text (no copies made).
  std::size_t numberOfMatches(std::string_view text) const;
  // Whether a search finds a match anywhere in the UTF-8 text: numberOfMatches(text) > 0, often
  // answered without the matcher (a text that lacks a literal every match holds has none; a pattern
  // that is nothing but such a literal needs no matcher at all).
  bool containsMatch(std::string_view text) const;

  struct Impl;

 private:
  static std::optional<RegularExpression> compileWithFlags(std::string_view pattern,
                                                           std::uint32_t flags, std::string* error);
  explicit RegularExpression(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace platform
