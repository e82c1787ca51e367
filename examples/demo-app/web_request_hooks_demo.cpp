/*
 * Fetches a URL of the peer through the shared URL session and compares the headers that went over
 * the wire with the event made of the request. For this the peer's responder is swapped for one
 * that answers the fetched path itself and passes other requests to the monitoring server. The
 * fetch must finish first, then the headers are read from the peer's recorded requests, and only
 * then is the event flushed and checked.
 */
#include "examples/demo-app/web_request_hooks_demo.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>

#include "examples/demo-app/demo_support.h"
#include "examples/demo-app/monitoring_server.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/url/url_session.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;

constexpr const char* kFetchPath = "/demo/fetch";

// The captured web request event of the fetched path, as the peer received it.
std::optional<nlohmann::json> capturedEvent(const qvx::testing::TestPeer& peer) {
  // The path is searched for anywhere in url.full because scheme and host come before it. Events
  // reported through the API are left out, so only a captured one matches.
  return findEvent(peer, [](const nlohmann::json& event) {
    return !event.value("characteristics.is_api_reported", false) &&
           event.value("url.full", std::string()).find(kFetchPath) != std::string::npos;
  });
}

}  // namespace

bool fetchThroughURLSession(qvx::testing::TestPeer& peer, MonitoringServer& server) {
  auto& runLoop = platform::RunLoop::main();
  // The app's backend answers the fetched path; the monitoring server everything else.
  peer.setResponder([&server](const qvx::testing::RecordedRequest& request) {
    // A prefix test, since the target also carries the query. The responder holds the server by
    // reference, and both ways out after this call server.answerOn(peer).
    if (request.target.rfind(kFetchPath, 0) != 0) return server.answer(request);
    qvx::testing::ScriptedAnswer answer;
    answer.body = R"({"items":["tea","cups"]})";
    answer.contentType = "application/json";
    return answer;
  });
  auto session = platform::NSURLSession::sharedSession();
  const std::string url = peer.baseURL() + kFetchPath + "?token=abc&page=1";
  std::atomic<bool> done{false};
  int status = 0;
  std::size_t received = 0;
  session
      ->dataTaskWithURL(*platform::URL::string(url),
                        [&](std::optional<platform::Bytes> data, platform::NSHTTPURLResponseRef response,
                            std::optional<platform::NSError>) {
                          status = response ? response->statusCode() : 0;
                          received = data ? data->size() : 0;
                          // Set last: once the waiting loop sees it, status and received are
                          // already written.
                          done = true;
                        })
      ->resume();
  if (!runLoop.runUntil([&] { return done.load(); }, kPatienceSeconds)) {
    printLine("  the fetch did not finish");
    server.answerOn(peer);
    return false;
  }
  printLine("  app: GET " + peer.baseURL() + kFetchPath + "?token=…&page=1 -> " +
            std::to_string(status) + ", " + std::to_string(received) + " bytes");
  std::optional<std::string> tag;
  std::optional<std::string> traceparent;
  for (const auto& request : peer.requests()) {
    if (request.target.rfind(kFetchPath, 0) == 0) {
      tag = request.header("x-quorvane");
      traceparent = request.header("traceparent");
    }
  }
  printLine("  peer saw: x-quorvane=" + tag.value_or("(none)"));
  printLine("            traceparent=" + traceparent.value_or("(none)"));

  std::optional<nlohmann::json> event;
  // The predicate stores what it finds, so event keeps the match after the wait. If none came it
  // stays empty, which the check below catches along with missing headers.
  flushEventsUntil([&] { return (event = capturedEvent(peer)).has_value(); });
  server.answerOn(peer);
  if (!event || !tag || !traceparent) {
    printLine("  the request or its web request event did not arrive");
    return false;
  }
  const auto& e = *event;
  printLine("  event: url.full=" + fieldJson(e, "url.full") +
            " http.response.status_code=" + fieldJson(e, "http.response.status_code"));
  printLine("         request.bytes_sent=" + fieldJson(e, "request.bytes_sent") +
            " request.bytes_received=" + fieldJson(e, "request.bytes_received") +
            " trace.id=" + fieldJson(e, "trace.id"));
  // The token is gone from the expected URL while page=1 stays. A traceparent starts with a
  // two-digit version and a dash, so the 32 digits of the trace id begin at index 3.
  return e.value("url.full", "") == peer.baseURL() + kFetchPath + "?page=1" &&
         e.value("http.response.status_code", 0) == 200 &&
         e.value("trace.id", "") == traceparent->substr(3, 32);
}

}  // namespace demo
