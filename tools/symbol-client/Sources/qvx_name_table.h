#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qvx::symbols {

// Offset and length of a name in its table, both counted in Unicode scalar values.
struct NameInfo {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// One name table of an extract: every distinct name once, in order of first use, with nothing
// between them. Names are interned as references "<offset>+<size>".
class QVXNameTable {
 public:
  // Empties the text, the index and the positions.
  void reset();

  // The reference of `name` (the empty text for an empty name, which adds nothing). Text that is
  // not UTF-8 is repaired first (U+FFFD for each bad sequence). With `maxSymbolSize` above 0 a
  // name longer than that many UTF-16 units is cut, keeping its start and ending in
  // " <truncated N characters>" (both lines logged WARNING); the cut never splits a character.
  // When the limit leaves no room for the suffix the name keeps that many units and no suffix.
  std::string intern(std::string_view name, std::int64_t maxSymbolSize);

  const std::string& text() const { return text_; }
  std::uint64_t index() const { return index_; }

 private:
  std::string text_;
  std::uint64_t index_ = 0;
  std::unordered_map<std::string, NameInfo> positions_;
};

// Number of Unicode scalar values of well-formed UTF-8 text.
std::uint64_t scalarCount(std::string_view utf8);
// The text with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repairedUTF8(std::string_view text);

}  // namespace qvx::symbols
