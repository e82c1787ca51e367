/*
 * Forwards each install request to the static install() of the class that owns that group of
 * hooks, so a caller needs only the QVXWebRequestHooks interface held in its service slot.
 * installIfAbsent() puts the forwarding object there. The object adds no state or ordering of its
 * own.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_classic_web_request_hooks.h"

#include "agent/classic/Quorvane/WebRequests/qvx_local_session_connection_instrumentation.h"
#include "agent/classic/Quorvane/WebRequests/qvx_nshttp_cookie_storage.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"

namespace qvx {

void QVXClassicWebRequestHooks::installURLRequestTagging() { QVXURLRequestTagging::install(); }

void QVXClassicWebRequestHooks::installURLConnectionTiming() { QVXURLConnectionTiming::install(); }

void QVXClassicWebRequestHooks::installNSHTTPCookieStorage() { QVXNSHTTPCookieStorage::install(); }

void QVXClassicWebRequestHooks::installURLSessionInstrumentation() {
  QVXURLSessionInstrumentation::install();
}

void QVXClassicWebRequestHooks::installLocalSessionConnectionInstrumentation() {
  QVXLocalSessionConnectionInstrumentation::install();
}

void QVXClassicWebRequestHooks::installIfAbsent() {
  // An object already in the slot stays, so a repeated call creates nothing and replaces nothing.
  if (!ServiceSlot<QVXWebRequestHooks>::get()) {
    ServiceSlot<QVXWebRequestHooks>::set(std::make_shared<QVXClassicWebRequestHooks>());
  }
}

}  // namespace qvx
