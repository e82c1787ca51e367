#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace qvx::testing {
struct RecordedRequest;
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// Waits until the agent's log lines so far have been written.
void flushLog();

// Prints a beacon the peer received: its ids, its size and one line per "et=" section. Answers
// whether the request was a beacon (a gzip body that inflated).
bool printBeacon(const qvx::testing::RecordedRequest& request);

// Flushes the event pipeline every 0.2 s until `arrived` holds, at most 10 s; whether it did.
bool flushEventsUntil(const std::function<bool()>& arrived);

// The events of every event request the peer received, in order of arrival.
std::vector<nlohmann::json> receivedEvents(const qvx::testing::TestPeer& peer);

// The first of them for which `match` holds.
template <class Match>
std::optional<nlohmann::json> findEvent(const qvx::testing::TestPeer& peer, Match match) {
  for (auto& event : receivedEvents(peer)) {
    if (match(event)) return std::move(event);
  }
  return std::nullopt;
}

}  // namespace demo
