#pragma once

// The two property-list forms behind PropertyListSerialization. Binary lists ("bplist00") are
// read and written by our own code; XML lists go through the format library, guarded by a scan of
// the text before it builds anything.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/coding_result.h"
#include "platform/foundation/values/text.h"
#include "platform/foundation/values/value.h"

namespace platform::plist_detail {

// Containers nested deeper than this are refused when reading and when writing, so that no
// conversion walks the machine stack further than a small thread stack allows.
inline constexpr int kMaxDepth = 512;

// Reads a binary property list. Every offset and reference is checked against the bytes, each
// object is decoded once, cycles are refused, and a list whose shared references would expand to
// more values than its size allows (a few bytes can describe an exponentially large tree) is
// refused.
CodingResult<Value> readBinary(std::string_view bytes);
CodingResult<Bytes> writeBinary(const Value& value);

CodingResult<Value> readXml(std::string_view bytes);
CodingResult<Bytes> writeXml(const Value& value);

// Whether the value can be written: no none or null values, text and keys in valid UTF-8 (and,
// for XML, free of NUL characters, with dates in the range the XML library holds), nesting at
// most kMaxDepth. The reason when it cannot.
std::optional<std::string> unwritableReason(const Value& value, bool xml);

}  // namespace platform::plist_detail
