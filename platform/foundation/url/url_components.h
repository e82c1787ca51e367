#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/url.h"

namespace platform {

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;  // none: the name stands alone
};

// The parts of a URL, each decoded; `url()` percent-encodes them again.
struct URLComponents {
  std::string scheme;
  std::string host;
  std::optional<int> port;
  std::string path;
  std::optional<std::string> percentEncodedQuery;
  std::optional<std::string> percentEncodedFragment;

  static std::optional<URLComponents> fromURL(const URL& url);
  static std::optional<URLComponents> fromString(std::string_view text);

  // Items from the query, split on "&" and "=", percent-decoded ("+" stays "+").
  std::vector<URLQueryItem> queryItems() const;
  // Replaces the whole query ("" for no items). Query characters stay (unreserved, sub-delims,
  // ":", "@", "/", "?"); every other byte, "&" and, in names, "=" become upper-case %XX. "+"
  // stays a plus.
  void setQueryItems(const std::vector<URLQueryItem>& items);
  // The query text setQueryItems makes of the items.
  static std::string percentEncodedQueryText(const std::vector<URLQueryItem>& items);

  // None when the parts make no valid URL.
  std::optional<URL> url() const;
  // "scheme:" (when there is a scheme), "//host:port", path, "?query", "#fragment"; so components
  // holding only a query give "?" and the query.
  std::string string() const;
};

}  // namespace platform
