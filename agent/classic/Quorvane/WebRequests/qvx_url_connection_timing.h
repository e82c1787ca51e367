#pragma once

#include <cstdint>
#include <string>

namespace qvx {

// Timing of the classic web request monitoring.
class QVXURLConnectionTiming {
 public:
  // The domain text of a request URL for web request measurements: scheme, host, the port when
  // asked for, and the path; user, password, query and fragment removed. A filter id other than 0
  // would cut the path by that URL filter (none is configured in this build). A text that is no
  // URL with a host is returned as it is.
  static std::string buildDomainName(const std::string& url, int32_t filterId, bool includePort);
};

}  // namespace qvx
