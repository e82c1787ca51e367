#include "examples/demo-app/web_request_hooks_demo.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <string>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/url/url_session.h"
#include "platform/runtime/message_send.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;

constexpr const char* kPath = "/demo/fetch";

// The captured web request event of the fetched path, as the peer received it.
std::optional<nlohmann::json> capturedEvent(const qvx::testing::TestPeer& peer) {
  for (const auto& request : peer.requests()) {
    if (!request.isEventRequest || request.method != "POST" || !request.inflatedEventBody) continue;
    const auto body = nlohmann::json::parse(*request.inflatedEventBody, nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].contains("events")) continue;
    for (const auto& event : body["data"]["events"]) {
      if (!event.value("characteristics.is_api_reported", false) &&
          event.value("url.full", std::string()).find(kPath) != std::string::npos) {
        return event;
      }
    }
  }
  return std::nullopt;
}

std::string text(const nlohmann::json& event, const char* key) {
  return event.contains(key) ? event[key].dump() : std::string("(none)");
}

}  // namespace

bool fetchThroughURLSession(qvx::testing::TestPeer& peer) {
  auto& runLoop = platform::RunLoop::main();
  peer.setResponder([](const qvx::testing::RecordedRequest& request) {
    qvx::testing::ScriptedAnswer answer;
    if (request.isEventRequest) {
      answer.body = qvx::testing::enabledEventConfig(request.query("ai").value_or(""));
      answer.contentType = "application/json";
    } else if (request.target.rfind(kPath, 0) == 0) {
      answer.body = R"({"items":["tea","cups"]})";
      answer.contentType = "application/json";
    }
    return answer;
  });
  auto session = platform::NSURLSession::sharedSession();
  const std::string url = peer.baseURL() + kPath + "?token=abc&page=1";
  std::atomic<bool> done{false};
  int status = 0;
  std::size_t received = 0;
  session
      ->dataTaskWithURL(*platform::URL::string(url),
                        [&](std::optional<platform::Bytes> data, platform::NSHTTPURLResponseRef response,
                            std::optional<platform::NSError>) {
                          status = response ? response->statusCode() : 0;
                          received = data ? data->size() : 0;
                          done = true;
                        })
      ->resume();
  if (!runLoop.runUntil([&] { return done.load(); }, 10)) {
    printLine("  the fetch did not finish within 10 s");
    peer.setResponder(nullptr);
    return false;
  }
  printLine("  app: GET " + peer.baseURL() + kPath + "?token=…&page=1 -> " +
            std::to_string(status) + ", " + std::to_string(received) + " bytes");
  std::optional<std::string> tag;
  std::optional<std::string> traceparent;
  for (const auto& request : peer.requests()) {
    if (request.target.rfind(kPath, 0) == 0) {
      tag = request.header("x-quorvane");
      traceparent = request.header("traceparent");
    }
  }
  printLine("  peer saw: x-quorvane=" + tag.value_or("(none)"));
  printLine("            traceparent=" + traceparent.value_or("(none)"));

  const auto manager = qvx::Assembly::shared().getCommunicationManager();
  std::optional<nlohmann::json> event;
  for (int attempt = 0; attempt < 50 && !event; ++attempt) {
    platform::msgSend(manager, QVX_SEL("flush"));
    runLoop.runUntil([&] { return (event = capturedEvent(peer)).has_value(); }, 0.2);
  }
  peer.setResponder(nullptr);
  if (!event || !tag || !traceparent) {
    printLine("  the request or its web request event did not arrive within 10 s");
    return false;
  }
  const auto& e = *event;
  printLine("  event: url.full=" + text(e, "url.full") +
            " http.response.status_code=" + text(e, "http.response.status_code"));
  printLine("         request.bytes_sent=" + text(e, "request.bytes_sent") +
            " request.bytes_received=" + text(e, "request.bytes_received") +
            " trace.id=" + text(e, "trace.id"));
  return e.value("url.full", "") == peer.baseURL() + kPath + "?page=1" &&
         e.value("http.response.status_code", 0) == 200 &&
         e.value("trace.id", "") == traceparent->substr(3, 32);
}

}  // namespace demo
