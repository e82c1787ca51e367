/*
 * Checks, reads and writes property lists, leaving the two formats themselves to plist_detail.
 * Reading picks the format from the leading bytes, while writing takes it from the caller. The
 * file functions wrap the in-memory ones and add the path to reading and file-system errors.
 * Writing goes through a temporary file that replaces the target only once it is complete.
 */
#include "platform/foundation/values/property_list_serialization.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "platform/foundation/values/property_list_formats.h"

namespace platform {

namespace plist_detail {

// Walks the tree with its own stack instead of recursion, so deep nesting cannot exhaust the
// machine stack before the depth limit is noticed. The stack holds pointers into root, which must
// stay unchanged meanwhile. The last item pushed is examined first, so with several faults the
// reason returned need not be the first in document order.
std::optional<std::string> unwritableReason(const Value& root, bool xml) {
  const std::string where = xml ? " in an XML property list" : " in a property list";
  auto textReason = [&](const std::string& s, const char* what) -> std::optional<std::string> {
    if (!isValidUTF8(s)) return std::string(what) + " that is not valid UTF-8 cannot be stored" + where;
    if (xml && s.find('\0') != std::string::npos) {
      return std::string(what) + " with a NUL character cannot be stored" + where;
    }
    return std::nullopt;
  };
  std::vector<std::pair<const Value*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    // Copied, not bound by reference, because pop_back destroys the entry.
    const auto [v, depth] = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case Value::Kind::None:
        return "a missing value cannot be stored" + where;
      case Value::Kind::Null:
        return "null cannot be stored" + where;
      case Value::Kind::String:
        if (auto reason = textReason(*v->stringPtr(), "text")) return reason;
        break;
      case Value::Kind::Date:
        if (xml) {
          // Rounded down to whole seconds before the range test: 2147483647.9 passes as
          // 2147483647, but -2147483648.5 becomes -2147483649 and is refused. The negated
          // condition also refuses NaN, which fails both comparisons.
          const double seconds = std::floor(v->asDate()->timeIntervalSinceReferenceDate());
          if (!(seconds >= std::numeric_limits<std::int32_t>::min() &&
                seconds <= std::numeric_limits<std::int32_t>::max())) {
            return "date " + v->description() + " is outside the range of XML property lists";
          }
        }
        break;
      case Value::Kind::Array:
      case Value::Kind::Dict:
        // The root has depth 0, so 512 containers inside one another pass and the 513th is
        // refused. Scalars are not limited, so the innermost container may still hold them.
        if (depth >= kMaxDepth) {
          return "values nested more than " + std::to_string(kMaxDepth) +
                 " levels deep cannot be stored" + where;
        }
        if (v->isArray()) {
          for (const Value& item : *v->arrayPtr()) pending.emplace_back(&item, depth + 1);
        } else {
          for (const auto& [key, item] : *v->dictPtr()) {
            if (auto reason = textReason(key, "a key")) return reason;
            pending.emplace_back(&item, depth + 1);
          }
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace plist_detail

CodingResult<Value> PropertyListSerialization::propertyListWithData(std::string_view bytes) {
  // Only the prefix decides: anything else that is not empty is treated as XML, and its errors
  // come from that reader.
  if (bytes.starts_with("bplist00")) return plist_detail::readBinary(bytes);
  if (bytes.empty()) return CodingResult<Value>::failure("data is not a valid property list");
  return plist_detail::readXml(bytes);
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
  return format == Format::Xml ? plist_detail::writeXml(value) : plist_detail::writeBinary(value);
}

CodingResult<bool> PropertyListSerialization::writePropertyListToFile(const Value& value,
                                                                      const std::string& path,
                                                                      Format format) {
  // Encoded before any file is touched, so a value that cannot be written leaves the existing file
  // as it was.
  auto bytes = dataWithPropertyList(value, format);
  if (!bytes) return CodingResult<bool>::failure(bytes.error());
  // Placed beside the target so that the rename stays within one directory. mkstemp replaces the
  // six X characters in place, so temp afterwards holds the real name used by rename and unlink.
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
    // write may store only part of the data or be interrupted by a signal; both continue from the
    // count reached so far. Any other error, or a result of 0, ends the loop with written short of
    // the size.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  // The order matters: rename runs only if every byte was written and close succeeded, since close
  // can still report a write error. On failure the target keeps its old content.
  if (written != data.size() || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is taken before unlink, which may change errno.
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return CodingResult<bool>::failure("cannot write property list file " + path + ": " + reason);
  }
  return true;
}

}  // namespace platform
