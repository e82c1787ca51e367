#include "platform/foundation/url/url_request.h"

#include <strings.h>

namespace platform {
namespace {

bool sameName(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool isClean(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

std::optional<std::string> HTTPHeaderFields::value(const std::string& name) const {
  for (const auto& [key, value] : fields_) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

void HTTPHeaderFields::set(const std::string& name, std::optional<std::string> value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (!sameName(it->first, name)) continue;
    if (value) {
      it->second = std::move(*value);
    } else {
      fields_.erase(it);
    }
    return;
  }
  if (value) fields_.emplace_back(name, std::move(*value));
}

void HTTPHeaderFields::add(const std::string& name, const std::string& value) {
  for (auto& [key, existing] : fields_) {
    if (sameName(key, name)) {
      existing += ", " + value;
      return;
    }
  }
  fields_.emplace_back(name, value);
}

ValueDict HTTPHeaderFields::dictionary() const {
  ValueDict dict;
  for (const auto& [key, value] : fields_) dict.emplace(key, Value(value));
  return dict;
}

bool NSMutableURLRequest::setValue(std::optional<std::string> value, const std::string& field) {
  if (field.empty() || !isClean(field) || (value && !isClean(*value))) return false;
  headers_.set(field, std::move(value));
  return true;
}

bool NSMutableURLRequest::addValue(const std::string& value, const std::string& field) {
  if (field.empty() || !isClean(field) || !isClean(value)) return false;
  headers_.add(field, value);
  return true;
}

long long NSHTTPURLResponse::expectedContentLength() const {
  const auto text = headers_.value("Content-Length");
  if (!text || text->empty() || text->size() > 18) return -1;
  long long length = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

}  // namespace platform
