#include "examples/demo-app/demo_support.h"

#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/message_send.h"
#include "platform/foundation/system/standard_output.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

// The value of `key` among the "&"-separated pairs of the beacon text.
std::string valueOf(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('&', at);
    const std::string pair = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "?";
}

}  // namespace

void flushLog() {
  if (auto logger = std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLogger())) {
    logger->waitUntilWritten();
  }
}

bool printBeacon(const qvx::testing::RecordedRequest& request) {
  if (!request.inflatedBody) {
    platform::printLine("request: " + request.requestLine + " (no beacon body)");
    return false;
  }
  const std::string& text = *request.inflatedBody;
  platform::printLine("beacon: " + request.requestLine);
  platform::printLine("  visitor " + valueOf(text, "vi") + ", session " + valueOf(text, "sn") +
                      ", sequence " + valueOf(text, "ss") + ", " +
                      std::to_string(request.body.size()) + " bytes sent, " +
                      std::to_string(text.size()) + " bytes of text");
  std::size_t at = text.find("&et=");
  while (at != std::string::npos) {
    const std::size_t next = text.find("&et=", at + 1);
    platform::printLine("  " + text.substr(at + 1, next == std::string::npos ? std::string::npos
                                                                            : next - at - 1));
    at = next;
  }
  return true;
}

bool flushEventsUntil(const std::function<bool()>& arrived) {
  const auto manager = qvx::Assembly::shared().getCommunicationManager();
  for (int attempt = 0; attempt < 50; ++attempt) {
    platform::msgSend(manager, QVX_SEL("flush"));
    if (platform::RunLoop::main().runUntil(arrived, 0.2)) return true;
  }
  return false;
}

std::vector<nlohmann::json> receivedEvents(const qvx::testing::TestPeer& peer) {
  std::vector<nlohmann::json> events;
  for (const auto& request : peer.requests()) {
    if (!request.isEventRequest || request.method != "POST" || !request.inflatedEventBody) continue;
    const auto body = nlohmann::json::parse(*request.inflatedEventBody, nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].contains("events")) continue;
    for (const auto& event : body["data"]["events"]) events.push_back(event);
  }
  return events;
}

}  // namespace demo
