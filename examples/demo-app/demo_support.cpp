/*
 * Helpers the demo steps share: they take beacon texts and event envelopes apart, print them, and
 * wait for the agent. A beacon text is read as "&"-separated pairs, with a head of session values
 * followed by sections that each begin at "&et=". Event bodies are parsed as JSON without
 * exceptions, so a malformed body yields no events instead of ending the run. Waiting is done by
 * turning the main run loop, so flushEventsUntil belongs on the main thread.
 */
#include "examples/demo-app/demo_support.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// The value of `key` among the "&"-separated pairs of a beacon text (or of one of its sections).
std::optional<std::string> valueOf(const std::string& text, const std::string& key) {
  // Walks pair by pair and returns the first match, as raw text without any decoding. For
  // "vi=1&sn=2" and key "sn", the pair at 0 is "vi=1", the next starts at 5 and gives "2".
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('&', at);
    const std::string pair = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Matching only at the start of the pair, with the "=" included, keeps key "s" from matching
    // "sn=2".
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

// The "et=" sections of a beacon text, each without its leading "&".
std::vector<std::string> sectionsOf(const std::string& text) {
  std::vector<std::string> sections;
  std::size_t at = text.find("&et=");
  while (at != std::string::npos) {
    const std::size_t next = text.find("&et=", at + 1);
    // The +1 skips the leading "&" and the -1 makes up for it in the length. In
    // "vi=1&et=4&s0=7&et=5" the first section is found at 4 and the next at 14, so 9 characters
    // from 5 give "et=4&s0=7".
    sections.push_back(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return sections;
}

}  // namespace

std::string demoHome() {
  const char* given = std::getenv("QVX_DEMO_HOME");
  // A variable set to nothing is treated like one that is not set.
  if (given == nullptr || *given == '\0') return QVX_DEMO_HOME_DIR;
  std::error_code error;
  const auto home = std::filesystem::absolute(given, error);
  // When no absolute path can be formed, the value is used as given. Normalizing works on the text
  // alone, so symbolic links are not resolved.
  return error ? std::string(given) : home.lexically_normal().string();
}

void flushLog() {
  // Only a qvx::Logger can be waited for; with another logger, or none, the cast gives null and
  // nothing happens.
  if (auto logger = std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLogger())) {
    logger->waitUntilWritten();
  }
}

bool isClassicBeacon(const qvx::testing::RecordedRequest& request) {
  return request.method == "POST" && request.query("type") == "m" && request.inflatedBody.has_value();
}

std::vector<BeaconMeasurement> measurementsOfBeacon(const std::string& text) {
  // Visitor and session stand once in the head, so they are read once and copied into each
  // measurement.
  const std::string visitor = valueOf(text, "vi").value_or("?");
  const std::string session = valueOf(text, "sn").value_or("?");
  std::vector<BeaconMeasurement> measurements;
  for (const std::string& section : sectionsOf(text)) {
    // A missing type becomes "?", but a missing sequence stays empty, because comparing with
    // stored rows treats "no sequence" as a case of its own.
    measurements.push_back({visitor, session, valueOf(section, "et").value_or("?"), valueOf(section, "s0")});
  }
  return measurements;
}

std::vector<nlohmann::json> eventsOfRequest(const std::string& inflatedBody) {
  const auto body = nlohmann::json::parse(inflatedBody, nullptr, false);
  // The checks go from the outside in, because looking up an absent key in a const JSON object is
  // not allowed. A failed parse gives a value that is no object and ends here too.
  if (!body.is_object() || !body.contains("data") || !body["data"].is_object() ||
      !body["data"].contains("events") || !body["data"]["events"].is_array()) {
    return {};
  }
  return body["data"]["events"].get<std::vector<nlohmann::json>>();
}

std::optional<std::string> replayStateOfBeacon(const std::string& text) {
  // Cuts the text before the first section, so an "sr" inside a section is not taken for the
  // session's. Without sections the whole text is searched.
  return valueOf(text.substr(0, text.find("&et=")), "sr");
}

bool printBeacon(const qvx::testing::RecordedRequest& request) {
  if (request.replayBeacon) {
    // A replay beacon, as the peer read it; it is no beacon of the agent.
    const auto& beacon = *request.replayBeacon;
    platform::printLine("replay beacon: type " + std::to_string(beacon.type.value_or(0)) +
                        ", visit " + beacon.visitId.value_or("?") + ", part " +
                        std::to_string(beacon.part()) + "/" + std::to_string(beacon.parts()) + ", " +
                        std::to_string(beacon.payload.size()) + " payload bytes");
    return false;
  }
  if (!request.inflatedBody) {
    platform::printLine("request: " + request.requestLine + " (no beacon body)");
    return false;
  }
  const std::string& text = *request.inflatedBody;
  platform::printLine("beacon: " + request.requestLine);
  const auto replayState = replayStateOfBeacon(text);
  // The first size is the body as it was sent, the second the text after inflating.
  platform::printLine("  visitor " + valueOf(text, "vi").value_or("?") + ", session " +
                      valueOf(text, "sn").value_or("?") + ", sequence " +
                      valueOf(text, "ss").value_or("?") + ", " + std::to_string(request.body.size()) +
                      " bytes sent, " + std::to_string(text.size()) + " bytes of text" +
                      (replayState ? ", replay state sr=" + *replayState : std::string()));
  for (const std::string& section : sectionsOf(text)) platform::printLine("  " + section);
  return true;
}

bool flushEventsUntil(const std::function<bool()>& arrived) {
  const auto manager = qvx::Assembly::shared().getCommunicationManager();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
  // The body runs before the time is checked, so at least one flush is sent. One flush may come
  // before an event is ready, hence the repeats.
  do {
    platform::msgSend(manager, QVX_SEL("flush"));
    if (platform::RunLoop::main().runUntil(arrived, 0.2)) return true;
  } while (std::chrono::steady_clock::now() < giveUp);
  return false;
}

std::vector<nlohmann::json> receivedEvents(const qvx::testing::TestPeer& peer) {
  std::vector<nlohmann::json> events;
  for (const auto& request : peer.requests()) {
    if (!request.isEventRequest || request.method != "POST" || !request.inflatedEventBody) continue;
    for (auto& event : eventsOfRequest(*request.inflatedEventBody)) events.push_back(std::move(event));
  }
  return events;
}

std::string fieldText(const nlohmann::json& event, const char* key, const char* missing) {
  // Only an absent key gives `missing`; a field holding JSON null is printed as "null".
  if (!event.contains(key)) return missing;
  return event[key].is_string() ? event[key].get<std::string>() : event[key].dump();
}

std::string fieldJson(const nlohmann::json& event, const char* key) {
  // Unlike fieldText this keeps the quotes of a string, so the text "1" and the number 1 look
  // different.
  return event.contains(key) ? event[key].dump() : std::string("(none)");
}

}  // namespace demo
