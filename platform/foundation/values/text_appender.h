#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "platform/foundation/values/format.h"

namespace platform {

// Builds the end of a text from many short pieces (a description of a few dozen fields) in a
// buffer on the stack and appends it to the text in long runs: a piece costs a copy of a known
// size, where appending each to the text would cost a call, a bounds check and, for a C string, a
// search for its end. Every piece may come after a literal ("; tagId:" before the tag), written
// with it in one step: the buffer's fill level is read and stored once per piece (a write through
// a character pointer may alias anything, so each would be read again after every byte written).
// Pieces that append themselves to the text (another object's description) take text(), which
// hands over what waits first. finish() appends what is left; until then the text lacks the
// pieces still waiting (an exception thrown meanwhile leaves them out).
class TextAppender {
 public:
  explicit TextAppender(std::string& out) : out_(out) {}
  TextAppender(const TextAppender&) = delete;
  TextAppender& operator=(const TextAppender&) = delete;

  // A literal (its length known where it is written).
  template <std::size_t N>
  [[gnu::always_inline]] TextAppender& literal(const char (&piece)[N]) {
    static_assert(N > 0 && N - 1 <= kMostPrefix);
    done(put(room(N - 1), piece));
    return *this;
  }

  [[gnu::always_inline]] TextAppender& character(char c) {
    char* at = room(1);
    *at++ = c;
    done(at);
    return *this;
  }

  template <std::size_t N>
  TextAppender& append(const char (&prefix)[N], std::string_view piece) {
    static_assert(N > 0 && N - 1 <= kMostPrefix);
    if (piece.size() > kRoom / 4) {
      literal(prefix);
      text().append(piece);
      return *this;
    }
    char* at = put(room(N - 1 + piece.size()), prefix);
    std::memcpy(at, piece.data(), piece.size());
    done(at + piece.size());
    return *this;
  }

  // An integer in decimal, as "%d", "%ld" and "%lu" print it.
  template <class Integer>
  [[gnu::always_inline]] TextAppender& integer(Integer value) {
    return integer("", value);
  }
  template <std::size_t N, class Integer>
  [[gnu::always_inline]] TextAppender& integer(const char (&prefix)[N], Integer value) {
    static_assert(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>);
    static_assert(N > 0 && N - 1 <= kMostPrefix);
    char* at = put(room(N - 1 + kIntegerRoom), prefix);
    // Most fields of a description hold a single digit.
    if (static_cast<std::make_unsigned_t<Integer>>(value) < 10) {
      *at++ = static_cast<char>('0' + value);
    } else {
      at = std::to_chars(at, at + kIntegerRoom, value).ptr;
    }
    done(at);
    return *this;
  }

  // An address as "%p" prints it: "0x" and lowercase hexadecimal digits.
  template <std::size_t N>
  TextAppender& address(const char (&prefix)[N], const void* target) {
    static_assert(N > 0 && N - 1 <= kMostPrefix);
    char* at = put(room(N - 1 + 2 + kIntegerRoom), prefix);
    *at++ = '0';
    *at++ = 'x';
    const auto bits = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(target));
    done(std::to_chars(at, at + kIntegerRoom, bits, 16).ptr);
    return *this;
  }

  // A real as "%f" prints it in the C locale.
  template <std::size_t N>
  TextAppender& fixed(const char (&prefix)[N], double value) {
    static_assert(N > 0 && N - 1 <= kMostPrefix);
    char* at = put(room(N - 1 + kRealRoom), prefix);
    const auto [end, error] =
        std::to_chars(at, at + kRealRoom, value, std::chars_format::fixed, 6);
    if (error == std::errc()) {
      done(end);
    } else {
      done(at);
      appendFixed(text(), value);
    }
    return *this;
  }

  // The text with every waiting piece appended, for a piece that appends itself.
  std::string& text() {
    finish();
    return out_;
  }

  void finish() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kRoom = 1024;
  static constexpr std::size_t kMostPrefix = 64;
  static constexpr std::size_t kIntegerRoom = 24;
  static constexpr std::size_t kRealRoom = 48;

  // Where `bytes` more bytes go (at most kRoom / 4 + kMostPrefix), after the waiting ones if they
  // fit.
  [[gnu::always_inline]] char* room(std::size_t bytes) {
    if (kRoom - used_ < bytes) finish();
    return buffer_ + used_;
  }
  template <std::size_t N>
  [[gnu::always_inline]] static char* put(char* at, const char (&piece)[N]) {
    std::memcpy(at, piece, N - 1);
    return at + N - 1;
  }
  [[gnu::always_inline]] void done(char* at) { used_ = static_cast<std::size_t>(at - buffer_); }

  std::string& out_;
  std::size_t used_ = 0;
  char buffer_[kRoom];
};

}  // namespace platform
