#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvx::testing {
struct RecordedRequest;
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// How long a step waits at most for what it checks (a stored record, a request at the peer). A
// step goes on as soon as that happens; the bound only ends a run that would otherwise hang, so
// it is generous enough for a heavily loaded machine.
inline constexpr double kPatienceSeconds = 60.0;

// The event field that names the user action an event belongs to.
inline constexpr const char* kInstanceIdKey = "user_action.instance_id";

// One measurement of a classic beacon: the beacon's visitor and session, the section's event type
// and its first sequence number ("s0"; the types that carry none have none).
struct BeaconMeasurement {
  std::string visitor;
  std::string session;
  std::string type;
  std::optional<std::string> sequence;
};

// Whether the request is a classic beacon (a POST of measurements whose body inflated).
bool isClassicBeacon(const qvx::testing::RecordedRequest& request);

// The measurements of a classic beacon's text.
std::vector<BeaconMeasurement> measurementsOfBeacon(const std::string& text);

// The events of an event request's inflated body; none when it is no event envelope.
std::vector<nlohmann::json> eventsOfRequest(const std::string& inflatedBody);

// The app's home folder: QVX_DEMO_HOME when set (made absolute), else the build's demo home.
std::string demoHome();

// Waits until the agent's log lines so far have been written.
void flushLog();

// The replay state ("sr") among the beacon's session values; none when the beacon has none.
std::optional<std::string> replayStateOfBeacon(const std::string& text);

// Prints a beacon the peer received: its ids, its size and one line per "et=" section. Answers
// whether the request was a beacon (a gzip body that inflated).
bool printBeacon(const qvx::testing::RecordedRequest& request);

// Flushes the event pipeline every 0.2 s until `arrived` holds, at most kPatienceSeconds; whether
// it did.
bool flushEventsUntil(const std::function<bool()>& arrived);

// The events of every event request the peer received, in order of arrival.
std::vector<nlohmann::json> receivedEvents(const qvx::testing::TestPeer& peer);

// The value of `key` in an event as the report prints it: a string as it is, anything else as
// JSON; `missing` when the event has no such field.
std::string fieldText(const nlohmann::json& event, const char* key, const char* missing);

// The value of `key` in an event as JSON, or "(none)" when the event has no such field.
std::string fieldJson(const nlohmann::json& event, const char* key);

// The first of them for which `match` holds.
template <class Match>
std::optional<nlohmann::json> findEvent(const qvx::testing::TestPeer& peer, Match match) {
  for (auto& event : receivedEvents(peer)) {
    if (match(event)) return std::move(event);
  }
  return std::nullopt;
}

}  // namespace demo
