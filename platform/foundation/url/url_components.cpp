#include "platform/foundation/url/url_components.h"

#include <string_view>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

std::string encoded(std::string_view text, std::string_view allowedMarks) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || allowedMarks.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

constexpr std::string_view kQueryNameMarks = "-._~!$'()*+,;:@/?";
constexpr std::string_view kQueryValueMarks = "-._~!$'()*+,;=:@/?";
constexpr std::string_view kPathMarks = "-._~!$&'()*+,;=:@/";

}  // namespace

std::optional<URLComponents> URLComponents::fromURL(const URL& url) {
  if (url.isFileURL() && url.scheme() != "file") return std::nullopt;
  URLComponents parts;
  parts.scheme = url.scheme();
  parts.host = url.host();
  parts.port = url.port();
  parts.path = percentDecodedURLText(url.percentEncodedPath());
  parts.percentEncodedQuery = url.query();
  parts.percentEncodedFragment = url.fragment();
  return parts;
}

std::optional<URLComponents> URLComponents::fromString(std::string_view text) {
  const auto url = URL::string(text);
  if (!url) return std::nullopt;
  return fromURL(*url);
}

std::vector<URLQueryItem> URLComponents::queryItems() const {
  std::vector<URLQueryItem> items;
  if (!percentEncodedQuery) return items;
  const std::string_view query = *percentEncodedQuery;
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      items.push_back({percentDecodedURLText(item), std::nullopt});
    } else {
      items.push_back({percentDecodedURLText(item.substr(0, equals)), percentDecodedURLText(item.substr(equals + 1))});
    }
    start = end + 1;
  }
  return items;
}

std::string URLComponents::percentEncodedQueryText(const std::vector<URLQueryItem>& items) {
  std::string query;
  for (const auto& item : items) {
    if (!query.empty()) query.push_back('&');
    query += encoded(item.name, kQueryNameMarks);
    if (item.value) {
      query.push_back('=');
      query += encoded(*item.value, kQueryValueMarks);
    }
  }
  return query;
}

void URLComponents::setQueryItems(const std::vector<URLQueryItem>& items) {
  percentEncodedQuery = percentEncodedQueryText(items);
}

std::string URLComponents::string() const {
  std::string text = scheme.empty() ? std::string() : scheme + ":";
  if (!host.empty() || port) {
    text += "//";
    text += host.find(':') != std::string::npos ? "[" + host + "]" : encoded(host, "-._~!$&'()*+,;=");
    if (port) text += ":" + std::to_string(*port);
  }
  text += encoded(path, kPathMarks);
  if (percentEncodedQuery) text += "?" + *percentEncodedQuery;
  if (percentEncodedFragment) text += "#" + *percentEncodedFragment;
  return text;
}

std::optional<URL> URLComponents::url() const {
  if (scheme.empty()) return std::nullopt;
  if (!host.empty() && !path.empty() && path.front() != '/') return std::nullopt;
  return URL::string(string());
}

}  // namespace platform
