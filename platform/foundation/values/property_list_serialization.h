#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/values/coding_result.h"
#include "platform/foundation/values/value.h"

namespace platform {

// Property lists, XML and binary, to and from Value. Booleans, integers and reals stay apart;
// signed integers below zero and unsigned integers above INT64_MAX both keep their exact value.
// Dates are stored in whole seconds (rounded toward the past) and must lie between 1933 and 2069
// (the range of the underlying format library). A property list has no null: writing null or a
// missing value fails. Keyed-archive references (UID) read as {"CF$UID" = n}.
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
