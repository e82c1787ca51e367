/*
 * Times one request by hand and later looks for it in a beacon. sendTimedRequest puts the tag into
 * both the timing object and the request header, and that shared tag is what links the two sides.
 * printTimedRequestBesideBeacon must run after it, since it takes the tag from the peer's recorded
 * requests and compares its request id with the beacon's section.
 */
#include "examples/demo-app/web_timing_step.h"

#include <optional>

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/WebRequests/qvx_web_request_timing.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/url/url_connection.h"

namespace demo {

namespace {

constexpr const char* kOrdersPath = "/api/orders";

// The section of the beacon text that starts at "et=30", up to the next section.
std::optional<std::string> webRequestSection(const std::string& beacon) {
  // The ampersands on both sides keep "et=300" from matching. In "a=1&et=30&s0=7&et=4" the match
  // is at 3 and the next section at 14, so 10 characters from 4 on are returned: "et=30&s0=7".
  const std::size_t at = beacon.find("&et=30&");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t next = beacon.find("&et=", at + 1);
  return beacon.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
}

}  // namespace

bool sendTimedRequest(qvx::testing::TestPeer& peer) {
  using platform::printLine;
  const std::string url = peer.baseURL() + kOrdersPath;
  const std::string tag = qvx::Quorvane::getRequestTagValueForURL(url);
  if (tag.empty()) return false;
  const auto timing = qvx::QVXWebRequestTiming::getQVXWebRequestTiming(tag, url);
  if (!timing) return false;
  auto request = platform::makeMutableURLRequest(*platform::URL::string(url));
  request->setValue(tag, "x-quorvane");
  timing->startWebRequestTiming();
  platform::Id response;
  const auto data = platform::NSURLConnection::sendSynchronousRequest(request, &response, nullptr);
  // The cast gives null both for no response and for one that is not HTTP.
  const auto http = std::dynamic_pointer_cast<platform::NSHTTPURLResponseObject>(response);
  if (!http) return false;
  const int32_t stored = timing->stopWebRequestTiming(std::to_string(http->statusCode()), 120,
                                                      static_cast<int64_t>(data ? data->size() : 0));
  printLine("  GET " + url + " -> " + std::to_string(http->statusCode()) +
            ", QVXWebRequestTiming stop -> " + std::to_string(stored));
  return stored == 2;
}

bool printTimedRequestBesideBeacon(const qvx::testing::TestPeer& peer) {
  using platform::printLine;
  std::optional<std::string> seen;
  for (const auto& request : peer.requests()) {
    if (request.target == kOrdersPath) seen = request.header("x-quorvane");
  }
  if (!seen) return false;
  printLine("  tag the peer saw:   " + *seen);
  // The request id is the tag's last field (the peer shows header values percent-decoded).
  const std::string requestId = seen->substr(seen->rfind('_') + 1);
  std::optional<std::string> section;
  const auto findSection = [&] {
    for (const auto& request : peer.requests()) {
      // Requests without an inflated body leave section alone, and the search stops at the first
      // hit, so section holds a value whenever this returns true.
      if (request.inflatedBody) section = webRequestSection(*request.inflatedBody);
      if (section) return true;
    }
    return false;
  };
  if (!platform::RunLoop::main().runUntil(findSection, kPatienceSeconds)) {
    printLine("  no beacon with a web request section arrived");
    return false;
  }
  printLine("  beacon web request: " + *section);
  // The added ampersands let s0 match as the last field too, and only as a whole: id 12 does not
  // match "s0=123".
  return ("&" + *section + "&").find("&s0=" + requestId + "&") != std::string::npos;
}

}  // namespace demo
