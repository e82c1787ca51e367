#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Characters as a reader perceives them: extended grapheme clusters ("e" with a combining accent,
// a flag, a family emoji, CR LF are one character each). Ill-formed UTF-8 bytes read as U+FFFD.

// The number of characters of the UTF-8 text.
std::size_t characterCount(std::string_view utf8);

// The longest prefix of the text made of at most maxCharacters whole characters.
std::string characterPrefix(std::string_view utf8, std::size_t maxCharacters);

// Calls `visit` with each character of the text in order, as a view of its bytes in `utf8`; the
// views cover the text without gap or overlap. `visit` may itself walk other texts.
void forEachCharacter(std::string_view utf8, const std::function<void(std::string_view)>& visit);

// The text in normalization form C (canonical decomposition, then canonical composition), so two
// canonically equivalent texts give the same bytes. Ill-formed bytes pass through as they are.
std::string nfcNormalized(std::string_view utf8);

}  // namespace platform
