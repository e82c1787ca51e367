/*
 * Reports a finished web request through the public API and checks the event that the peer
 * receives. It works in two rounds: a first event is flushed until the configuration holds a
 * tracestate key prefix, and only then is the web request reported and flushed in turn. Nothing is
 * fetched here; URL, method, status, duration and traceparent are values handed to the report.
 */
#include "examples/demo-app/web_request_report_demo.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Enrichment/event_data.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "examples/demo-app/demo_support.h"
#include "examples/demo-app/monitoring_server.h"
#include "platform/foundation/system/standard_output.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;

constexpr const char* kPrefix = "demo";
// The fields, parted by dashes, are the version, a trace id of 32 hex digits, a parent id of 16
// and the flags.
constexpr const char* kTraceparent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

// The first reported web request event the peer received.
std::optional<nlohmann::json> reportedEvent(const qvx::testing::TestPeer& peer) {
  return findEvent(peer, [](const nlohmann::json& event) {
    // The app's own timed requests (an earlier step) are reported by the API too.
    return event.value("characteristics.is_api_reported", false) &&
           event.value("characteristics.has_request", false) &&
           event.value("url.full", std::string()).find("api.demo") != std::string::npos;
  });
}

}  // namespace

bool reportWebRequest(const qvx::testing::TestPeer& peer, MonitoringServer& server) {
  // Configuration answers now carry the tracestate key prefix of the environment.
  server.setTracestateKeyPrefix(kPrefix);
  const auto config = qvx::Assembly::shared().getConfigManager();
  // The next event request brings the new answer: send one event to have something to flush.
  qvx::QVXEventData nudge(std::make_shared<qvx::CustomEventData>());
  nudge.addEventProperty(std::string("event_properties.step"), platform::Value("web request"));
  qvx::Quorvane::sendEvent(nudge);
  // The prefix is read anew on each check, and a non-empty one ends the wait. Without it the
  // function gives up before anything is reported.
  const bool configured = flushEventsUntil([&] { return !config->traceStateKeyPrefix().empty(); });
  printLine("  tracestate key prefix: " + config->traceStateKeyPrefix());
  if (!configured) return false;

  // The URL and the method are given in a form that the event must not repeat: the final check
  // expects the user data and the token removed and "put" in capitals.
  qvx::QVXHttpRequestEventData report(std::make_shared<qvx::HttpRequestEventData>(
      std::string("https://user:pw@api.demo/orders?token=abc&page=2"), std::string("put")));
  report.withStatusCode(platform::Value(201))
      .withDuration(platform::Value(120))
      .withTraceparentHeader(kTraceparent);
  qvx::Quorvane::sendHttpRequestEvent(report);
  printLine("  reported: PUT https://user:pw@api.demo/orders?token=abc&page=2, 201, 120 ms");

  std::optional<nlohmann::json> event;
  // The predicate assigns event as it searches, so a successful wait leaves the match in it for
  // the checks below.
  if (!flushEventsUntil([&] { return (event = reportedEvent(peer)).has_value(); })) {
    printLine("  the reported web request did not arrive");
    return false;
  }
  const auto& e = *event;
  printLine("  peer got: url.full=" + fieldJson(e, "url.full") +
            " http.request.method=" + fieldJson(e, "http.request.method") +
            " http.response.status_code=" + fieldJson(e, "http.response.status_code"));
  printLine("            request.trace_context_hint=" + fieldJson(e, "request.trace_context_hint") +
            " trace.id=" + fieldJson(e, "trace.id") + " duration=" + fieldJson(e, "duration"));
  // "page=2" must survive while the token before it goes. Of the trace id only its presence is
  // checked, not its value; the other fields must match exactly, and a missing one falls back to a
  // default that fails.
  return e.value("url.full", "") == "https://api.demo/orders?page=2" &&
         e.value("http.request.method", "") == "PUT" &&
         e.value("http.response.status_code", 0) == 201 &&
         e.value("request.trace_context_hint", "") == "api_set" && e.contains("trace.id") &&
         e.value("duration", 0) == 120;
}

}  // namespace demo
