#include "agent/classic/Quorvane/WebRequests/qvx_nshttp_cookie_storage.h"

#include <atomic>

namespace qvx {
namespace {
std::atomic<bool> gPaused{false};
}  // namespace

void QVXNSHTTPCookieStorage::setPauseDeletionPrevention(bool paused) { gPaused.store(paused); }

bool QVXNSHTTPCookieStorage::isDeletionPreventionPaused() { return gPaused.load(); }

}  // namespace qvx
