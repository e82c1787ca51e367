#include "platform/text/characters.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <cstdint>
#include <memory>

namespace platform {
namespace {

bool isASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Byte length of the first maxCharacters characters of ASCII text: every byte is a character of
// its own except CR LF, which is one.
std::size_t asciiPrefixLength(std::string_view text, std::size_t maxCharacters, std::size_t* count) {
  std::size_t pos = 0;
  std::size_t n = 0;
  while (pos < text.size() && n < maxCharacters) {
    pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    ++n;
  }
  if (count) *count = n;
  return pos;
}

// One character break iterator per thread: making one loads the rules, which costs far more than
// a walk over a short text.
icu::BreakIterator* threadIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

// Byte length of the first maxCharacters characters; *count gets how many were taken.
std::size_t prefixLength(std::string_view text, std::size_t maxCharacters, std::size_t* count) {
  if (isASCII(text)) return asciiPrefixLength(text, maxCharacters, count);
  // ICU's break positions are 32-bit.
  icu::BreakIterator* iterator = text.size() < INT32_MAX ? threadIterator() : nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UText utext = UTEXT_INITIALIZER;
  utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
  if (!iterator || U_FAILURE(status)) {
    // Without ICU's rules every code point counts: still never a split sequence.
    utext_close(&utext);
    std::size_t pos = 0;
    std::size_t n = 0;
    while (pos < text.size() && n < maxCharacters) {
      ++pos;
      while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
      ++n;
    }
    if (count) *count = n;
    return pos;
  }
  iterator->setText(&utext, status);
  std::size_t n = 0;
  int32_t end = 0;
  while (n < maxCharacters) {
    const int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
    ++n;
  }
  // Leave no reference to the caller's bytes behind in the thread's iterator.
  UText empty = UTEXT_INITIALIZER;
  utext_openUTF8(&empty, "", 0, &status);
  iterator->setText(&empty, status);
  utext_close(&empty);
  utext_close(&utext);
  if (count) *count = n;
  return static_cast<std::size_t>(end);
}

}  // namespace

std::size_t characterCount(std::string_view utf8) {
  std::size_t count = 0;
  prefixLength(utf8, utf8.size(), &count);
  return count;
}

std::string characterPrefix(std::string_view utf8, std::size_t maxCharacters) {
  return std::string(utf8.substr(0, prefixLength(utf8, maxCharacters, nullptr)));
}

}  // namespace platform
