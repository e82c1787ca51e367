#include "tests/support/test_peer.h"

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <strings.h>

namespace qvx::testing {
namespace {
// Gives -1 for anything but a hex digit, so callers test for >= 0 before they combine two digits
// into a byte.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes %XX in one pass and leaves "+" as it is. A "%" without two hex digits after it is copied
// literally: "a%2Fb%zz" becomes "a/b%zz" with *broken set. The flag is set but not cleared here,
// so the caller initialises it; null means the caller does not care.
std::string percentDecoded(const std::string& text, bool* broken) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so the index test comes before the look at them; "%4" at
    // the end of the text stays literal.
    if (text[i] == '%' && i + 2 < text.size() &&
        hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      if (text[i] == '%' && broken != nullptr) *broken = true;
      out.push_back(text[i]);
    }
  }
  return out;
}

namespace {

// The header under which the peer keeps the request's own "Content-Encoding", so that the server
// library leaves the body as it arrived.
constexpr const char* kHeldEncoding = "X-Test-Peer-Held-Content-Encoding";

// Splits first and decodes afterwards, so an encoded %26 or %3D inside a value does not split it.
// Order and duplicates are kept and empty items dropped: "/x?a=1&&b&c=" gives a with "1", b with
// no value and c with an empty value.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItemsOf(
    const std::string& target) {
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return items;
  std::string query = target.substr(mark + 1);
  const auto fragment = query.find('#');
  if (fragment != std::string::npos) query.resize(fragment);
  std::size_t start = 0;
  // `start` may equal the size, which is the empty item after a trailing "&" or of an empty query.
  // The step past `end` then puts it beyond the size and ends the loop.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(start, end - start);
    if (!item.empty()) {
      // The first "=" divides name from value; later ones belong to the value, so "a=b=c" is a
      // with "b=c".
      const auto equals = item.find('=');
      if (equals == std::string::npos) {
        items.emplace_back(percentDecoded(item), std::nullopt);
      } else {
        items.emplace_back(percentDecoded(item.substr(0, equals)),
                           percentDecoded(item.substr(equals + 1)));
      }
    }
    start = end + 1;
  }
  return items;
}

// The raw query of a target: after "?", before any "#".
std::string rawQuery(const std::string& target) {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return {};
  std::string query = target.substr(mark + 1);
  const auto fragment = query.find('#');
  if (fragment != std::string::npos) query.resize(fragment);
  return query;
}

// The CRC-32 as zlib computes it from the start value 0. The `_z` form takes a size_t length, so
// the size needs no narrowing.
std::uint32_t crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The whole input as one stream of the given window bits (zlib's checks included), nothing
// after it.
std::optional<std::string> inflateWhole(const std::string& data, int windowBits) {
  // Zeroed, so that zlib finds null allocator pointers and uses its own memory functions;
  // inflateInit2 reads these fields.
  z_stream stream{};
  if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  // Each round empties up to 16 KiB of output. A stream that is cut off cannot keep the loop
  // going: with the input used up, inflate makes no progress and returns Z_BUF_ERROR instead of
  // Z_OK.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // truncated
  }
  // Bytes left after the end of the stream make the input as unacceptable as a missing end. The
  // stream is released before either return, so no outcome leaks zlib's state.
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) return std::nullopt;
  return out;
}

// A padded answer's body, made piece by piece: the document up to its closing brace, the
// padding member, then the closing of both.
class PaddedBody {
 public:
  // Works out the three regions without building the fill. For {"a":1} and a total of 30, the head
  // is {"a":1,"padding":" with 18 bytes, the tail has 2, and the fill is 10. A document without a
  // closing brace is replaced by a fresh object.
  PaddedBody(const std::string& document, std::size_t total) : total_(total) {
    std::string open = document;
    while (!open.empty() && open.back() != '}') open.pop_back();
    if (!open.empty()) open.pop_back();
    // Whether the object already has a member, which decides the comma: "{}" must become
    // {"padding":... and not {,"padding":...
    const bool members = open.find_first_not_of(" \t\r\n{") != std::string::npos;
    head_ = (open.empty() ? std::string("{") : open) + (members ? "," : "") + "\"padding\":\"";
    const std::size_t frame = head_.size() + kTail.size();
    // The sizes are unsigned, so a total smaller than the frame would wrap around. The fill is
    // then 0 and the body comes out longer than asked, which is why total_ is set again below and
    // size() has to be used afterwards.
    fill_ = total > frame ? total - frame : 0;
    total_ = frame + fill_;
  }
  std::size_t size() const { return total_; }
  // Up to `length` bytes from `offset`.
  std::string slice(std::size_t offset, std::size_t length) const {
    // Walks from region to region, so one slice may span several. With the 30-byte body of the
    // constructor's example, slice(16, 6) takes the last 2 bytes of the head and 4 of the fill. An
    // offset at or past the end gives an empty string.
    std::string out;
    const std::size_t end = std::min(total_, offset + length);
    out.reserve(end > offset ? end - offset : 0);
    for (std::size_t at = offset; at < end;) {
      if (at < head_.size()) {
        const std::size_t n = std::min(end, head_.size()) - at;
        out.append(head_, at, n);
        at += n;
      } else if (at < head_.size() + fill_) {
        const std::size_t n = std::min(end, head_.size() + fill_) - at;
        out.append(n, 'x');
        at += n;
      } else {
        const std::size_t from = at - head_.size() - fill_;
        out.append(kTail, from, end - at);
        at = end;
      }
    }
    return out;
  }

 private:
  static inline const std::string kTail = "\"}";
  std::string head_;
  std::size_t fill_ = 0;
  std::size_t total_ = 0;
};

// The most a generated body hands the server library at once.
constexpr std::size_t kPiece = 64 * 1024;

// Sends a body of `size` bytes made by `slice` (offset, length), with Content-Length or chunked.
void provideBody(httplib::Response& res, std::size_t size, const std::string& contentType,
                 bool chunked,
                 std::function<std::string(std::size_t, std::size_t)> slice) {
  if (!chunked) {
    // The provider may write less than the library asks for; it is then called again with a later
    // offset. It runs after the handler has returned, so it holds its own copy of `slice`.
    res.set_content_provider(size, contentType,
                             [slice](std::size_t offset, std::size_t length,
                                     httplib::DataSink& sink) {
                               const std::string piece = slice(offset, std::min(length, kPiece));
                               return sink.write(piece.data(), piece.size());
                             });
    return;
  }
  res.set_chunked_content_provider(
      contentType, [size, slice](std::size_t offset, httplib::DataSink& sink) {
        // With chunked encoding the library does not know the size, so the provider has to say
        // when the body ends. A body of size 0 is finished on the first call.
        if (offset >= size) {
          sink.done();
          return true;
        }
        const std::string piece = slice(offset, std::min(size - offset, kPiece));
        return sink.write(piece.data(), piece.size());
      });
}

// A zlib stream (header 78 9C, Adler-32 checked by zlib), nothing after it.
std::optional<std::string> inflateZlib(const std::string& data) {
  // Two header bytes and four of Adler-32 are the least a zlib stream can have. The header is
  // compared exactly, so a stream made with another compression setting, such as one beginning 78
  // 01, is refused although zlib could read it.
  if (data.size() < 6 || static_cast<unsigned char>(data[0]) != 0x78 ||
      static_cast<unsigned char>(data[1]) != 0x9C) {
    return std::nullopt;
  }
  return inflateWhole(data, MAX_WBITS);
}

// The frame of an event body, read without building the document: one JSON object whose
// "data_version" is the integer 1 and whose "data" is an object with an array under "events". Of
// repeated keys the last counts, as in a parsed document.
class EventBodyFrame {
 public:
  // What the frame needs to know of a value: `one` stands for the integer 1 alone, and `other`
  // takes in the remaining numbers, strings, true, false and null.
  enum class Kind { one, object, array, other };

  // Has a meaning only after the scanner has accepted the whole text; before that the flags tell
  // of a part of it.
  bool matches() const { return topIsObject_ && versionIsOne_ && dataIsObject_ && eventsIsArray_; }
  // Whether the frame reads the names of keys at the current depth (only those are decoded).
  bool readsKeys() const { return depth_ == 1 || (depth_ == 2 && inData_); }

  // Remembers which member the next value belongs to, so it has to be called before value() or
  // open() for that member.
  void key(std::string_view name) {
    if (depth_ == 1) {
      topKey_ = name == "data_version" ? TopKey::version
                : name == "data"       ? TopKey::data
                                       : TopKey::other;
    } else if (depth_ == 2 && inData_) {
      eventsKey_ = name == "events";
    }
  }
  // A value begins at the current depth.
  void value(Kind kind) {
    if (depth_ == 0) {
      topIsObject_ = kind == Kind::object;
    } else if (depth_ == 1) {
      // Worked out anew for each value at depth 1, so that an object under some other key is not
      // searched for "events".
      inData_ = topKey_ == TopKey::data && kind == Kind::object;
      if (topKey_ == TopKey::version) versionIsOne_ = kind == Kind::one;
      if (topKey_ == TopKey::data) {
        dataIsObject_ = kind == Kind::object;
        // A repeated "data" starts afresh: in {"data":{"events":[]},"data":{}} the array of the
        // first one must not count for the second.
        eventsIsArray_ = false;
      }
    } else if (depth_ == 2 && inData_ && eventsKey_) {
      eventsIsArray_ = kind == Kind::array;
    }
  }
  // The container is itself a value of its parent, so it is judged at the outer depth before the
  // depth grows.
  void open(Kind kind) {
    value(kind);
    ++depth_;
  }
  void close() { --depth_; }

 private:
  enum class TopKey { version, data, other };

  // The number of containers entered: 0 before the top value, 1 among its members, 2 among the
  // members of "data".
  int depth_ = 0;
  // Starts as `other`, so the elements of a top-level array, which have no keys, match nothing.
  TopKey topKey_ = TopKey::other;
  bool eventsKey_ = false;
  bool inData_ = false;
  bool topIsObject_ = false;
  bool versionIsOne_ = false;
  bool dataIsObject_ = false;
  bool eventsIsArray_ = false;
};

// A strict reader of one JSON text (RFC 8259: no comments; nothing after the value but white
// space, up to a NUL byte, which ends the text as it does for the JSON reader; text in UTF-8
// without overlong forms, surrogates or code points past U+10FFFF; escapes and surrogate pairs
// checked; a leading byte-order mark skipped) that tells the frame what it meets. It builds
// nothing but the few key names the frame reads: the peer checks every event body before it
// answers, and building a document of a body of megabytes took longer than the agent's whole
// request.
class FrameScanner {
 public:
  // Keeps pointers into the text and a reference to the frame; both have to outlive the scanner.
  FrameScanner(std::string_view text, EventBodyFrame& frame)
      : p_(text.data()), end_(text.data() + text.size()), frame_(frame) {}

  // Alternates between two states: a value is due, or a value has just ended. The open containers
  // are kept in a vector and not in recursive calls, so deep nesting does not use up the call
  // stack. For {"a":[1]} it opens the object, reads the key, opens the array and reads 1; the
  // inner loop then closes both and finds the text at its end.
  bool run() {
    if (p_ != end_ && byte(0) == 0xEF) {
      if (end_ - p_ < 3 || byte(1) != 0xBB || byte(2) != 0xBF) return false;
      p_ += 3;
    }
    std::vector<char> open;  // '{' or '[' for each container entered
    for (;;) {
      // A value is due.
      skipSpace();
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        frame_.open(c == '{' ? EventBodyFrame::Kind::object : EventBodyFrame::Kind::array);
        open.push_back(c);
        skipSpace();
        // The one place where a container may end without a value before it. After a comma a value
        // or key is due, so "[1,]" and {"a":1,} are refused.
        if (p_ != end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          frame_.close();
          open.pop_back();
        } else {
          // An object's first key is read here, the later ones after their commas; the outer loop
          // then always finds itself in front of a value.
          if (c == '{' && !readKey()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!readString(nullptr)) return false;
        frame_.value(EventBodyFrame::Kind::other);
      } else if (c == 't' || c == 'f' || c == 'n') {
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
        // The remaining length is compared first, so a cut-off word such as "tru" is not read past
        // the end. In "truex" the word is accepted and the "x" fails below, where a separator is
        // due.
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word) {
          return false;
        }
        p_ += word.size();
        frame_.value(EventBodyFrame::Kind::other);
      } else {
        const char* first = p_;
        bool integer = true;
        // Whatever starts no other kind of value lands here, so a stray character is refused as a
        // bad number.
        if (!readNumber(integer)) return false;
        // Only the integer 1 is written "1": no sign, no leading zero, no fraction or exponent.
        frame_.value(integer && std::string_view(first, p_ - first) == "1"
                         ? EventBodyFrame::Kind::one
                         : EventBodyFrame::Kind::other);
      }
      // After a value: a separator, the ends of containers, or the end of the text.
      for (;;) {
        skipSpace();
        // As for the JSON reader, a NUL byte where a token is due ends the text.
        if (open.empty()) return p_ == end_ || *p_ == '\0';
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          if (open.back() == '{' && !readKey()) return false;
          // Leaves the inner loop alone: after a comma the outer loop reads the next value.
          // Closing a container instead stays in the inner loop, because the closed container is a
          // finished value of its parent.
          break;
        }
        if (*p_ != (open.back() == '{' ? '}' : ']')) return false;
        ++p_;
        frame_.close();
        open.pop_back();
      }
    }
  }

 private:
  unsigned char byte(std::ptrdiff_t at) const { return static_cast<unsigned char>(p_[at]); }

  void skipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // A key, its colon, and the frame told (with the name decoded only where the frame reads it).
  bool readKey() {
    skipSpace();
    if (p_ == end_ || *p_ != '"') return false;
    std::string name;
    const bool named = frame_.readsKeys();
    if (!readString(named ? &name : nullptr)) return false;
    if (named) frame_.key(name);
    skipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  // Takes exactly four digits and moves past them: "20ac" gives 0x20AC. On failure p_ stays part
  // of the way in, which does no harm because the whole scan then ends.
  bool readHex4(std::uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // Expects a code point the caller has already checked for surrogates and range. The size of the
  // code picks one to four bytes: U+20AC takes the third branch and becomes E2 82 AC.
  static void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // A string from its opening quote; its decoded text into `out` when given.
  bool readString(std::string* out) {
    // Steps over the opening quote, which the caller has seen.
    ++p_;
    for (;;) {
      if (p_ == end_) return false;
      const unsigned char c = byte(0);
      if (c == '"') {
        ++p_;
        return true;
      }
      // Control characters must be written as escapes. This also refuses a NUL inside a string,
      // where it does not end the text.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++p_ == end_) return false;
        const char escape = *p_++;
        std::uint32_t code = 0;
        switch (escape) {
          case '"': code = '"'; break;
          case '\\': code = '\\'; break;
          case '/': code = '/'; break;
          case 'b': code = '\b'; break;
          case 'f': code = '\f'; break;
          case 'n': code = '\n'; break;
          case 'r': code = '\r'; break;
          case 't': code = '\t'; break;
          case 'u': {
            if (!readHex4(code)) return false;
            if (code >= 0xDC00 && code <= 0xDFFF) return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
              std::uint32_t low = 0;
              if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
              p_ += 2;
              if (!readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            break;
          }
          default:
            return false;
        }
        if (out != nullptr) appendUtf8(*out, code);
        continue;
      }
      if (c < 0x80) {
        if (out != nullptr) *out += static_cast<char>(c);
        ++p_;
        continue;
      }
      // A multi-byte sequence: the second byte's range depends on the first (RFC 3629).
      int more = 0;
      // The limits of the second byte, narrowed below for four lead bytes: E0 and F0 would
      // otherwise allow overlong forms, ED the surrogates, and F4 code points past U+10FFFF. Later
      // bytes always use 80 to BF.
      unsigned char low = 0x80;
      unsigned char high = 0xBF;
      // C0 and C1 are left out because they could start nothing but overlong forms; bytes 80 to BF
      // cannot start a sequence at all.
      if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
      } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
      } else {
        return false;
      }
      // The lead byte counts too: with `more` at 2 at least three bytes must be left, so two are
      // refused before byte(i) looks past the end.
      if (end_ - p_ <= more) return false;
      for (int i = 1; i <= more; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
      }
      if (out != nullptr) out->append(p_, static_cast<std::size_t>(more + 1));
      p_ += more + 1;
    }
  }

  // Tells whether there was at least one digit, which a fraction and an exponent require: "1." and
  // "1e" fail.
  bool digits() {
    const char* first = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != first;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?; `integer` false with a fraction or an
  // exponent.
  bool readNumber(bool& integer) {
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone. Of "01" the number is just "0", and the "1" is then refused
    // where a separator is due.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      digits();
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (!digits()) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  const char* p_;
  const char* end_;
  EventBodyFrame& frame_;
};

}  // namespace

// The order of the two tests matters: a frame can look complete before the scanner meets an error
// further on.
bool isEventBodyFrame(const std::string& body) {
  EventBodyFrame frame;
  return FrameScanner(body, frame).run() && frame.matches();
}

// The whole padded body in one string, the same bytes the peer sends piece by piece. It is longer
// than `bytes` when the document and the padding member alone need more.
std::string paddedBody(const std::string& document, std::size_t bytes) {
  const PaddedBody body(document, bytes);
  return body.slice(0, body.size());
}

std::string enabledEventConfig(const std::string& applicationId) {
  // The doubled braces matter: the JSON library makes an object of a list of pairs that begin with
  // strings, but {"state", "enabled"} by itself would become an array of two strings.
  const nlohmann::json document = {
      {"appConfig", {{"applicationId", applicationId}, {"capture", true}}},
      {"dynamicConfig", {{"state", "enabled"}}},
      {"revision", 1},
  };
  return document.dump();
}

// Collects the violations instead of stopping at the first, so a test sees them together; an empty
// result means that the request conforms. A request other than POST is checked by its query alone.
// `inflatedBody` may be null and is filled whenever a POST body inflates, even if its JSON has the
// wrong frame.
std::vector<std::string> eventRequestViolations(const RecordedRequest& request,
                                                std::optional<std::string>* inflatedBody) {
  std::vector<std::string> found;
  const bool post = ::strcasecmp(request.method.c_str(), "POST") == 0;
  // The items in their order; required ones must be there, the others may be.
  struct Rule {
    const char* name;
    bool required;
  };
  // `st`, `cy`, `bc` and `co` are required for POST and reported as extra for other methods.
  const Rule order[] = {{"si", false}, {"ty", true},  {"pv", true},  {"ai", true},
                        {"cr", true},  {"av", true},  {"st", post},  {"tt", true},
                        {"rc", true},  {"rr", false}, {"cy", post},  {"bc", post},
                        {"co", post},  {"pr", false}, {"qc", true},  {"end", true}};
  // The first place in `order` still open. For ty, ai, pv: ty takes place 1, ai takes place 3 and
  // so reports pv as missing, and the pv that follows is no longer found from place 4 on and is
  // reported as out of order. A repeated item fails in the same way.
  std::size_t next = 0;
  for (const auto& [name, value] : request.queryItems) {
    std::size_t at = next;
    while (at < std::size(order) && name != order[at].name) ++at;
    if (at == std::size(order)) {
      found.push_back("item out of order or unknown: " + name);
      continue;
    }
    for (std::size_t i = next; i < at; ++i) {
      if (order[i].required) found.push_back(std::string("missing item: ") + order[i].name);
    }
    if (!post && (name == "st" || name == "cy" || name == "bc" || name == "co")) {
      found.push_back("item only for POST: " + name);
    }
    next = at + 1;
  }
  // What is still open after the last item; a request without items gets each required one
  // reported here.
  for (std::size_t i = next; i < std::size(order); ++i) {
    if (order[i].required) found.push_back(std::string("missing item: ") + order[i].name);
  }
  if (!request.queryItems.empty() &&
      (request.queryItems.back().first != "end" || request.queryItems.back().second != "1")) {
    found.push_back("end=1 is not last");
  }
  if (request.query("ty") != "mb") found.push_back("ty is not mb");
  if (request.query("pv") != "4") found.push_back("pv is not 4");
  const std::string query = rawQuery(request.target);
  // The checksum is taken over the raw query, since decoding would change the bytes. In
  // "ty=mb&pv=4&qc=7&end=1" it covers "ty=mb&pv=4".
  const auto qcAt = query.find("&qc=");
  if (qcAt == std::string::npos ||
      request.query("qc") != std::to_string(crc(query.substr(0, qcAt)))) {
    found.push_back("qc does not cover the query before &qc=");
  }
  if (!post) return found;
  // Computed over the body as it arrived, still compressed.
  if (request.query("bc") != std::to_string(crc(request.body))) {
    found.push_back("bc is not the CRC-32 of the body");
  }
  if (request.query("co") != "zlib") found.push_back("co is not zlib");
  if (request.query("cy") != "event") found.push_back("cy is not event");
  if (request.header("Content-Type") != "application/octet-stream") {
    found.push_back("content type is not application/octet-stream");
  }
  auto inflated = inflateZlib(request.body);
  if (!inflated) {
    found.push_back("body is not a zlib stream (78 9C, DEFLATE, Adler-32)");
    return found;
  }
  if (!isEventBodyFrame(*inflated)) {
    found.push_back("body is not {\"data_version\": 1, \"data\": {\"events\": [...]}}");
  }
  // Handed over after the frame check, because the move takes the text out of `inflated`.
  if (inflatedBody != nullptr) *inflatedBody = std::move(inflated);
  return found;
}

// Adding 16 to the window bits makes zlib expect a gzip header and check the CRC and length at the
// end. A truncated stream, or one with bytes after it, gives no value.
std::optional<std::string> gunzip(const std::string& data) {
  return inflateWhole(data, 16 + MAX_WBITS);
}

// The port in `address` is left at 0, so the kernel picks a free one; getsockname then tells
// which, in network byte order.
int refusedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound, never listened: the port refuses connections
  return ntohs(address.sin_port);
}

namespace {

// The tags of a replay beacon in the one order they may come, with the width of each value
// (0: a 32-bit length and that many bytes).
struct ReplayTagRule {
  std::uint16_t tag;
  std::size_t width;
};
// A tag's position here is its rank in a beacon, which differs from its number: 0x0005 and 0x0006
// come before 0x0003. A new tag needs its place in this table, and a case in readReplayBeacon if
// it is to fill a member of its own.
constexpr ReplayTagRule kReplayTagOrder[] = {
    {0x0000, 2}, {0x0001, 1}, {0x0002, 1}, {0x0005, 8}, {0x0006, 8}, {0x0003, 0}, {0x0004, 0},
    {0x000C, 0}, {0x0007, 4}, {0x0008, 4}, {0x000B, 0}, {0x0009, 0}, {0x000A, 0}, {0x000D, 2},
    {0x8300, 0}, {0x000E, 0}, {0x000F, 1}, {0x0010, 8}, {0x0011, 0}, {0x0012, 0}};

// The bytes 01 02 give 258, and an empty string gives 0. The cast to unsigned char keeps bytes
// from 80 up from being sign-extended over the higher ones. More than eight bytes would push the
// first ones out.
std::uint64_t bigEndian(const std::string& bytes) {
  std::uint64_t value = 0;
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return value;
}

// The tags whose value becomes the beacon's payload; a beacon must hold exactly one of them.
bool isReplayPayloadTag(std::uint16_t tag) {
  return tag == 0x000B || tag == 0x000A || tag == 0x8300 || tag == 0x000E;
}

}  // namespace

std::vector<std::uint16_t> ReplayBeacon::tags() const {
  std::vector<std::uint16_t> out;
  for (const Field& field : fields) out.push_back(field.tag);
  return out;
}

// Reads field after field: a two-byte tag, a four-byte length where the table gives no width, then
// the value. 00 01 05 is tag 1 with the value 5; 00 03 00 00 00 02 61 62 is the visitor id "ab".
// The first fault ends the reading, with its reason in `violation` unless that is null.
std::optional<ReplayBeacon> readReplayBeacon(const std::string& body, std::string* violation) {
  auto refuse = [violation](std::string why) -> std::optional<ReplayBeacon> {
    if (violation != nullptr) *violation = std::move(why);
    return std::nullopt;
  };
  ReplayBeacon beacon;
  std::size_t at = 0;
  // The lowest rank the next tag may have. As it moves past each tag read, a repeated tag is
  // refused as out of order too.
  std::size_t nextRank = 0;
  int payloads = 0;
  while (at < body.size()) {
    if (body.size() - at < 2) return refuse("bytes left over after the last field");
    const auto tag = static_cast<std::uint16_t>(bigEndian(body.substr(at, 2)));
    at += 2;
    std::size_t rank = 0;
    while (rank < std::size(kReplayTagOrder) && kReplayTagOrder[rank].tag != tag) ++rank;
    if (rank == std::size(kReplayTagOrder)) return refuse("unknown tag " + std::to_string(tag));
    if (rank < nextRank) return refuse("tag " + std::to_string(tag) + " out of order");
    nextRank = rank + 1;
    std::size_t width = kReplayTagOrder[rank].width;
    if (width == 0) {
      if (body.size() - at < 4) return refuse("length of tag " + std::to_string(tag) + " cut off");
      width = static_cast<std::size_t>(bigEndian(body.substr(at, 4)));
      at += 4;
    }
    // Compared by subtraction: `at` never passes the size, so the difference cannot wrap, while
    // `at + width` with a huge length could.
    if (body.size() - at < width) {
      return refuse("value of tag " + std::to_string(tag) + " runs past the end");
    }
    ReplayBeacon::Field field{tag, body.substr(at, width)};
    at += width;
    // Refers into `field`, so `field` may be moved into the list only after the last use of
    // `value`.
    const std::string& value = field.value;
    switch (tag) {
      case 0x0000: beacon.protocolVersion = static_cast<std::uint16_t>(bigEndian(value)); break;
      case 0x0001: beacon.layoutVersion = static_cast<std::uint8_t>(bigEndian(value)); break;
      case 0x0002: beacon.type = static_cast<std::uint8_t>(bigEndian(value)); break;
      case 0x0005: beacon.startTime = bigEndian(value); break;
      case 0x0006: beacon.endTime = bigEndian(value); break;
      case 0x0003: beacon.visitorId = value; break;
      case 0x0004: beacon.visitId = value; break;
      case 0x000C: beacon.identifier = value; break;
      case 0x0007: beacon.partIndex = static_cast<std::uint32_t>(bigEndian(value)); break;
      case 0x0008: beacon.partCount = static_cast<std::uint32_t>(bigEndian(value)); break;
      case 0x0009: beacon.md5 = value; break;
      case 0x000D: beacon.dataVersion = static_cast<std::uint16_t>(bigEndian(value)); break;
      case 0x000F: beacon.forwardOnly = static_cast<std::uint8_t>(bigEndian(value)); break;
      case 0x0010:
        beacon.gen3SessionSequenceNumber = static_cast<std::int64_t>(bigEndian(value));
        break;
      case 0x0011: beacon.gen3UserId = value; break;
      case 0x0012: beacon.gen3SessionId = value; break;
      // Reached by the four payload tags alone, which are stored just below; the table has already
      // refused unknown tags.
      default: break;
    }
    if (isReplayPayloadTag(tag)) {
      ++payloads;
      beacon.payloadTag = tag;
      beacon.payload = value;
    }
    beacon.fields.push_back(std::move(field));
  }
  // The messages give tags in decimal, so tag 15 is 0x000F.
  if (!beacon.forwardOnly) return refuse("no tag 15");
  if (payloads != 1) return refuse(std::to_string(payloads) + " payload tags");
  return beacon;
}

// Copies the beacons in the order the requests were recorded and passes over requests without a
// readable one.
std::vector<ReplayBeacon> replayBeaconsOf(const std::vector<RecordedRequest>& requests) {
  std::vector<ReplayBeacon> beacons;
  for (const auto& request : requests) {
    if (request.replayBeacon) beacons.push_back(*request.replayBeacon);
  }
  return beacons;
}

// Puts the parts of one identifier in order, whatever order they arrived in. There is no value
// when no part is found, or when one is missing or doubled.
std::optional<std::string> joinedReplayPayload(const std::vector<RecordedRequest>& requests,
                                               const std::string& identifier) {
  // Pointers into `requests`, so sorting moves no payloads; they are not used beyond this call.
  std::vector<const ReplayBeacon*> parts;
  for (const auto& request : requests) {
    if (request.replayBeacon && request.replayBeacon->identifier == identifier) {
      parts.push_back(&*request.replayBeacon);
    }
  }
  if (parts.empty()) return std::nullopt;
  std::sort(parts.begin(), parts.end(),
            [](const ReplayBeacon* a, const ReplayBeacon* b) { return a->part() < b->part(); });
  std::string payload;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Parts count from 1, and each has to name as many parts as were found. With parts 1 and 3 of
    // 3, two are found, so the first already fails because it says 3.
    if (parts[i]->part() != i + 1 || parts[i]->parts() != parts.size()) return std::nullopt;
    payload += parts[i]->payload;
  }
  return payload;
}

// Names are compared without regard to case, and the first match wins.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

// The first item of that exact name. "a" and "a=" both give an empty string; no value means that
// the item is absent.
std::optional<std::string> RecordedRequest::query(const std::string& name) const {
  for (const auto& [key, value] : queryItems) {
    if (key == name) return value.value_or("");
  }
  return std::nullopt;
}

// Stores the server and nothing more; the factories call start() before they hand the peer out.
TestPeer::TestPeer(std::unique_ptr<httplib::Server> server, bool https)
    : server_(std::move(server)), https_(https) {}

std::unique_ptr<TestPeer> TestPeer::http() {
  return http(0);
}

// Port 0 lets the system choose. If start() throws because the port is taken, the unique_ptr
// destroys the peer again.
std::unique_ptr<TestPeer> TestPeer::http(int port) {
  std::unique_ptr<TestPeer> peer(new TestPeer(std::make_unique<httplib::Server>(), false));
  peer->port_ = port;
  peer->start();
  return peer;
}

// The folder is created before the lock is taken; if that throws, the earlier setting stays.
// Requests recorded before the call are not written.
void TestPeer::setRecordFolder(std::string folder) {
  std::filesystem::create_directories(folder);
  std::lock_guard guard(lock_);
  recordFolder_ = std::move(folder);
}

std::unique_ptr<TestPeer> TestPeer::https(const std::string& chainPem, const std::string& keyPem) {
  auto setup = [chainPem, keyPem](SSL_CTX& ctx) {
    BIO* certs = BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size()));
    bool ok = true;
    // The first certificate in the text is the server's own and the rest are its chain, the order
    // CertificateChain::chainPem has.
    X509* leaf = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr);
    ok = leaf != nullptr && SSL_CTX_use_certificate(&ctx, leaf) == 1;
    // The context holds a reference of its own to the leaf, so this one is given back. The chain
    // certificates below are not freed, because add0 passes their ownership on.
    X509_free(leaf);
    while (X509* extra = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr)) {
      ok = ok && SSL_CTX_add0_chain_cert(&ctx, extra) == 1;  // the context takes it
    }
    BIO_free(certs);
    BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    ok = ok && key != nullptr && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
    EVP_PKEY_free(key);
    BIO_free(keyBio);
    // The loop over the chain ends with a failed read, which leaves an error in OpenSSL's queue
    // for this thread; a later TLS call could take it for its own.
    ERR_clear_error();
    return ok;
  };
  auto server = std::make_unique<httplib::SSLServer>(setup);
  if (!server->is_valid()) throw std::runtime_error("test peer: bad certificate or key");
  std::unique_ptr<TestPeer> peer(new TestPeer(std::move(server), true));
  peer->start();
  return peer;
}

TestPeer::~TestPeer() { stop(); }

std::string TestPeer::baseURL() const {
  return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
}

// Installs the options and handlers, binds, and then starts the thread that listens, so port_ is
// settled and no request meets a server without handlers. Throws if the port cannot be bound.
void TestPeer::start() {
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
  // SO_REUSEADDR alone: a port whose old connections wait out TIME_WAIT can be taken again. The
  // library's default also sets SO_REUSEPORT, with which another process binds the same port and
  // the kernel splits the connections between the two.
  server_->set_socket_options([](socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // Keep the library from inflating the body: the peer checks it itself.
    auto& request = const_cast<httplib::Request&>(req);
    const auto found = request.headers.find("Content-Encoding");
    if (found != request.headers.end()) {
      request.headers.emplace(kHeldEncoding, found->second);
      request.headers.erase(found);
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Runs on the server's worker threads, several requests at a time. The record and the answer are
  // local; members of the peer are touched under lock_, which is let go while parsing, calling the
  // responder and sending.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record;
    record.method = req.method;
    record.target = req.target;
    record.requestLine = req.method + " " + req.target + " " + req.version;
    for (const auto& [name, value] : req.headers) {
      // Undoes the renaming above, so the record shows the header as the client sent it. The four
      // names skipped below are entries the library adds itself.
      if (name == kHeldEncoding) {
        record.headers.emplace_back("Content-Encoding", value);
      } else if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                 name != "LOCAL_PORT") {
        record.headers.emplace_back(name, value);
      }
    }
    record.body = req.body;
    record.queryItems = queryItemsOf(req.target);
    if (const auto encoding = record.header("Content-Encoding");
        encoding && ::strcasecmp(encoding->c_str(), "gzip") == 0) {
      record.inflatedBody = gunzip(req.body);
      record.badGzip = !record.inflatedBody;
    }
    // The query alone makes a request an event request, whatever its method; the rules are then
    // applied to it in full.
    record.isEventRequest = record.query("ty") == "mb";
    if (record.isEventRequest) {
      record.violations = eventRequestViolations(record, &record.inflatedEventBody);
    }
    {
      std::lock_guard guard(lock_);
      record.isReplayBeacon = readsReplayBeacons_ && ::strcasecmp(req.method.c_str(), "POST") == 0 &&
                              record.query("type") == "m" && record.query("pt") == "2" &&
                              record.header("Content-Type") == "application/octet-stream";
    }
    if (record.isReplayBeacon) {
      std::string violation;
      record.replayBeacon = readReplayBeacon(record.body, &violation);
      if (!record.replayBeacon) record.violations.push_back(violation);
    }
    const bool refused = record.badGzip || !record.violations.empty();
    ScriptedAnswer answer;
    Responder responder;
    // Releases counted from the moment the request is on record: a release that comes after a
    // test saw the request, but before this handler waits, still frees it.
    std::uint64_t releasesSeen = 0;
    {
      // The answer is taken and the request recorded under one lock, so the script is used up in
      // the order of requests_. A responder goes before the scripts, a beacon uses its own script,
      // and the default answer serves when the general script is empty.
      std::lock_guard guard(lock_);
      releasesSeen = releases_;
      if (refused) {
        // Answered 400 below; the script is kept for the next request.
      } else if (responder_) {
        // Copied here and called after the lock is released, so a responder may use the peer's
        // locking methods without blocking itself.
        responder = responder_;
      } else if (record.isReplayBeacon) {
        if (replayScript_.empty()) {
          answer.body = "{}";
          answer.contentType = "application/json";
        } else {
          answer = std::move(replayScript_.front());
          replayScript_.pop_front();
        }
      } else if (script_.empty()) {
        if (defaultAnswer_) {
          answer = *defaultAnswer_;
        } else if (record.isEventRequest) {
          answer.body = enabledEventConfig(record.query("ai").value_or(""));
          answer.contentType = "application/json";
        }
      } else {
        answer = std::move(script_.front());
        script_.pop_front();
      }
      if (keepsBodies_) {
        requests_.push_back(record);
      } else {
        // Kept without its bodies, which are never copied: the responder still reads them.
        std::string body = std::exchange(record.body, {});
        auto inflated = std::exchange(record.inflatedBody, std::nullopt);
        auto inflatedEvent = std::exchange(record.inflatedEventBody, std::nullopt);
        std::string replayPayload;
        if (record.replayBeacon) replayPayload = std::exchange(record.replayBeacon->payload, {});
        requests_.push_back(record);
        // The bodies go back into the local record, since the recording to a file and the
        // responder below still need them.
        record.body = std::move(body);
        record.inflatedBody = std::move(inflated);
        record.inflatedEventBody = std::move(inflatedEvent);
        if (record.replayBeacon) record.replayBeacon->payload = std::move(replayPayload);
      }
      if (!recordFolder_.empty()) {
        char name[32];
        // Numbered after the request was added, so the first file is request-001.http and the
        // number is the request's place in requests_.
        std::snprintf(name, sizeof name, "request-%03zu.http", requests_.size());
        std::ofstream file(recordFolder_ + "/" + name, std::ios::binary);
        file << record.requestLine << "\r\n";
        for (const auto& [header, value] : record.headers) file << header << ": " << value << "\r\n";
        file << "\r\n" << record.body;
      }
    }
    // Tests are woken before the answer is sent, so they can look at a request whose answer is
    // still held back.
    changed_.notify_all();
    if (responder) answer = responder(record);
    if (answer.hold) {
      std::unique_lock guard(lock_);
      // Also ends when the peer stops; otherwise stop() would wait forever for this handler.
      changed_.wait(guard, [&] { return stopping_ || releases_ != releasesSeen; });
    }
    if (answer.delaySeconds > 0) {
      std::unique_lock guard(lock_);
      changed_.wait_for(guard, std::chrono::duration<double>(answer.delaySeconds),
                        [this] { return stopping_; });
    }
    if (record.badGzip) {
      res.status = 400;
      res.set_content("bad gzip body", "text/plain");
      return;
    }
    if (!record.violations.empty()) {
      std::string text;
      for (const auto& violation : record.violations) text += violation + "\n";
      res.status = 400;
      res.set_content(text, "text/plain");
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    // The first kind that applies wins: drip, drop, padding, chunked, then a plain body. The
    // bodies are held by shared pointers because the library calls the providers after this
    // handler has returned.
    if (answer.dripBytesPerSecond > 0) {
      const auto body = std::make_shared<std::string>(answer.body);
      const std::chrono::duration<double> pause(1.0 / answer.dripBytesPerSecond);
      res.set_content_provider(
          body->size(), answer.contentType,
          [this, body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            {
              std::unique_lock guard(lock_);
              // The wait serves as the pause between two bytes, 0.25 seconds at 4 bytes a second.
              // It yields true only when the peer is stopping, and the body is then broken off.
              if (changed_.wait_for(guard, pause, [this] { return stopping_; })) return false;
            }
            if (!sink.write(body->data() + offset, 1)) return false;
            {
              std::lock_guard guard(lock_);
              // Counted after the write succeeded, and with the lock free during the write, so a
              // slow client does not hold up other handlers.
              ++drippedBytes_;
            }
            changed_.notify_all();
            return true;
          });
      return;
    }
    // One byte more than the body is announced, so the length is above 0 even for an empty body
    // and the client is left waiting for data.
    if (answer.drop) {
      // Announce a body and close the connection before sending any of it.
      res.set_content_provider(
          answer.body.size() + 1, answer.contentType,
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (answer.paddedTo > 0) {
      const auto body = std::make_shared<PaddedBody>(answer.body, answer.paddedTo);
      provideBody(res, body->size(), answer.contentType, answer.chunked,
                  [body](std::size_t offset, std::size_t length) {
                    return body->slice(offset, length);
                  });
      return;
    }
    if (answer.chunked) {
      const auto body = std::make_shared<std::string>(answer.body);
      provideBody(res, body->size(), answer.contentType, true,
                  [body](std::size_t offset, std::size_t length) {
                    return body->substr(offset, length);
                  });
      return;
    }
    res.set_content(answer.body, answer.contentType);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // A fixed port that cannot be bound is turned into -1, so one test below covers both ways of
  // binding.
  if (port_ > 0) {
    if (!server_->bind_to_port("127.0.0.1", port_)) port_ = -1;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("test peer: cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the server runs would not reach it: it would listen forever.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::yield();
  }
}

// The order matters: the flag and the wake-up free handlers that hold, delay or drip, then the
// server stops accepting, and then the thread can be joined. Calling it again does no harm, which
// the destructor relies on after an explicit stop(). The caller must not hold lock_.
void TestPeer::stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Answers are used in the order given, one for each request that is not refused. While a responder
// is set they stay in the queue.
void TestPeer::enqueue(ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  script_.push_back(std::move(answer));
}

// A queue of its own, for requests recognised as replay beacons; when it is empty they get "{}"
// and not the default answer.
void TestPeer::enqueueReplay(ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  replayScript_.push_back(std::move(answer));
}

// While this is off, a beacon is treated like an ordinary request: it is not parsed and takes its
// answer from the general script.
void TestPeer::setReadsReplayBeacons(bool reads) {
  std::lock_guard guard(lock_);
  readsReplayBeacons_ = reads;
}

// Not used up: it serves whenever the general script is empty, in place of the built-in answers.
void TestPeer::setDefaultAnswer(ScriptedAnswer answer) {
  std::lock_guard guard(lock_);
  defaultAnswer_ = std::move(answer);
}

// Replaces both scripts and the default answer for requests that are not refused; an empty
// responder gives them their turn again.
void TestPeer::setResponder(Responder responder) {
  std::lock_guard guard(lock_);
  responder_ = std::move(responder);
}

// The other peer's address is copied now, so the responder holds no reference to it. Path and
// query are kept: a request for "/a?b=1" is sent to the same target there.
void TestPeer::redirectEveryRequestTo(const TestPeer& other, int status) {
  setResponder([base = other.baseURL(), status](const RecordedRequest& request) {
    return ScriptedAnswer::redirect(base + request.target, status);
  });
}

// Applies to requests that come later. Without bodies, the copies in requests() lack them, but the
// responder and the recorded files still get them.
void TestPeer::setKeepsBodies(bool keeps) {
  std::lock_guard guard(lock_);
  keepsBodies_ = keeps;
}

// A counter and not a flag, so one call frees the requests held so far and not later ones. A
// request recorded at count 0 goes on at 1, while one recorded afterwards remembers 1 and waits
// for 2.
void TestPeer::releaseHeld() {
  {
    std::lock_guard guard(lock_);
    ++releases_;
  }
  changed_.notify_all();
}

ScriptedAnswer ScriptedAnswer::redirect(std::string location, int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", std::move(location));
  answer.body.clear();
  return answer;
}

// The body is an object of 64 KiB made of white space, valid JSON only when its last byte has
// come. At 1024 bytes a second that takes about 64 seconds.
ScriptedAnswer ScriptedAnswer::dripping(double bytesPerSecond) {
  ScriptedAnswer answer;
  answer.body = "{" + std::string(64 * 1024 - 2, ' ') + "}";
  answer.contentType = "application/json";
  answer.dripBytesPerSecond = bytesPerSecond;
  return answer;
}

// Stores the short document and the size wanted; the padding is made while the answer is being
// sent.
ScriptedAnswer ScriptedAnswer::padded(std::string document, std::size_t bytes, bool chunked) {
  ScriptedAnswer answer;
  answer.body = std::move(document);
  answer.paddedTo = bytes;
  answer.chunked = chunked;
  answer.contentType = "application/json";
  return answer;
}

// A copy made under the lock, so the test can go through it while further requests arrive.
std::vector<RecordedRequest> TestPeer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

// Counts the requests since the peer began, not since the call, so it returns at once if enough
// are there. False means that the time ran out.
bool TestPeer::waitForRequests(std::size_t count, double seconds) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                           [&] { return requests_.size() >= count; });
}

std::size_t TestPeer::drippedBytes() const {
  std::lock_guard guard(lock_);
  return drippedBytes_;
}

// The count is the sum over all dripping answers of this peer; each byte sent wakes the wait to
// look again.
bool TestPeer::waitForDrippedBytes(std::size_t count, double seconds) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                           [&] { return drippedBytes_ >= count; });
}

}  // namespace qvx::testing

// Weak, so a test program with suppressions of its own can replace it.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
  // ThreadSanitizer's runtime finds this function by its exact name, hence the C linkage outside
  // the namespace. The macro has to expand to a string.
  return QVX_TEST_PEER_THREAD_SUPPRESSIONS;
}
