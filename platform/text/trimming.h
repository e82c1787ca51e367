#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text without the blanks and line breaks at both ends: every character with the Unicode
// White_Space property (space, tab, LF, VT, FF, CR, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Ill-formed UTF-8 is no white space and stops the trim.
std::string trimmingWhitespaceAndNewlines(std::string_view utf8);

// The text without the line breaks at both ends only: LF, VT, FF, CR, U+0085, U+2028, U+2029.
std::string trimmingNewlines(std::string_view utf8);

}  // namespace platform
