/*
 * Checks a request's scheme and renders requests as log text. The log text takes the URL through
 * loggableURLText and lists header names only, so header values stay out; the URL without user
 * data comes from urlTextWithoutUserData.
 */
#include "agent/ios-core/WebRequests/url_request_texts.h"

#include <algorithm>

#include "agent/ios-core/WebRequests/web_request_filter.h"

namespace qvx {

bool hasSupportedScheme(const platform::NSURLRequestObject& request) {
  const auto url = request.url();
  if (!url) return false;
  std::string scheme = url->scheme();
  // The parameter is unsigned char because std::tolower is undefined for negative char values.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "http" || scheme == "https";
}

// No names give "[]"; quotes inside a name are not escaped.
std::string namesListText(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + names[i] + "\"";
  }
  return text + "]";
}

std::vector<std::string> sortedHeaderNames(const platform::HTTPHeaderFields& fields) {
  std::vector<std::string> names;
  names.reserve(fields.all().size());
  for (const auto& [name, value] : fields.all()) names.push_back(name);
  // Sorts by byte value, so "Zeta" comes before "alpha"; the order keeps log texts stable whatever
  // order the fields arrive in.
  std::sort(names.begin(), names.end());
  return names;
}

std::string requestText(const platform::NSURLRequestObject& request) {
  const auto url = request.url();
  const platform::HTTPHeaderFields fields = request.allHTTPHeaderFields();
  return "NSURLRequest [" + request.description() + "]\nurl: " +
         (url ? loggableURLText(url->absoluteString()) : std::string("nil")) + "\nheaders: " +
         (fields.all().empty() ? std::string("nil") : namesListText(sortedHeaderNames(fields)));
}

// Lets callers pass a request pointer that may be null, which reads "nil".
std::string requestText(const platform::NSURLRequestObject* request) {
  return request ? requestText(*request) : std::string("nil");
}

std::optional<std::string> requestURLWithoutUserData(const platform::NSURLRequestObject& request) {
  const auto url = request.url();
  if (!url) return std::nullopt;
  return urlTextWithoutUserData(url->absoluteString());
}

}  // namespace qvx
