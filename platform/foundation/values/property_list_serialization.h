#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/values/coding_result.h"
#include "platform/foundation/values/value.h"

namespace platform {

// Property lists, XML and binary, to and from Value. Booleans, integers and reals stay apart;
// signed integers below zero and unsigned integers above INT64_MAX both keep their exact value.
// Binary lists keep dates as exact seconds (a double) over the whole range; XML lists keep whole
// seconds (rounded toward the past) between 1933 and 2069, the range of the XML library. A property
// list has no null: writing null or a missing value fails, and so does text or a key that is not
// valid UTF-8 (nothing is written then). Containers nest at most 512 levels deep, in reading and in
// writing. Readers are strict: a malformed, truncated or cyclic list, one whose shared parts would
// expand far beyond its size, and malformed XML numbers are refused with a message. Keyed-archive
// references (UID) read as {"CF$UID" = n}.
class PropertyListSerialization {
 public:
  enum class Format { Xml, Binary };

  // Reads XML or binary (told apart by the "bplist00" header). Any top-level kind is accepted.
  static CodingResult<Value> propertyListWithData(std::string_view bytes);
  // Reads a file; a missing or unreadable file or one that does not parse fails with a message
  // that names the path.
  static CodingResult<Value> propertyListWithContentsOfFile(const std::string& path);

  static CodingResult<Bytes> dataWithPropertyList(const Value& value, Format format);
  // Writes the file in one piece (temporary file beside it, then rename).
  static CodingResult<bool> writePropertyListToFile(const Value& value, const std::string& path,
                                                    Format format);
};

}  // namespace platform
