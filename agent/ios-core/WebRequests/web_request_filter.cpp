/*
 * Decides from the URL text whether a request may be tagged, and strips credentials from URL texts
 * before they are reported or logged. WebRequestFilter does its parsing and compiling in the
 * constructor, so shouldTagRequest only walks the prepared entries. The URL helpers build on each
 * other: withoutUserData needs a URL that parses, urlTextWithoutUserData falls back to cutting
 * plain text, and loggableURLText drops the whole query and uses that same fallback.
 */
#include "agent/ios-core/WebRequests/web_request_filter.h"

#include <algorithm>
#include <array>

#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_components.h"
#include "platform/foundation/values/text.h"
#include "platform/text/trimming.h"

namespace qvx {
namespace {

constexpr const char* kUnreadableFilter =
    "Could not read URL filter from property QVXURLFilters, as it is missing/empty or not a string";

// Entries must be lower case, since isSecretName lowers the name before comparing. The array size
// has to match the list: spare slots would be empty strings and match a query item without a name.
constexpr std::array<std::string_view, 32> kSecretQueryNames = {
    "access_token", "accesstoken",   "access-token", "token",         "api_key",
    "apikey",       "api-key",       "api_token",    "apitoken",      "api-token",
    "api_secret",   "apisecret",     "app_key",      "appkey",        "app_secret",
    "appsecret",    "key",           "auth",         "secret",        "client_secret",
    "clientsecret", "refresh_token", "refreshtoken", "id_token",      "idtoken",
    "secret_key",   "secretkey",     "secret-key",   "private_key",   "privatekey",
    "bearer",       "authorization"};

// Decodes before lowering, so "Access%5FToken" is found as "access_token". The whole name must
// match; "tokens" does not.
bool isSecretName(const std::string& percentEncodedName) {
  const std::string name =
      platform::lowercasedASCII(platform::percentDecodedURLText(percentEncodedName));
  return std::find(kSecretQueryNames.begin(), kSecretQueryNames.end(), name) !=
         kSecretQueryNames.end();
}

}  // namespace

std::optional<UrlFilter> urlFilterFromRawValue(long long raw) {
  if (raw == 4) return UrlFilter::excludeUrl;
  if (raw == 5) return UrlFilter::includeUrl;
  return std::nullopt;
}

WebRequestFilter::WebRequestFilter(std::vector<platform::ValueDict> urlFilters,
                                   std::shared_ptr<LoggerProtocol> logger)
    : urlFilters_(std::move(urlFilters)), logger_(std::move(logger)) {
  entries_.reserve(urlFilters_.size());
  for (const auto& filter : urlFilters_) {
    Entry entry;
    const auto found = filter.find("Url Name");
    // A missing key and a value that is not a string both end as no pattern.
    const std::optional<std::string> pattern =
        found == filter.end() ? std::nullopt : found->second.asString();
    const std::string trimmed =
        pattern ? platform::trimmingWhitespaceAndNewlines(*pattern) : std::string();
    // A blank pattern must not be compiled: an empty expression matches every URL and would stop
    // all tagging.
    if (trimmed.empty()) {
      entry.skipLine = kUnreadableFilter;
      entry.warning = true;
    } else {
      entry.expression = platform::RegularExpression::compileCaseInsensitive(trimmed);
      if (!entry.expression) {
        entry.skipLine = "Could not create regular expression to match urlFilters for " + trimmed;
      }
    }
    // Unusable entries are kept too, without an expression, so that shouldTagRequest can log their
    // skip line.
    entries_.push_back(std::move(entry));
  }
}

bool WebRequestFilter::shouldTagRequest(std::string_view url) const {
  if (url.empty() || entries_.empty()) return true;
  for (const Entry& entry : entries_) {
    if (!entry.expression) {
      if (!logger_) continue;
      if (entry.warning) {
        logger_->warning(LogCategory::webRequest, __FILE__, __LINE__, entry.skipLine);
      } else {
        logger_->info(LogCategory::webRequest, __FILE__, __LINE__, entry.skipLine);
      }
      continue;
    }
    // The first match ends the walk, so skip lines of later entries are not logged for this URL.
    if (entry.expression->numberOfMatches(url) > 0) return false;
  }
  return true;
}

std::optional<std::string> withoutUserData(std::string_view url) {
  auto components = platform::URLComponents::fromString(url);
  if (!components) return std::nullopt;
  components->percentEncodedUser.reset();
  components->percentEncodedPassword.reset();
  // Works on the encoded items so that the remaining ones keep their spelling. "token=1&x=2"
  // becomes "x=2"; "token=1" alone leaves no items, and passing nothing removes the "?" as well.
  if (auto items = components->percentEncodedQueryItems()) {
    std::erase_if(*items, [](const platform::URLQueryItem& item) { return isSecretName(item.name); });
    components->setPercentEncodedQueryItems(items->empty() ? std::nullopt : std::move(items));
  }
  const auto made = components->url();
  if (!made) return std::nullopt;
  return made->absoluteString();
}

std::string urlTextWithoutUserData(std::string_view url) {
  if (auto redacted = withoutUserData(url)) return *redacted;
  std::string_view text = url.substr(0, url.find_first_of("?#"));
  std::string result;
  const auto authority = text.find("://");
  if (authority == std::string_view::npos) return std::string(text);
  result = std::string(text.substr(0, authority + 3));
  text.remove_prefix(authority + 3);
  // Only the part before the first "/" is searched, so an "@" in the path survives. The last "@"
  // counts because a malformed password may hold one itself: "a:b@c@host/p@q" becomes "host/p@q".
  const std::string_view hostPart = text.substr(0, text.find('/'));
  if (const auto at = hostPart.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  return result + std::string(text);
}

// Stricter than withoutUserData: the query goes entirely, whatever its item names.
std::string loggableURLText(std::string_view url) {
  auto components = platform::URLComponents::fromString(url);
  if (!components) return urlTextWithoutUserData(url);
  components->percentEncodedUser.reset();
  components->percentEncodedPassword.reset();
  components->percentEncodedQuery.reset();
  components->percentEncodedFragment.reset();
  return components->string();
}

}  // namespace qvx
