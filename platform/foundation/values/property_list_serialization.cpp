#include "platform/foundation/values/property_list_serialization.h"

#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace platform {

namespace {

struct NodeDeleter {
  void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// The format library keeps every integer as an unsigned 64-bit number and remembers, per node,
// whether it came from (or should be written as) a 16-byte unsigned integer. That mark is only
// visible in its XML text, so for the rare values above INT64_MAX the node's own XML says whether
// the number is negative (8-byte, written with a minus sign) or a big unsigned one.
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

// Deeper documents are refused: converting them would walk the machine stack too far.
constexpr int kMaxDepth = 512;

CodingResult<Value> fromNode(plist_t node, int depth) {
  if (depth > kMaxDepth) {
    return CodingResult<Value>::failure("property list is nested more than " +
                                        std::to_string(kMaxDepth) + " levels deep");
  }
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
      return Value(std::string(s != nullptr ? s : "", s != nullptr ? length : 0));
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
    case PLIST_ARRAY: {
      ValueArray items;
      const std::uint32_t count = plist_array_get_size(node);
      items.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return item;
        items.push_back(std::move(item).value());
      }
      return Value(std::move(items));
    }
    case PLIST_DICT: {
      ValueDict entries;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      std::string error;
      while (it != nullptr) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (key == nullptr || item == nullptr) {
          std::free(key);
          break;
        }
        std::string name(key);
        std::free(key);
        auto value = fromNode(item, depth + 1);
        if (!value) {
          error = value.error();
          break;
        }
        entries.insert_or_assign(std::move(name), std::move(value).value());
      }
      std::free(it);
      if (!error.empty()) return CodingResult<Value>::failure(error);
      return Value(std::move(entries));
    }
    case PLIST_UID: {
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return Value::dict({{"CF$UID", uid}});
    }
    default:
      return CodingResult<Value>::failure("property list holds a node of unknown type");
  }
}

CodingResult<Node> toNode(const Value& value) {
  using R = CodingResult<Node>;
  switch (value.kind()) {
    case Value::Kind::None:
      return R::failure("a missing value cannot be stored in a property list");
    case Value::Kind::Null:
      return R::failure("null cannot be stored in a property list");
    case Value::Kind::Bool:
      return Node(plist_new_bool(*value.asBool() ? 1 : 0));
    case Value::Kind::Int:
    case Value::Kind::UInt: {
      if (auto i = value.asInt64()) return Node(plist_new_uint(static_cast<std::uint64_t>(*i)));
      Node node = bigUnsignedNode(*value.asUInt64());
      if (!node) return R::failure("cannot store a big unsigned integer in a property list");
      return node;
    }
    case Value::Kind::Real:
      return Node(plist_new_real(*value.asDouble()));
    case Value::Kind::String: {
      const std::string& s = *value.stringPtr();
      if (s.find('\0') != std::string::npos) {
        return R::failure("text with a NUL character cannot be stored in a property list");
      }
      return Node(plist_new_string(s.c_str()));
    }
    case Value::Kind::Data: {
      const Bytes& b = *value.bytesPtr();
      return Node(plist_new_data(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case Value::Kind::Date: {
      const double seconds = std::floor(value.asDate()->timeIntervalSinceReferenceDate());
      if (!(seconds >= std::numeric_limits<std::int32_t>::min() &&
            seconds <= std::numeric_limits<std::int32_t>::max())) {
        return R::failure("date " + value.description() + " is outside the property-list range");
      }
      return Node(plist_new_date(static_cast<std::int32_t>(seconds), 0));
    }
    case Value::Kind::Array: {
      Node array(plist_new_array());
      for (const Value& item : *value.arrayPtr()) {
        auto child = toNode(item);
        if (!child) return child;
        plist_array_append_item(array.get(), child->release());
      }
      return array;
    }
    case Value::Kind::Dict: {
      Node dict(plist_new_dict());
      for (const auto& [key, item] : *value.dictPtr()) {
        if (key.find('\0') != std::string::npos) {
          return R::failure("a key with a NUL character cannot be stored in a property list");
        }
        auto child = toNode(item);
        if (!child) return child;
        plist_dict_set_item(dict.get(), key.c_str(), child->release());
      }
      return dict;
    }
  }
  return R::failure("unknown value kind");
}

}  // namespace

CodingResult<Value> PropertyListSerialization::propertyListWithData(std::string_view bytes) {
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return CodingResult<Value>::failure("property list is too large");
  }
  plist_t root = nullptr;
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") {
    plist_from_bin(bytes.data(), length, &root);
  } else if (!bytes.empty()) {
    plist_from_xml(bytes.data(), length, &root);
  }
  Node owner(root);
  if (root == nullptr) return CodingResult<Value>::failure("data is not a valid property list");
  return fromNode(root, 0);
}

CodingResult<Value> PropertyListSerialization::propertyListWithContentsOfFile(
    const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return CodingResult<Value>::failure("cannot open property list file " + path + ": " +
                                        std::strerror(errno));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return CodingResult<Value>::failure("cannot read property list file " + path);
  auto result = propertyListWithData(bytes);
  if (!result) {
    return CodingResult<Value>::failure("property list file " + path +
                                        " could not be read: " + result.error());
  }
  return result;
}

CodingResult<Bytes> PropertyListSerialization::dataWithPropertyList(const Value& value,
                                                                    Format format) {
  auto node = toNode(value);
  if (!node) return CodingResult<Bytes>::failure(node.error());
  char* out = nullptr;
  std::uint32_t length = 0;
  if (format == Format::Xml) {
    plist_to_xml(node->get(), &out, &length);
  } else {
    plist_to_bin(node->get(), &out, &length);
  }
  if (out == nullptr || length == 0) {
    if (out != nullptr) std::free(out);
    return CodingResult<Bytes>::failure("the property list could not be written");
  }
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(out),
              reinterpret_cast<const std::uint8_t*>(out) + length);
  if (format == Format::Xml) {
    plist_to_xml_free(out);
  } else {
    plist_to_bin_free(out);
  }
  return bytes;
}

CodingResult<bool> PropertyListSerialization::writePropertyListToFile(const Value& value,
                                                                      const std::string& path,
                                                                      Format format) {
  auto bytes = dataWithPropertyList(value, format);
  if (!bytes) return CodingResult<bool>::failure(bytes.error());
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return CodingResult<bool>::failure("cannot create a file beside " + path + ": " +
                                       std::strerror(errno));
  }
  const Bytes& data = *bytes;
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (written != data.size() || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return CodingResult<bool>::failure("cannot write property list file " + path + ": " + reason);
  }
  return true;
}

}  // namespace platform
