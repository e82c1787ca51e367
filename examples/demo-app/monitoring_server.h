#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "examples/demo-app/demo_support.h"

namespace qvx::testing {
struct RecordedRequest;
struct ScriptedAnswer;
class TestPeer;
}  // namespace qvx::testing

namespace demo {

// What the server took in and answered with a configuration.
struct Acknowledged {
  std::size_t beacons = 0;
  std::vector<BeaconMeasurement> measurements;
  std::size_t eventRequests = 0;
  std::vector<nlohmann::json> events;
};

// The monitoring server, as the demo's peer plays it. Classic beacons and capture-state requests
// get a protocol-3 configuration for the application they name, event requests a protocol-4 one
// that carries the same protocol-3 parts, so both roads keep capturing, the event pipeline stays
// on and every replay session records in full (and is uploaded); replay beacons get an empty JSON
// object; every other request (the app's own) gets an empty 200. It keeps what it acknowledged.
class MonitoringServer {
 public:
  // Answers every request of `peer` from now on.
  void answerOn(qvx::testing::TestPeer& peer);
  // The answer to one request (called on the peer's threads).
  qvx::testing::ScriptedAnswer answer(const qvx::testing::RecordedRequest& request);
  // Later configurations carry this tracestate key prefix of the environment, as a new revision.
  void setTracestateKeyPrefix(std::string prefix);
  Acknowledged acknowledged() const;

 private:
  mutable std::mutex lock_;
  int revision_ = 1;
  std::string tracestateKeyPrefix_;
  Acknowledged acknowledged_;
};

}  // namespace demo
