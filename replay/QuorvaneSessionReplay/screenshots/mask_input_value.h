#pragma once

#include <string>
#include <string_view>

namespace qvx::replay {

// The masked form of typed text: as many characters as the text, with every character that is
// not a kept separator replaced by "*". Until the masking rules land, no character is kept, so
// typed text is never recorded.
std::string maskInputValue(std::string_view text);

}  // namespace qvx::replay
