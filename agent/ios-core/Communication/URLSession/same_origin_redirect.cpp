/*
 * Decides whether a redirect may be followed by comparing the new URL with that of the task's
 * original request, so a chain of redirects is measured against the first origin and not against
 * the previous hop.
 */
#include "agent/ios-core/Communication/URLSession/same_origin_redirect.h"

#include <strings.h>

namespace qvx {

namespace {

int portOf(const platform::URL& url) {
  if (const auto port = url.port()) return *port;
  if (url.scheme() == "http") return 80;
  if (url.scheme() == "https") return 443;
  // Two URLs of another scheme without a port both give -1 and so count as equal here.
  return -1;
}

std::optional<platform::URL> urlOf(const platform::Id& request) {
  const auto object = std::dynamic_pointer_cast<platform::NSURLRequestObject>(request);
  return object ? object->url() : std::nullopt;
}

}  // namespace

bool isSameOrigin(const platform::URL& url, const platform::URL& other) {
  // An empty host matches nothing, not even another empty host.
  return url.scheme() == other.scheme() && !url.host().empty() &&
         ::strcasecmp(url.host().c_str(), other.host().c_str()) == 0 &&
         portOf(url) == portOf(other);
}

void answerSameOriginRedirect(const platform::Id& task, const platform::Id& newRequest,
                              const platform::NSURLSessionRedirectCompletion& completionHandler) {
  const auto typed = std::dynamic_pointer_cast<platform::NSURLSessionTask>(task);
  const auto from = typed ? urlOf(typed->originalRequest()) : std::nullopt;
  const auto to = urlOf(newRequest);
  // An object of another type or a missing URL is refused like a foreign origin.
  completionHandler(from && to && isSameOrigin(*from, *to) ? newRequest : nullptr);
}

}  // namespace qvx
