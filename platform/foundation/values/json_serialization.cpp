/*
 * Converts Value trees to JSON text and back, and to and from nlohmann::json. Reading lets
 * nlohmann parse under a depth limit, then fromNlohmann() rebuilds the result as a Value. Writing
 * skips the library's tree: DirectWriter walks the Value once and appends to a string. What JSON
 * can hold is decided in jsonProblem(), which the validity queries and toNlohmann() consult, and
 * again inside DirectWriter as it goes, so a change to the rules has to be made in both. Reading
 * and writing text report trouble as a failed CodingResult with a message, toNlohmann() as an
 * empty optional.
 */
#include "platform/foundation/values/json_serialization.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/foundation/values/text.h"

namespace platform {

namespace {

// Deeper documents are refused: converting them would walk the machine stack too far.
constexpr int kMaxDepth = 512;

// Longest part of an offending token repeated in an error message.
constexpr std::size_t kExcerptUnits = 40;

// Shared by jsonProblem() and DirectWriter so that both give the same reason.
constexpr const char* kNotUTF8 = "text that is not UTF-8 cannot be written as JSON";

// Why a value cannot be written as JSON; empty when it can.
std::string jsonProblem(const Value& value) {
  // Walks depth first and returns the first problem met; a container is fine only when everything
  // below it is.
  switch (value.kind()) {
    case Value::Kind::String:
      return isValidUTF8(*value.stringPtr()) ? "" : kNotUTF8;
    case Value::Kind::None:
      return "a missing value cannot be written as JSON";
    case Value::Kind::Data:
      return "data cannot be written as JSON";
    case Value::Kind::Date:
      return "a date cannot be written as JSON";
    case Value::Kind::Real:
      return std::isfinite(*value.asDouble()) ? ""
                                              : "a non-finite number cannot be written as JSON";
    case Value::Kind::Array:
      for (const Value& item : *value.arrayPtr()) {
        if (std::string p = jsonProblem(item); !p.empty()) return p;
      }
      return "";
    case Value::Kind::Dict:
      for (const auto& [key, item] : *value.dictPtr()) {
        if (!isValidUTF8(key)) return kNotUTF8;
        if (std::string p = jsonProblem(item); !p.empty()) return p;
      }
      return "";
    // Null, Bool, Int and UInt can be written whatever they hold. A new kind would land here as
    // writable, so it needs a case in convert() and DirectWriter::write() as well.
    default:
      return "";
  }
}

// Builds the library's tree by recursion. The caller must have had an empty answer from
// jsonProblem() first, because a kind without a case here silently turns into null.
nlohmann::json convert(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return *value.asBool();
    case Value::Kind::Int:
      return *value.asInt64();
    case Value::Kind::UInt:
      return *value.asUInt64();
    case Value::Kind::Real:
      return *value.asDouble();
    case Value::Kind::String:
      return *value.stringPtr();
    case Value::Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const Value& item : *value.arrayPtr()) out.push_back(convert(item));
      return out;
    }
    case Value::Kind::Dict: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, item] : *value.dictPtr()) out[key] = convert(item);
      return out;
    }
    default:
      return nullptr;  // Null (the other kinds were refused before)
  }
}

// Writes JSON text straight from a value, as nlohmann::json's compact dump writes the same value
// (same escapes, same number forms), without building a tree first. Stops at the first value JSON
// cannot hold, in the order jsonProblem() walks, and leaves the reason in `problem`.
class DirectWriter {
 public:
  explicit DirectWriter(std::string& out) : out_(out) {}

  // Recurses through arrays and, by way of writeDict(), dictionaries. On false the output ends in
  // the middle of the text, so the caller has to drop it and report `problem`.
  bool write(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::Null:
        out_ += "null";
        return true;
      case Value::Kind::Bool:
        out_ += *value.asBool() ? "true" : "false";
        return true;
      case Value::Kind::Int:
        writeInteger(*value.asInt64());
        return true;
      case Value::Kind::UInt:
        writeInteger(*value.asUInt64());
        return true;
      case Value::Kind::Real:
        return writeReal(*value.asDouble());
      case Value::Kind::String:
        return writeString(*value.stringPtr());
      case Value::Kind::Array: {
        out_.push_back('[');
        bool first = true;
        for (const Value& item : *value.arrayPtr()) {
          if (!first) out_.push_back(',');
          first = false;
          if (!write(item)) return false;
        }
        out_.push_back(']');
        return true;
      }
      case Value::Kind::Dict:
        return writeDict(*value.dictPtr());
      default:
        // Only kinds without a case above get here, so jsonProblem() does not walk a container
        // again; it just supplies the wording.
        problem = jsonProblem(value);
        return false;
    }
  }

  // Public so that a bare ValueDict can be written without being wrapped in a Value. Entries
  // follow the dictionary's own iteration order, and each key is checked before its value.
  bool writeDict(const ValueDict& dict) {
    out_.push_back('{');
    bool first = true;
    for (const auto& [key, item] : dict) {
      if (!first) out_.push_back(',');
      first = false;
      if (!writeString(key)) return false;
      out_.push_back(':');
      if (!write(item)) return false;
    }
    out_.push_back('}');
    return true;
  }

  // Set when write() or writeDict() returns false; empty until then.
  std::string problem;

 private:
  template <class Integer>
  void writeInteger(Integer n) {
    // The longest 64-bit integers, such as -9223372036854775808, take 20 characters, so to_chars
    // cannot run out of room. It writes no terminator, hence the append up to result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out_.append(buffer, result.ptr);
  }

  bool writeReal(double real) {
    // Must precede the conversion: JSON has no form for NaN or infinity, and the library routine
    // below expects a finite number.
    if (!std::isfinite(real)) {
      problem = "a non-finite number cannot be written as JSON";
      return false;
    }
    // nlohmann's own shortest round-trip form: whole numbers keep ".0", exponents have a sign
    // and at least two digits.
    char buffer[64];
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, real);
    out_.append(buffer, end);
    return true;
  }

  // One pass: eight bytes at a time while none needs escaping or is outside ASCII; the UTF-8
  // check runs only from the first byte that is, once.
  bool writeString(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    const char* data = text.data();
    const std::size_t size = text.size();
    // Start of the bytes passed over but not yet copied. They go out in one append when an escape
    // is due or the text ends: for a, newline, b the newline sends out "a" and moves this to 2,
    // and the final append sends "b".
    std::size_t plainFrom = 0;
    bool checked = false;
    for (std::size_t i = 0; i < size;) {
      if (std::uint64_t word = 0; size - i >= sizeof word) {
        // memcpy allows a load from any alignment. Byte order does not matter, as needsCare() asks
        // only whether some byte matches, not which. A flagged word is not skipped: its first byte
        // is handled singly below and the test is tried again from the next one.
        std::memcpy(&word, data + i, sizeof word);
        if (!needsCare(word)) {
          i += sizeof word;
          continue;
        }
      }
      const auto c = static_cast<unsigned char>(data[i]);
      if (c >= 0x80) {
        // Everything before i is ASCII, so i is the start of a character and the check can begin
        // here. It covers the rest of the text, which is why later bytes outside ASCII are passed
        // without another check.
        if (!checked && !isValidUTF8(std::string_view(data + i, size - i))) {
          problem = kNotUTF8;
          return false;
        }
        checked = true;
        ++i;
        continue;
      }
      if (c >= 0x20 && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      out_.append(data + plainFrom, i - plainFrom);
      // Steps past the escaped byte, so the next plain stretch begins after it and the raw byte is
      // never copied.
      plainFrom = ++i;
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default: {
          const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_.append(escaped, sizeof escaped);
        }
      }
    }
    out_.append(data + plainFrom, size - plainFrom);
    out_.push_back('"');
    return true;
  }

  // Whether any of eight bytes is a control character, a quote, a backslash or not ASCII.
  static bool needsCare(std::uint64_t word) {
    // Subtracting 1 from a zero byte borrows and sets its high bit, and `& ~v` ignores bytes that
    // had it already. XOR turns the sought character into zero: a quote gives 0x22 ^ 0x22 = 0 and
    // is found, while 'A' gives 0x63 and is not. Subtracting 0x20 finds control characters the
    // same way. A borrow can mark a neighbour wrongly only when a lower byte truly matched, so the
    // yes or no answer is exact.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto anyZero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
    return (word & kHigh) != 0 || ((word - kOnes * 0x20) & ~word & kHigh) != 0 ||
           anyZero(word ^ (kOnes * '"')) || anyZero(word ^ (kOnes * '\\'));
  }

  std::string& out_;
};

bool isContainer(const Value& value) {
  return value.isArray() || value.isDict();
}

// The parser's message with the token it quotes ("last read: '...'", "overflow parsing '...'") cut
// to a short excerpt, so a bad token of megabytes does not come back whole.
std::string shortParseMessage(std::string message) {
  std::size_t start = std::string::npos;
  for (std::string_view marker : {"last read: '", "parsing '"}) {
    if (const std::size_t at = message.find(marker); at != std::string::npos) {
      start = at + marker.size();
      break;
    }
  }
  if (start == std::string::npos) return message;
  // The token normally ends at a quote followed by "; "; failing that, the last quote in the
  // message is taken.
  std::size_t end = message.find("'; ", start);
  if (end == std::string::npos) end = message.rfind('\'');
  // With no closing quote the last one found is the opening quote at start - 1. Taking the rest of
  // the message keeps end - start from wrapping around.
  if (end == std::string::npos || end < start) end = message.size();
  const std::string_view token = std::string_view(message).substr(start, end - start);
  const std::string excerpt = utf16Prefix(token, kExcerptUnits);
  if (excerpt.size() == token.size()) return message;
  return message.substr(0, start) + excerpt + "..." + message.substr(end);
}

}  // namespace

CodingResult<Value> JSONSerialization::jsonObjectWithData(std::string_view text, Options options) {
  // The parser would take a NUL byte for the end of the text and ignore the rest.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return CodingResult<Value>::failure("JSON text holds a NUL byte at offset " +
                                        std::to_string(nul));
  }
  nlohmann::json parsed;
  bool tooDeep = false;
  try {
    parsed = nlohmann::json::parse(
        text.begin(), text.end(),
        [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // Once set, the flag makes each later call return false, so the parser drops values
          // instead of adding them. It still reads on, so a syntax error further along is reported
          // in place of the depth.
          if (depth > kMaxDepth) tooDeep = true;
          return !tooDeep;
        });
  } catch (const std::exception& e) {
    return CodingResult<Value>::failure(shortParseMessage(e.what()));
  }
  // Has to be tested before `parsed` is used, since the tree lacks the dropped parts and would
  // pass for a complete document.
  if (tooDeep) {
    return CodingResult<Value>::failure("JSON text is nested more than " +
                                        std::to_string(kMaxDepth) + " levels deep");
  }
  // Tested after parsing, so malformed text gets the parser's message first; a lone 42 parses and
  // is refused here unless fragments are allowed.
  if (options != Options::FragmentsAllowed && !parsed.is_object() && !parsed.is_array()) {
    return CodingResult<Value>::failure("JSON text does not start with an array or an object");
  }
  try {
    // The recursion in fromNlohmann() is bounded by the depth test above.
    return fromNlohmann(parsed);
  } catch (const std::exception& e) {
    return CodingResult<Value>::failure(e.what());
  }
}

CodingResult<std::string> JSONSerialization::dataWithJSONObject(const Value& value,
                                                                Options options) {
  if (options != Options::FragmentsAllowed && !isContainer(value)) {
    return CodingResult<std::string>::failure("JSON top level must be an array or a dictionary");
  }
  std::string text;
  DirectWriter writer(text);
  if (!writer.write(value)) return CodingResult<std::string>::failure(writer.problem);
  return text;
}

// Accepts what dataWithJSONObject() can write without FragmentsAllowed; isValidJSONValue() is the
// counterpart for any top-level value.
bool JSONSerialization::isValidJSONObject(const Value& value) {
  return isContainer(value) && jsonProblem(value).empty();
}

CodingResult<std::string> JSONSerialization::dataWithJSONObject(const ValueDict& dictionary) {
  std::string text;
  // A rough 64 bytes an entry plus the two braces, so 10 entries reserve 642 bytes. It only spares
  // reallocations; longer text still grows the string.
  text.reserve(64 * dictionary.size() + 2);
  DirectWriter writer(text);
  if (!writer.writeDict(dictionary)) return CodingResult<std::string>::failure(writer.problem);
  return text;
}

bool JSONSerialization::isValidJSONValue(const Value& value) { return jsonProblem(value).empty(); }

std::optional<nlohmann::json> JSONSerialization::toNlohmann(const Value& value) {
  // Needed before convert(), which would store a date or data as null and take strings without
  // checking their UTF-8.
  if (!jsonProblem(value).empty()) return std::nullopt;
  try {
    return convert(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Value JSONSerialization::fromNlohmann(const nlohmann::json& json) {
  using T = nlohmann::json::value_t;
  switch (json.type()) {
    case T::null:
      return Value::null();
    case T::boolean:
      return json.get<bool>();
    case T::number_integer:
      return json.get<std::int64_t>();
    case T::number_unsigned: {
      const auto u = json.get<std::uint64_t>();
      // The parser gives non-negative integers as unsigned. Those that fit become signed, so 5 and
      // -5 arrive as the same kind; only values from 9223372036854775808 up stay unsigned.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
      return u;
    }
    case T::number_float:
      return json.get<double>();
    case T::string:
      return json.get_ref<const std::string&>();
    case T::array: {
      ValueArray items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(fromNlohmann(item));
      return items;
    }
    case T::object: {
      ValueDict entries;
      for (const auto& [key, item] : json.items()) entries.emplace(key, fromNlohmann(item));
      return entries;
    }
    // JSON text has no binary form, so this serves trees that a caller built or decoded in another
    // way.
    case T::binary: {
      const auto& bin = json.get_binary();
      return Bytes(bin.begin(), bin.end());
    }
    default:
      return Value();
  }
}

}  // namespace platform
