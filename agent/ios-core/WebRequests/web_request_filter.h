#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/values/value.h"
#include "platform/text/regular_expression.h"

namespace qvx {

// The "Filter" value of a configured URL filter (4); 5 is the other kind the configuration
// format knows, which excludes nothing here.
enum class UrlFilter { excludeUrl = 4, includeUrl = 5 };
std::optional<UrlFilter> urlFilterFromRawValue(long long raw);

class WebRequestFilterProtocol {
 public:
  virtual ~WebRequestFilterProtocol() = default;
  // Whether a request with this URL may be tagged.
  virtual bool shouldTagRequest(std::string_view url) const = 0;
};

// The app's URL filters ("QVXURLFilters"): regular expressions, case-insensitive, searched in the
// whole URL; a URL that any of them matches is not tagged. The list is fixed at construction and
// every usable pattern is compiled then; an entry that cannot be used is skipped with its log line
// on every call, as the filters are asked.
class WebRequestFilter final : public WebRequestFilterProtocol {
 public:
  WebRequestFilter(std::vector<platform::ValueDict> urlFilters,
                   std::shared_ptr<LoggerProtocol> logger);

  bool shouldTagRequest(std::string_view url) const override;
  const std::vector<platform::ValueDict>& urlFilters() const { return urlFilters_; }

 private:
  struct Entry {
    std::optional<platform::RegularExpression> expression;
    // The line logged when the entry is skipped, and whether it is a warning (else info).
    std::string skipLine;
    bool warning = false;
  };
  std::vector<platform::ValueDict> urlFilters_;
  std::vector<Entry> entries_;
  std::shared_ptr<LoggerProtocol> logger_;
};

// The URL text without user, password and the query items whose lower-cased (decoded) name is one
// of the 32 secret-bearing names; the rest stays as written, and a query left empty goes with its
// "?". Nothing when the text is no URL.
std::optional<std::string> withoutUserData(std::string_view url);
// What may be reported or logged of a URL text: withoutUserData, or, when that yields nothing,
// the text before its first "?" or "#" without a "user@" after "://".
std::string urlTextWithoutUserData(std::string_view url);
// What a log line names of a URL text: scheme, host, port and path (no user, query or fragment),
// or the form above when the text does not parse.
std::string loggableURLText(std::string_view url);

}  // namespace qvx
