#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Characters as a reader perceives them: extended grapheme clusters ("e" with a combining accent,
// a flag, a family emoji, CR LF are one character each). Ill-formed UTF-8 bytes read as U+FFFD.

// The number of characters of the UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// The longest prefix of the text made of at most maxCharacters whole characters.
std::string characterPrefix(std::string_view utf8, std::size_t maxCharacters);

}  // namespace platform
