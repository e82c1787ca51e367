/*
 * Repeats an asterisk once per character counted by the platform, so only the length survives.
 */
#include "replay/QuorvaneSessionReplay/screenshots/mask_input_value.h"

#include "platform/text/characters.h"

namespace qvx::replay {

std::string maskInputValue(std::string_view text) {
  return std::string(platform::characterCount(text), '*');
}

}  // namespace qvx::replay
