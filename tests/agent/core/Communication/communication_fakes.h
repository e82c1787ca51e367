#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Configuration/beacon_response_v3.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Events/listener_proxies.h"
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

// Stored configurations as the request factory reads them.
class StoredConfigurations final : public ConfigurationManageable {
 public:
  std::unique_ptr<BeaconResponse> process(const BeaconResponse& config) override {
    ++processed;
    return config.clone();
  }
  void persist(const BeaconResponse&) override {}
  void removeConfigV3() override {}
  void removeConfigV4() override {}
  void resetConfigToDefault() override {}
  std::optional<BeaconResponseV3> readConfigV3() const override { return v3; }
  std::optional<BeaconResponseV4> readConfigV4() const override { return v4; }
  bool didChangeEnvironment() const override { return false; }
  bool captureOn() const override { return true; }

  std::optional<BeaconResponseV3> v3;
  std::optional<BeaconResponseV4> v4;
  int processed = 0;
};

class FixedTimeline final : public TimelineProtocol {
 public:
  explicit FixedTimeline(double seconds) : seconds(seconds) {}
  platform::Date agentTime() const override { return platform::Date(seconds); }
  double seconds;
};

class FakeUpdateDetector final : public AgentUpdateDetecting {
 public:
  bool needsFullConfigRequest() override { return needsFull; }
  void markUpdateHandled() override { ++marks; }
  bool needsFull = false;
  std::atomic<int> marks{0};
};

// Records each interval it is told, in order.
class RecordedIntervals final : public TimeIntervalUpdatedListener {
 public:
  void timeIntervalUpdated(double seconds) override {
    std::lock_guard guard(lock);
    intervals.push_back(seconds);
  }
  std::vector<double> take() {
    std::lock_guard guard(lock);
    return std::move(intervals);
  }
  std::mutex lock;
  std::vector<double> intervals;
};

// An event store that only records which beacon URLs were emptied.
class RemovalRecorder final : public EventsDataSourceProtocol {
 public:
  void start() override {}
  void stop() override {}
  void add(BeaconEvent&) override {}
  void add(std::shared_ptr<BeaconEvent>, std::function<void(bool)> completion) override {
    if (completion) completion(false);
  }
  std::vector<BeaconEvent> getAll() override { return {}; }
  std::vector<BeaconEvent> getAllSortedByPriority() override { return {}; }
  void remove(const BeaconEvent&) override {}
  bool remove(const std::vector<BeaconEvent>&) override { return true; }
  void removeAll() override {}
  void removeAllWhere(const std::optional<std::string>& beaconUrl) override {
    std::lock_guard guard(lock);
    removed.push_back(beaconUrl.value_or("(none)"));
  }
  void removeAllWhereNot(const std::optional<std::string>&) override {}
  void removeAllWhereNotApplicationId(const std::optional<std::string>&) override {}

  std::mutex lock;
  std::vector<std::string> removed;
};

}  // namespace qvx
