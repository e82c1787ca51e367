#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Length of UTF-8 text in UTF-16 code units: 1 for characters up to U+FFFF, 2 above. A byte that
// does not start a well-formed UTF-8 sequence counts as one unit (it would read as U+FFFD).
std::size_t utf16Length(std::string_view utf8);

// The longest prefix of the text that is at most maxUnits UTF-16 code units long. It never ends
// inside a UTF-8 sequence or between the two halves of a surrogate pair (a character above U+FFFF
// that does not fit is left out whole). Combining marks are separate characters and may be cut
// from their base.
std::string utf16Prefix(std::string_view utf8, std::size_t maxUnits);

// Whether every byte belongs to a well-formed UTF-8 sequence (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUTF8(std::string_view text);

// The text with every byte that does not belong to a well-formed UTF-8 sequence replaced by
// U+FFFD.
std::string repairedUTF8(std::string_view text);

// ASCII letters a-z turned into A-Z; every other byte unchanged.
std::string uppercasedASCII(std::string_view text);
// ASCII letters A-Z turned into a-z; every other byte unchanged.
std::string lowercasedASCII(std::string_view text);

// The last component of a slash-separated path, as the platform's strings give it: trailing
// slashes do not count, a path of slashes only gives "/", one without a slash is itself.
std::string_view lastPathComponent(std::string_view path);

}  // namespace platform
