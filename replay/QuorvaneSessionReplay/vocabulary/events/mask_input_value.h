#pragma once

#include <string>
#include <string_view>

namespace qvx::replay {

// The masked form of typed text: one "*" for each character (extended grapheme cluster) of the
// text, except the kept separators, punctuation marks and currency signs (space, - – — : / . _ ;
// , ( ) = ! ? | < > + % ^ € $ ¢ ¥ £ ₽ 元 ₨ ₿ ' " @ & 。 、 \), which stay. A character is kept when
// its canonical composition is one of them, and is then written in the kept form: no byte of the
// typed text is ever copied. Ill-formed UTF-8 bytes read as U+FFFD, one "*" each. No state; main
// thread or any other.
std::string maskInputValue(std::string_view text);

}  // namespace qvx::replay
