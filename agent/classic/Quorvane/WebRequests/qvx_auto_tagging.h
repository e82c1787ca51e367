#pragma once

#include <cstdint>
#include <string>

namespace qvx {

// Request tagging of the classic web request monitoring.
class QVXAutoTagging {
 public:
  // The id of the first configured URL filter that matches the URL; 0 when none does. No URL
  // filters are configured in this build, so every URL gives 0.
  static int32_t findUrlFilter(const std::string& url);
};

}  // namespace qvx
