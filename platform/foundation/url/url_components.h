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

  static std::optional<URLComponents> fromURL(const URL& url);
  static std::optional<URLComponents> fromString(std::string_view text);

  // Items from the query, split on "&" and "=", percent-decoded ("+" stays "+").
  std::vector<URLQueryItem> queryItems() const;
  // Encodes each name and value: characters allowed in a query stay, except "&", "=" and "#".
  void setQueryItems(const std::vector<URLQueryItem>& items);

  // None when the parts make no valid URL.
  std::optional<URL> url() const;
  std::string string() const;
};

}  // namespace platform
