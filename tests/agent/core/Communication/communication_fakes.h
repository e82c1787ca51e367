#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "tests/agent/core/Events/fake_configuration.h"

namespace qvx {

class FixedTimeline final : public TimelineProtocol {
 public:
  explicit FixedTimeline(double seconds) : seconds(seconds) {}
  platform::Date agentTime() const override { return platform::Date(seconds); }
  double seconds;
};

class FakeUpdateDetector final : public AgentUpdateDetecting {
 public:
  bool needsFullConfigRequest() override { return needsFull; }
  // Counts the call but leaves needsFull as it is, so the detector keeps asking for a full request
  // until the test clears the flag.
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
    // Moving the vector out leaves the member empty, so the next take returns only intervals
    // reported since this one. The result is built before the guard releases the lock.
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
    // Answers false at once on the caller's thread, because the event is not kept.
    if (completion) completion(false);
  }
  std::vector<BeaconEvent> getAll() override { return {}; }
  std::vector<BeaconEvent> getAllSortedByPriority() override { return {}; }
  void remove(const BeaconEvent&) override {}
  bool remove(const std::vector<BeaconEvent>&) override { return true; }
  void removeAll() override {}
  void removeAllWhere(const std::optional<std::string>& beaconUrl) override {
    std::lock_guard guard(lock);
    // A call without a URL is recorded as "(none)", so it still shows up in the list.
    removed.push_back(beaconUrl.value_or("(none)"));
  }
  void removeAllWhereNot(const std::optional<std::string>&) override {}
  void removeAllWhereNotApplicationId(const std::optional<std::string>&) override {}

  std::mutex lock;
  std::vector<std::string> removed;
};

}  // namespace qvx
