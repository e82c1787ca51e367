#include "examples/demo-app/monitoring_server.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "tests/support/test_peer.h"

namespace demo {
namespace {

// The protocol-3 parts of the configuration for one application: capture on in every session, the
// event pipeline on, screen recording of whole sessions for every session (the replay session is
// then uploaded while it records), the usual limits of a session and of a beacon.
nlohmann::json classicParts(const std::string& applicationId) {
  return {
      {"appConfig",
       {{"capture", 1},
        {"trafficControlPercentage", 100},
        {"applicationId", applicationId},
        {"gen3Enabled", 1},
        {"replayConfig",
         {{"capture", 1}, {"isFMSRConfig", true}, {"trafficControlPercentage", 100}, {"crashesEnabled", 1}}}}},
      {"dynamicConfig", {{"multiplicity", 1}, {"serverId", 1}, {"status", "OK"}, {"switchServer", false}}},
      {"zazozaVozivConfig",
       {{"selfmonitoring", 1},
        {"maxEventsPerSession", 200},
        {"maxSessionDurationMins", 360},
        {"sendIntervalSec", 120},
        {"sessionTimeoutSec", 600},
        {"maxBeaconSizeKb", 150},
        {"visitStoreVersion", 2}}},
  };
}

qvx::testing::ScriptedAnswer jsonAnswer(const nlohmann::json& document) {
  qvx::testing::ScriptedAnswer answer;
  answer.body = document.dump();
  answer.contentType = "application/json";
  return answer;
}

}  // namespace

void MonitoringServer::answerOn(qvx::testing::TestPeer& peer) {
  peer.setResponder([this](const qvx::testing::RecordedRequest& request) { return answer(request); });
}

void MonitoringServer::setTracestateKeyPrefix(std::string prefix) {
  std::lock_guard guard(lock_);
  tracestateKeyPrefix_ = std::move(prefix);
  ++revision_;
}

Acknowledged MonitoringServer::acknowledged() const {
  std::lock_guard guard(lock_);
  return acknowledged_;
}

qvx::testing::ScriptedAnswer MonitoringServer::answer(const qvx::testing::RecordedRequest& request) {
  std::lock_guard guard(lock_);
  if (request.isReplayBeacon) {
    // A replay beacon the peer could read (it answers an unreadable one 400 itself): taken, with an
    // empty JSON object.
    return jsonAnswer(nlohmann::json::object());
  }
  if (request.query("type") == "m") {
    // A classic beacon or capture-state request: the configuration, as protocol 3.
    nlohmann::json document = classicParts(request.query("app").value_or(""));
    document["timestamp"] = revision_;
    if (isClassicBeacon(request)) {
      ++acknowledged_.beacons;
      for (auto& measurement : measurementsOfBeacon(*request.inflatedBody)) {
        acknowledged_.measurements.push_back(std::move(measurement));
      }
    }
    return jsonAnswer(document);
  }
  if (request.isEventRequest) {
    // A whole protocol-4 document (application and environment parts), so that it replaces the
    // stored one, with the protocol-3 parts the classic core takes from it.
    const std::string applicationId = request.query("ai").value_or("");
    nlohmann::json classic = classicParts(applicationId);
    nlohmann::json environment = {{"maxBeaconSizeKib", 1024},
                                  {"maxEventSizeKib", 256},
                                  {"bp3Config", classic["zazozaVozivConfig"]}};
    if (!tracestateKeyPrefix_.empty()) environment["tracestateKeyPrefix"] = tracestateKeyPrefix_;
    const nlohmann::json document = {
        {"appConfig",
         {{"applicationId", applicationId},
          {"capture", true},
          {"userInteractionCapture", {"all"}},
          {"bp3Config", classic["appConfig"]}}},
        {"environmentConfig", environment},
        {"dynamicConfig", {{"state", "enabled"}, {"bp3Config", classic["dynamicConfig"]}}},
        {"revision", revision_},
    };
    if (request.method == "POST" && request.inflatedEventBody) {
      ++acknowledged_.eventRequests;
      for (auto& event : eventsOfRequest(*request.inflatedEventBody)) {
        acknowledged_.events.push_back(std::move(event));
      }
    }
    return jsonAnswer(document);
  }
  return {};  // the app's own request: an empty 200
}

}  // namespace demo
