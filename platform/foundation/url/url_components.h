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

// The parts of a URL, each decoded; `url()` percent-encodes them again. The scheme stays as
// written; components read from a URL also keep the user, password, host, port and path as
// written, and `string()` gives those back byte for byte while host, port and path are unchanged.
struct URLComponents {
  std::string scheme;
  // Percent-encoded, as written before "@" (none: no user or password).
  std::optional<std::string> percentEncodedUser;
  std::optional<std::string> percentEncodedPassword;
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
  // Items as written: split on "&" and "=", nothing decoded; none without a query.
  std::optional<std::vector<URLQueryItem>> percentEncodedQueryItems() const;
  // Joins the items as written; none leaves the URL without a query (no "?").
  void setPercentEncodedQueryItems(const std::optional<std::vector<URLQueryItem>>& items);
  // The query text setQueryItems makes of the items.
  static std::string percentEncodedQueryText(const std::vector<URLQueryItem>& items);

  // None when the parts make no valid URL.
  std::optional<URL> url() const;
  // "scheme:" (when there is a scheme), "//host:port", path, "?query", "#fragment"; so components
  // holding only a query give "?" and the query.
  std::string string() const;

 private:
  // "host[:port]" as written after "//" (none: no authority), and the path as written.
  std::optional<std::string> writtenHostPort_;
  std::optional<std::string> writtenPath_;
};

}  // namespace platform
