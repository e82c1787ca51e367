#include "platform/text/characters.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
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

// The break iterator of one walk over `text`, positioned at its start: the thread's own, or a
// clone of it while an enclosing walk on this thread still uses the thread's. None when ICU has
// no rules or the text is too long for its 32-bit positions. Leaves no reference to the caller's
// bytes behind in the thread's iterator.
class CharacterWalk {
 public:
  explicit CharacterWalk(std::string_view text) {
    icu::BreakIterator* shared = text.size() < INT32_MAX ? threadIterator() : nullptr;
    if (!shared) return;
    if (busy_) {
      clone_.reset(shared->clone());
      iterator_ = clone_.get();
    } else {
      iterator_ = shared;
      busy_ = true;
      ownsShared_ = true;
    }
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
    if (iterator_) iterator_->setText(&utext_, status);
    if (U_FAILURE(status)) iterator_ = nullptr;
  }
  ~CharacterWalk() {
    if (ownsShared_) {
      UErrorCode status = U_ZERO_ERROR;
      UText empty = UTEXT_INITIALIZER;
      utext_openUTF8(&empty, "", 0, &status);
      threadIterator()->setText(&empty, status);
      utext_close(&empty);
      busy_ = false;
    }
    utext_close(&utext_);
  }
  CharacterWalk(const CharacterWalk&) = delete;
  CharacterWalk& operator=(const CharacterWalk&) = delete;

  bool usable() const { return iterator_ != nullptr; }
  // The end of the next character, or DONE.
  int32_t next() { return iterator_->next(); }

 private:
  static thread_local bool busy_;
  icu::BreakIterator* iterator_ = nullptr;
  std::unique_ptr<icu::BreakIterator> clone_;
  bool ownsShared_ = false;
  UText utext_ = UTEXT_INITIALIZER;
};
thread_local bool CharacterWalk::busy_ = false;

// The end of the code point (or ill-formed byte) that starts at `pos`.
std::size_t codePointEnd(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

// Calls `visit(start, end)` for each character of the text, in order, until it answers false.
template <class Visit>
void walkCharacters(std::string_view text, Visit&& visit) {
  if (isASCII(text)) {
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end =
          (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? pos + 2
                                                                                 : pos + 1;
      if (!visit(pos, end)) return;
      pos = end;
    }
    return;
  }
  CharacterWalk walk(text);
  if (!walk.usable()) {
    // Without ICU's rules every code point counts: still never a split sequence.
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t end = codePointEnd(text, pos);
      if (!visit(pos, end)) return;
      pos = end;
    }
    return;
  }
  std::size_t start = 0;
  for (int32_t next = walk.next(); next != icu::BreakIterator::DONE; next = walk.next()) {
    const auto end = static_cast<std::size_t>(next);
    if (!visit(start, end)) return;
    start = end;
  }
}

// Byte length of the first maxCharacters characters; *count gets how many were taken.
std::size_t prefixLength(std::string_view text, std::size_t maxCharacters, std::size_t* count) {
  std::size_t n = 0;
  std::size_t length = 0;
  if (maxCharacters > 0) {
    walkCharacters(text, [&](std::size_t, std::size_t end) {
      length = end;
      return ++n < maxCharacters;
    });
  }
  if (count) *count = n;
  return length;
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

void forEachCharacter(std::string_view utf8, const std::function<void(std::string_view)>& visit) {
  walkCharacters(utf8, [&](std::size_t start, std::size_t end) {
    visit(utf8.substr(start, end - start));
    return true;
  });
}

std::string nfcNormalized(std::string_view utf8) {
  if (isASCII(utf8)) return std::string(utf8);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_SUCCESS(status) && utf8.size() < INT32_MAX) {
    out.reserve(utf8.size());
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())), sink,
                       nullptr, status);
    if (U_SUCCESS(status)) return out;
  }
  // Without ICU's data nothing can be composed; the text stays as it is.
  return std::string(utf8);
}

}  // namespace platform
