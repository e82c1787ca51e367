#include "agent/classic/Quorvane/Startup/quorvane.h"

#include "agent/classic/Quorvane/Startup/qvx_globals.h"

namespace qvx {

int32_t Quorvane::status() {
  return QVXGlobals::sharedInstance()->running() ? 2 : 1;
}

}  // namespace qvx
