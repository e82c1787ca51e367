/*
 * Splits a URL into editable parts and joins them again. Beside the decoded host, port and path it
 * keeps their written text, and `string` reuses that text while it still matches the fields, so an
 * unedited part keeps its spelling. An edited part is encoded afresh. The query is stored encoded,
 * and the item methods convert to and from that one field.
 */
#include "platform/foundation/url/url_components.h"

#include <string_view>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Works byte by byte, so a two-byte UTF-8 "é" becomes "%C3%A9". No mark list here contains "%", so
// the input must be decoded text: "%20" would come out as "%2520".
std::string encoded(std::string_view text, std::string_view allowedMarks) {
  std::string out;
  for (const char ch : text) {
    // The unsigned value keeps the `kHex` index within 0 to 15 for bytes above 127.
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

// "&" is missing from both query lists because it separates items. "=" is barred only from names,
// since `splitQuery` cuts at the first one: name "a=b" with value "c=d" is written "a%3Db=c=d".
constexpr std::string_view kQueryNameMarks = "-._~!$'()*+,;:@/?";
constexpr std::string_view kQueryValueMarks = "-._~!$'()*+,;=:@/?";
constexpr std::string_view kPathMarks = "-._~!$&'()*+,;=:@/";

}  // namespace

std::optional<URLComponents> URLComponents::fromURL(const URL& url) {
  if (url.isFileURL() && url.scheme() != "file") return std::nullopt;
  URLComponents parts;
  const std::string written = url.absoluteString();
  parts.scheme = written.substr(0, url.scheme().size());
  if (written.compare(parts.scheme.size(), 3, "://") == 0) {
    std::string_view hostPort = url.authority();
    // The last "@" ends the user info and its first ":" starts the password: "u:a:b@h:80" gives
    // user "u", password "a:b" and "h:80".
    if (const auto at = hostPort.rfind('@'); at != std::string_view::npos) {
      const std::string_view userInfo = hostPort.substr(0, at);
      const auto colon = userInfo.find(':');
      parts.percentEncodedUser = std::string(userInfo.substr(0, colon));
      if (colon != std::string_view::npos) {
        parts.percentEncodedPassword = std::string(userInfo.substr(colon + 1));
      }
      hostPort.remove_prefix(at + 1);
    }
    parts.writtenHostPort_ = std::string(hostPort);
  }
  parts.writtenPath_ = url.percentEncodedPath();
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

namespace {

// The items of a query, split on "&" and "=", each part passed through `part`.
template <class Part>
std::vector<URLQueryItem> splitQuery(std::string_view query, Part part) {
  std::vector<URLQueryItem> items;
  std::size_t start = 0;
  // `<=` lets an empty query or a trailing "&" yield one last empty item: "a=1&b&" gives "a" with
  // "1", "b" without a value, and "" without a value.
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    const auto equals = item.find('=');
    if (equals == std::string_view::npos) {
      items.push_back({part(item), std::nullopt});
    } else {
      items.push_back({part(item.substr(0, equals)), part(item.substr(equals + 1))});
    }
    start = end + 1;
  }
  return items;
}

}  // namespace

std::vector<URLQueryItem> URLComponents::queryItems() const {
  if (!percentEncodedQuery) return {};
  return splitQuery(*percentEncodedQuery,
                    [](std::string_view text) { return percentDecodedURLText(text); });
}

std::optional<std::vector<URLQueryItem>> URLComponents::percentEncodedQueryItems() const {
  if (!percentEncodedQuery) return std::nullopt;
  return splitQuery(*percentEncodedQuery, [](std::string_view text) { return std::string(text); });
}

void URLComponents::setPercentEncodedQueryItems(
    const std::optional<std::vector<URLQueryItem>>& items) {
  // None removes the query, while an empty list leaves an empty one, which `string` writes as a
  // bare "?".
  if (!items) {
    percentEncodedQuery.reset();
    return;
  }
  std::string query;
  for (const auto& item : *items) {
    // The first item is told by its address, so an empty leading item still gets its separator: ""
    // then "a=1" gives "&a=1".
    if (&item != &items->front()) query.push_back('&');
    query += item.name;
    if (item.value) query += "=" + *item.value;
  }
  percentEncodedQuery = std::move(query);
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
  bool hostPortAsWritten = false;
  // Parsing the written text again shows whether host or port was edited; changing port 80 to 81
  // makes the fields win.
  if (writtenHostPort_) {
    const auto written = URL::string("h://" + *writtenHostPort_);
    hostPortAsWritten = written && written->host() == host && written->port() == port;
  }
  if (hostPortAsWritten || !host.empty() || port) {
    text += "//";
    if (percentEncodedUser) {
      text += *percentEncodedUser;
      if (percentEncodedPassword) text += ":" + *percentEncodedPassword;
      text += "@";
    }
  }
  if (hostPortAsWritten) {
    text += *writtenHostPort_;
  } else if (!host.empty() || port) {
    // A host with a colon, such as "::1", needs brackets so that its colons aren't read as the
    // start of a port.
    text += host.find(':') != std::string::npos ? "[" + host + "]" : encoded(host, "-._~!$&'()*+,;=");
    if (port) text += ":" + std::to_string(*port);
  }
  // A path written "/a%2Fb" decodes to "/a/b"; encoding that again would lose the "%2F", so the
  // written form stays until `path` changes.
  const bool pathAsWritten = writtenPath_ && percentDecodedURLText(*writtenPath_) == path;
  text += pathAsWritten ? *writtenPath_ : encoded(path, kPathMarks);
  if (percentEncodedQuery) text += "?" + *percentEncodedQuery;
  if (percentEncodedFragment) text += "#" + *percentEncodedFragment;
  return text;
}

std::optional<URL> URLComponents::url() const {
  if (scheme.empty()) return std::nullopt;
  // Without a leading slash the path would run into the host: "h" and "x" would join as "//hx".
  if (!host.empty() && !path.empty() && path.front() != '/') return std::nullopt;
  return URL::string(string());
}

}  // namespace platform
