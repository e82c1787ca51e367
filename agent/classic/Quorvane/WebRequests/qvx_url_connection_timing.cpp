#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"

namespace qvx {

std::string QVXURLConnectionTiming::buildDomainName(const std::string& url, int32_t,
                                                    bool includePort) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return url;
  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  if (!includePort) {
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
      authority.erase(colon);
    }
  }
  if (authority.empty()) return url;
  std::size_t pathEnd = url.find_first_of("?#", authorityEnd);
  if (pathEnd == std::string::npos) pathEnd = url.size();
  return url.substr(0, authorityStart) + authority +
         url.substr(authorityEnd, pathEnd - authorityEnd);
}

}  // namespace qvx
