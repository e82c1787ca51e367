#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"

namespace qvx {

int32_t QVXAutoTagging::findUrlFilter(const std::string&) {
  return 0;
}

}  // namespace qvx
