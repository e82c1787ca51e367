/*
 * Builds URL query text by appending items one after another to a single string; the dictionary
 * form copies its entries into an item list and takes the same path.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_query_encode.h"

#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"

namespace qvx {
namespace {

void appendItem(std::string& out, bool first, const std::string& key,
                const platform::Value& value) {
  if (!first) out += '&';
  out += qvx_URLEncode(key);
  if (const std::string* text = value.stringPtr()) {
    // The "=" is added only with a value: a="", b="x", c=5 give "a&b=x&c=5".
    if (!text->empty()) out += "=" + qvx_URLEncode(*text);
  } else if (value.isNumber()) {
    out += "=" + value.description();
  }
}

}  // namespace

std::optional<std::string> qvx_QueryEncode(const QVXQueryItems& items) {
  if (items.empty()) return std::nullopt;
  std::string out;
  bool first = true;
  for (const auto& [key, value] : items) {
    appendItem(out, first, key, value);
    first = false;
  }
  return out;
}

std::optional<std::string> qvx_QueryEncode(const platform::ValueDict& dict) {
  return qvx_QueryEncode(QVXQueryItems(dict.begin(), dict.end()));
}

}  // namespace qvx
