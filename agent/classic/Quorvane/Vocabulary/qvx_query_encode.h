#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {

// Query items in the order they are written.
using QVXQueryItems = std::vector<std::pair<std::string, platform::Value>>;

// The items as URL query text, one item per entry in the given order, joined by "&": the key
// percent-encoded (qvx_URLEncode); a non-empty string value gives key=value with the value
// encoded the same way; a number gives key=number (its decimal text, a whole real without a
// fraction); any other value, and an empty string, gives the encoded key alone. No items: nothing.
std::optional<std::string> qvx_QueryEncode(const QVXQueryItems& items);
// A dictionary's entries in its enumeration order.
std::optional<std::string> qvx_QueryEncode(const platform::ValueDict& dict);

}  // namespace qvx
