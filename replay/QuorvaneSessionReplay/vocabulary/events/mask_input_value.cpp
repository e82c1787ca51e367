#include "replay/QuorvaneSessionReplay/vocabulary/events/mask_input_value.h"

#include <algorithm>
#include <array>

#include "platform/foundation/values/text.h"
#include "platform/text/characters.h"

namespace qvx::replay {

namespace {

// The characters typed text keeps, in UTF-8 (58 bytes in all).
constexpr std::array<std::string_view, 37> kKeptCharacters = {
    "^",            "-",  " ",  ":",  "\u2013", "/",  "\u2014", ".",  "_",
    ";",            ",",  "(",  ")",  "=",      "!",  "?",      "|",  "<",
    ">",            "+",  "%",  "\u20AC", "$", "\u00A2", "\u00A5", "\u00A3", "\u20BD",
    "\u5143",       "\u20A8", "\u20BF", "'", "\"", "@",  "&",  "\u3002", "\u3001",
    "\\",
};

// The kept characters of one byte, by byte.
const std::array<const std::string_view*, 128>& keptASCII() {
  static const std::array<const std::string_view*, 128> table = [] {
    std::array<const std::string_view*, 128> made{};
    for (const std::string_view& kept : kKeptCharacters) {
      if (kept.size() == 1) made[static_cast<unsigned char>(kept[0])] = &kept;
    }
    return made;
  }();
  return table;
}

// The kept form of one character, or none. Characters of one byte are looked up directly; others
// are compared in their canonical composition, which is how a kept sign typed in another
// (canonically equivalent) form is recognised.
const std::string_view* keptForm(std::string_view character) {
  if (character.size() == 1) {
    const auto byte = static_cast<unsigned char>(character[0]);
    return byte < 0x80 ? keptASCII()[byte] : nullptr;
  }
  const std::string composed = platform::nfcNormalized(character);
  const auto found = std::find(kKeptCharacters.begin(), kKeptCharacters.end(), composed);
  return found == kKeptCharacters.end() ? nullptr : &*found;
}

}  // namespace

std::string maskInputValue(std::string_view text) {
  // Ill-formed bytes first become U+FFFD each, so that the walk and the comparison see only
  // well-formed text.
  std::string repaired;
  if (!platform::isValidUTF8(text)) {
    repaired = platform::repairedUTF8(text);
    text = repaired;
  }
  std::string masked;
  masked.reserve(text.size());
  platform::forEachCharacter(text, [&masked](std::string_view character) {
    if (const std::string_view* kept = keptForm(character)) {
      masked.append(*kept);
    } else {
      masked.push_back('*');
    }
  });
  return masked;
}

}  // namespace qvx::replay
