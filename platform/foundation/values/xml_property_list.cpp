// The XML property-list form, read and written through the format library. The library builds,
// converts and frees its trees recursively and reads numbers leniently, so the text is scanned
// first: nesting, tag balance and the text of integers, reals and dates are checked before the
// library sees it, and values handed to it are checked for depth and text before they are built.

#include <plist/plist.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/values/property_list_formats.h"

namespace platform::plist_detail {

namespace {

struct NodeDeleter {
  void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// ---- The scan --------------------------------------------------------------------------------

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool allOf(std::string_view s, int (*pred)(int)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (pred(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// Decimal or "0x" hexadecimal, with an optional sign, within the 64-bit range (down to INT64_MIN,
// up to UINT64_MAX). Leading zeros are refused: the library would read them as octal.
bool isIntegerText(std::string_view s) {
  s = trimmed(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
    if (!allOf(s, &isxdigit)) return false;
  } else {
    if (!allOf(s, &isdigit) || (s.size() > 1 && s[0] == '0')) return false;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  return !negative || magnitude <= std::uint64_t{1} << 63;
}

// Decimal reals with an optional sign and exponent, or the words nan, inf and infinity. A value
// too large for a double is refused; one too small for it reads as zero.
bool isRealText(std::string_view s) {
  s = trimmed(s);
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  std::string lower;
  for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "nan" || lower == "inf" || lower == "infinity") return true;
  std::size_t i = 0;
  std::size_t intDigits = 0;
  std::size_t fracDigits = 0;
  bool intZero = true;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) {
    intZero = intZero && s[i] == '0';
    ++intDigits;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++fracDigits, ++i;
  }
  if (intDigits + fracDigits == 0) return false;
  bool negativeExponent = false;
  bool hasExponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    hasExponent = true;
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negativeExponent = s[i++] == '-';
    std::size_t expDigits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++expDigits, ++i;
    if (expDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    return hasExponent ? negativeExponent : intZero;  // too small reads as zero; too large fails
  }
  return ec == std::errc() && end == s.data() + s.size();
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "yyyy-MM-ddTHH:mm:ssZ" within the range the library keeps (32-bit seconds from 2001).
bool isDateText(std::string_view s) {
  s = trimmed(s);
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z') {
    return false;
  }
  auto number = [&](std::size_t at, std::size_t n, int& out) {
    auto [end, ec] = std::from_chars(s.data() + at, s.data() + at + n, out);
    return ec == std::errc() && end == s.data() + at + n && std::isdigit(static_cast<unsigned char>(s[at]));
  };
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) ||
      !number(14, 2, mi) || !number(17, 2, se)) {
    return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
  const std::int64_t seconds =
      (daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
       mi * 60 + se) - static_cast<std::int64_t>(Date::kReferenceDateOffset);
  return seconds >= std::numeric_limits<std::int32_t>::min() &&
         seconds <= std::numeric_limits<std::int32_t>::max();
}

// Walks the markup: comments, processing instructions, CDATA and the document type are skipped;
// every other tag must be well formed (no "<" inside it), closing tags must match, and elements
// may not nest deeper than the container limit allows (the plist element and a leaf inside the
// deepest container come on top). The content of integer, real and date elements is checked.
std::optional<std::string> scanXml(std::string_view t) {
  constexpr std::size_t kMaxElements = kMaxDepth + 2;
  std::vector<std::string_view> open;
  std::size_t i = 0;
  auto skipTo = [&](std::string_view end) {
    const std::size_t j = t.find(end, i);
    if (j == std::string_view::npos) return false;
    i = j + end.size();
    return true;
  };
  while ((i = t.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = t.substr(i);
    if (rest.starts_with("<!--")) {
      if (!skipTo("-->")) return "property list has an unterminated comment";
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skipTo("]]>")) return "property list has an unterminated CDATA section";
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skipTo("?>")) return "property list has an unterminated processing instruction";
      continue;
    }
    const std::size_t close = t.find('>', i + 1);
    const std::size_t nextOpen = t.find('<', i + 1);
    if (close == std::string_view::npos || (nextOpen != std::string_view::npos && nextOpen < close)) {
      if (rest.starts_with("<!DOCTYPE") && close != std::string_view::npos) {
        // An internal subset may hold markup of its own: skip to its end.
        if (!skipTo("]>")) return "property list has a malformed document type";
        continue;
      }
      return "property list is not well-formed XML (a tag is not closed)";
    }
    std::string_view tag = t.substr(i + 1, close - i - 1);
    i = close + 1;
    if (tag.starts_with("!")) continue;  // <!DOCTYPE ...>
    if (tag.starts_with("/")) {
      const std::string_view name = trimmed(tag.substr(1));
      if (open.empty() || open.back() != name) {
        return "property list is not well-formed XML (mismatched closing tag)";
      }
      open.pop_back();
      continue;
    }
    if (tag.ends_with("/")) continue;  // <true/>, <array/>
    std::size_t nameEnd = 0;
    while (nameEnd < tag.size() && !isXmlSpace(tag[nameEnd])) ++nameEnd;
    const std::string_view name = tag.substr(0, nameEnd);
    open.push_back(name);
    if (open.size() > kMaxElements) {
      return "property list is nested more than " + std::to_string(kMaxDepth) + " levels deep";
    }
    if (name == "integer" || name == "real" || name == "date") {
      const std::size_t end = t.find('<', i);
      const std::string_view text = t.substr(i, end == std::string_view::npos ? t.npos : end - i);
      const bool good = name == "integer" ? isIntegerText(text)
                        : name == "real"  ? isRealText(text)
                                          : isDateText(text);
      if (!good) {
        const std::string excerpt(text.substr(0, 40));
        return "property list has a malformed or out-of-range <" + std::string(name) + "> \"" +
               excerpt + "\"";
      }
    }
  }
  return std::nullopt;
}

// ---- Reading the library's tree --------------------------------------------------------------

// The library keeps every integer as an unsigned 64-bit number and remembers, per node, whether it
// came from (or should be written as) a 16-byte unsigned integer. That mark is only visible in its
// XML text, so for the rare values above INT64_MAX the node's own XML says whether the number is
// negative (8-byte, written with a minus sign) or a big unsigned one.
bool isNegativeInteger(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return false;
  const bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
  plist_to_xml_free(xml);
  return negative;
}

// A node written as a 16-byte unsigned integer (the only way to make one is to read it).
Node bigUnsignedNode(std::uint64_t value) {
  const std::string xml =
      "<plist version=\"1.0\"><integer>" + std::to_string(value) + "</integer></plist>";
  plist_t node = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &node);
  return Node(node);
}

// A scalar node's value.
CodingResult<Value> scalarFromNode(plist_t node) {
  using R = CodingResult<Value>;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
          isNegativeInteger(node)) {
        return Value(static_cast<std::int64_t>(u));
      }
      return Value(u);
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      std::string text(s != nullptr ? s : "", s != nullptr ? length : 0);
      if (!isValidUTF8(text)) return R::failure("property list holds text that is not valid UTF-8");
      return Value(std::move(text));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
      return Value(p != nullptr ? Bytes(bytes, bytes + length) : Bytes());
    }
    case PLIST_DATE: {
      std::int32_t sec = 0;
      std::int32_t usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Value(Date::withTimeIntervalSinceReferenceDate(sec + usec / 1e6));
    }
    case PLIST_UID: {
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return Value::dict({{"CF$UID", uid}});
    }
    default:
      return R::failure("property list holds a node of unknown type");
  }
}

bool isContainerNode(plist_t node) {
  const plist_type type = plist_get_node_type(node);
  return type == PLIST_ARRAY || type == PLIST_DICT;
}

// The library's tree as a Value, walked over an explicit stack. The scan bounds the nesting; the
// depth is checked again here.
CodingResult<Value> fromNode(plist_t root) {
  using R = CodingResult<Value>;
  if (!isContainerNode(root)) return scalarFromNode(root);
  struct IterFree {
    void operator()(void* it) const { std::free(it); }
  };
  struct Frame {
    explicit Frame(plist_t n) : node(n), dict(plist_get_node_type(n) == PLIST_DICT) {
      if (dict) {
        plist_dict_iter raw = nullptr;
        plist_dict_new_iter(node, &raw);
        iter.reset(raw);
      } else {
        count = plist_array_get_size(node);
        items.reserve(count);
      }
    }
    plist_t node;
    bool dict;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    std::unique_ptr<void, IterFree> iter;
    std::string key;  // of the entry being read
    ValueArray items;
    ValueDict entries;
  };
  std::vector<Frame> stack;
  stack.emplace_back(root);
  Value finished;
  while (!stack.empty()) {
    Frame& f = stack.back();
    plist_t child = nullptr;
    if (!f.dict) {
      if (f.index < f.count) child = plist_array_get_item(f.node, f.index++);
    } else if (f.iter) {
      char* key = nullptr;
      plist_dict_next_item(f.node, f.iter.get(), &key, &child);
      if (key == nullptr || child == nullptr) {
        std::free(key);
        child = nullptr;
      } else {
        f.key = key;
        std::free(key);
        if (!isValidUTF8(f.key)) return R::failure("property list holds a key that is not valid UTF-8");
      }
    }
    Value value;
    if (child == nullptr) {  // this container is complete
      value = f.dict ? Value(std::move(f.entries)) : Value(std::move(f.items));
      stack.pop_back();
      if (stack.empty()) {
        finished = std::move(value);
        break;
      }
    } else if (isContainerNode(child)) {
      if (stack.size() >= static_cast<std::size_t>(kMaxDepth)) {
        return R::failure("property list is nested more than " + std::to_string(kMaxDepth) +
                          " levels deep");
      }
      stack.emplace_back(child);
      continue;
    } else {
      auto scalar = scalarFromNode(child);
      if (!scalar) return scalar;
      value = std::move(scalar).value();
    }
    Frame& parent = stack.back();
    if (parent.dict) {
      parent.entries.insert_or_assign(std::move(parent.key), std::move(value));
    } else {
      parent.items.push_back(std::move(value));
    }
  }
  return finished;
}

// ---- Building the library's tree (the value was checked first) --------------------------------

// One node; containers come out empty and are filled by toNode.
Node nodeFor(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None:
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return Node(plist_new_bool(*value.asBool() ? 1 : 0));
    case Value::Kind::Int:
    case Value::Kind::UInt:
      if (auto i = value.asInt64()) return Node(plist_new_uint(static_cast<std::uint64_t>(*i)));
      return bigUnsignedNode(*value.asUInt64());
    case Value::Kind::Real:
      return Node(plist_new_real(*value.asDouble()));
    case Value::Kind::String:
      return Node(plist_new_string(value.stringPtr()->c_str()));
    case Value::Kind::Data: {
      const Bytes& b = *value.bytesPtr();
      return Node(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case Value::Kind::Date: {
      const double seconds = std::floor(value.asDate()->timeIntervalSinceReferenceDate());
      return Node(plist_new_date(static_cast<std::int32_t>(seconds), 0));
    }
    case Value::Kind::Array:
      return Node(plist_new_array());
    case Value::Kind::Dict:
      return Node(plist_new_dict());
  }
  return nullptr;
}

// The library's tree for a value, built over an explicit stack: each container node is attached
// to its parent as soon as it is made and filled afterwards.
Node toNode(const Value& value) {
  Node root = nodeFor(value);
  if (!root) return nullptr;
  struct Frame {
    const Value* value;
    plist_t node;
  };
  std::vector<Frame> pending;
  if (value.isArray() || value.isDict()) pending.push_back({&value, root.get()});
  while (!pending.empty()) {
    const Frame frame = pending.back();
    pending.pop_back();
    auto attach = [&](const Value& item, const std::string* key) {
      Node child = nodeFor(item);
      if (!child) return false;
      plist_t node = child.release();
      if (key != nullptr) {
        plist_dict_set_item(frame.node, key->c_str(), node);
      } else {
        plist_array_append_item(frame.node, node);
      }
      if (item.isArray() || item.isDict()) pending.push_back({&item, node});
      return true;
    };
    if (const ValueArray* items = frame.value->arrayPtr()) {
      for (const Value& item : *items) {
        if (!attach(item, nullptr)) return nullptr;
      }
    } else {
      for (const auto& [key, item] : *frame.value->dictPtr()) {
        if (!attach(item, &key)) return nullptr;
      }
    }
  }
  return root;
}

}  // namespace

CodingResult<Value> readXml(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return CodingResult<Value>::failure("property list is too large");
  }
  if (auto problem = scanXml(bytes)) return CodingResult<Value>::failure(*problem);
  plist_t root = nullptr;
  plist_from_xml(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  Node owner(root);
  if (root == nullptr) return CodingResult<Value>::failure("data is not a valid property list");
  return fromNode(root);
}

CodingResult<Bytes> writeXml(const Value& value) {
  if (auto reason = unwritableReason(value, true)) return CodingResult<Bytes>::failure(*reason);
  Node node = toNode(value);
  char* out = nullptr;
  std::uint32_t length = 0;
  if (node) plist_to_xml(node.get(), &out, &length);
  if (out == nullptr || length == 0) {
    if (out != nullptr) plist_to_xml_free(out);
    return CodingResult<Bytes>::failure("the property list could not be written");
  }
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(out),
              reinterpret_cast<const std::uint8_t*>(out) + length);
  plist_to_xml_free(out);
  return bytes;
}

}  // namespace platform::plist_detail
