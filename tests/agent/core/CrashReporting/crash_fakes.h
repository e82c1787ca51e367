/*
 * Gives the crash reporting tests doubles whose answers are public fields, set before or between
 * calls, and whose effects are counted or stored for reading afterwards. The scripted reporter
 * stands at the platform end: what the code under test writes stays in its fields, and what it
 * loads comes from them. The enricher double calls its completions before it returns, so a test
 * using it has no enrichment queue to wait for. The self-monitoring and communication recorders
 * take a lock around their lists, since events may arrive on other threads.
 */
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Events/event_validator.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/crash/crash_reporter.h"
#include "tests/agent/core/Communication/routing_manager_double.h"

namespace qvx::crashtesting {

// The time stands still until a test assigns seconds, which is read afresh at each call.
class FixedClock final : public TimelineProtocol {
 public:
  explicit FixedClock(double seconds) : seconds(seconds) {}
  platform::Date agentTime() const override { return platform::Date::withTimeIntervalSince1970(seconds); }
  double seconds;
};

// A debugger detector whose answer the test sets (no debugger unless told).
class ScriptedDebugger final : public DebuggerDetectorProtocol {
 public:
  // Read at each call, so a test can attach and detach the debugger between two starts of the same
  // bridge.
  bool isDebuggerAttached() override { return attached; }
  bool attached = false;
};

// A line-number mapping store holding a fixed text (or none).
class FixedMapping final : public LineNumberMappingCache {
 public:
  // Caching is ignored: lineMapping() changes only when a test assigns mapping.
  void cacheLineMapping(const std::string&) override {}
  void cacheLineMappingObjc(const std::optional<std::string>&) override {}
  std::optional<std::string> lineMapping() override { return mapping; }
  // The report comes back as it was, even when a mapping is set.
  std::string attachingLineMappingIfAvailable(const std::string& report) override { return report; }
  std::string attachingLineMappingIfAvailableObjc(const std::optional<std::string>& report) override {
    return report.value_or("");
  }
  std::optional<std::string> mapping;
};

// A crash reporter whose answers the test sets.
class ScriptedReporter final : public platform::CrashReporter {
 public:
  // An empty result means success. The count goes up for failed attempts too, so tests can tell a
  // retry from a single try.
  std::optional<std::string> enable() override {
    ++enableCalls;
    return enableError;
  }
  // Keeps only the latest bytes. A test that resets customData first can thus tell whether a later
  // write took place.
  void setCustomData(const std::vector<std::uint8_t>& bytes) override { customData = bytes; }
  void alignTimeLine(double now) override { alignedTo = now; }
  bool hasPendingReport() override { return pending.has_value(); }
  LoadResult loadPendingReport() override {
    // The error is looked at first, so a load can fail while pending still holds a report and
    // hasPendingReport() says true.
    if (loadError) return {std::nullopt, *loadError};
    return {pending, {}};
  }
  std::optional<platform::FileError> purgePendingReport() override {
    ++purgeCalls;
    // A failed purge leaves the report pending, and the error stays set until the test clears it.
    // The same report can so be purged again, first with one error, then with another, then with
    // success.
    if (purgeError) return purgeError;
    pending.reset();
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> liveReport() override { return live; }

  int enableCalls = 0;
  int purgeCalls = 0;
  std::optional<std::string> enableError;
  std::optional<std::vector<std::uint8_t>> pending;
  std::optional<platform::FileError> loadError;
  std::optional<platform::FileError> purgeError;
  std::optional<std::vector<std::uint8_t>> live;
  std::optional<std::vector<std::uint8_t>> customData;
  std::optional<double> alignedTo;  // the caller's time given to alignTimeLine
};

class RecordingSelfMonitoring final : public SelfMonitoring {
 public:
  void setLegacySelfMonitoringProvider(Provider) override {}
  void setLegacySelfMonitoringProviderObjc(Provider) override {}
  // The message is copied into a string because a string_view doesn't keep its text alive after
  // the call.
  bool log(SelfMonitoringEventName name, std::string_view message) override {
    std::lock_guard<std::mutex> guard(lock);
    events.emplace_back(name, std::string(message));
    return true;
  }
  // Returns a copy made under the lock, so the caller can go through it while other threads are
  // still logging.
  std::vector<std::pair<SelfMonitoringEventName, std::string>> all() {
    std::lock_guard<std::mutex> guard(lock);
    return events;
  }
  std::mutex lock;
  std::vector<std::pair<SelfMonitoringEventName, std::string>> events;
};

// Enriches by adding fixed attributes; the customer step keeps or drops the event.
class FakeEnricher final : public EventEnricherProtocol {
 public:
  // Attributes of the event win over context, because emplace leaves an existing key alone: an
  // event with a=1 and a context with a=2 gives a=1. A dropped event still counts in enrichCalls.
  void enrich(std::shared_ptr<const BeaconEventBuildable> event, Completion completion) override {
    ++enrichCalls;
    if (dropEverything) {
      completion(std::nullopt);
      return;
    }
    platform::ValueDict attributes = event->attributes();
    for (const auto& [key, value] : context) attributes.emplace(key, value);
    completion(BeaconEvent(std::nullopt, std::nullopt, "https://beacon", "app", event->dispatchType(),
                           std::move(attributes)));
  }
  void enrich(std::shared_ptr<const BeaconEventBuildable> event, std::shared_ptr<WebRequestEventContext>,
              Completion completion) override {
    // The web request context is ignored. Going through the overload above means that the count
    // and dropEverything apply here as well.
    enrich(std::move(event), std::move(completion));
  }
  // Here context wins, because the assignment overwrites: a=1 in the event and a=2 in context
  // gives a=2. dropEverything isn't consulted and the call isn't counted; a drop shows up only in
  // handleCustomerModification.
  void autoEnrich(std::shared_ptr<const BeaconEventBuildable> event, AutoCompletion completion) override {
    platform::ValueDict attributes = event->attributes();
    for (const auto& [key, value] : context) attributes[key] = value;
    completion(std::move(attributes), ValidatedEvent{});
  }
  void handleCustomerModification(platform::ValueDict enrichedAttributes, DispatchType dispatchType,
                                  ValidatedEvent, Completion completion) override {
    if (dropEverything) {
      completion(std::nullopt);
      return;
    }
    completion(BeaconEvent(std::nullopt, std::nullopt, "https://beacon", "app", dispatchType,
                           std::move(enrichedAttributes)));
  }
  platform::ValueDict context;
  bool dropEverything = false;
  int enrichCalls = 0;
};

// Records what reaches the event pipeline.
class RecordingCommunicationManager final : public RoutingManagerDouble<> {
 public:
  CommunicationManagerState state() const override { return CommunicationManagerState::running; }
  // Deferred events are ignored, so they appear in neither list.
  void onDeferred(std::shared_ptr<BeaconEventBuildable>) override {}
  void onEnriched(std::shared_ptr<BeaconEventBuildable> event) override {
    std::lock_guard<std::mutex> guard(lock);
    // Stores a copy of the attributes, so later changes to the event don't alter the record.
    enrichedLater.push_back(event->attributes());
  }
  void scheduleEnriched(const BeaconEvent& event) override {
    std::lock_guard<std::mutex> guard(lock);
    scheduled.push_back(event);
  }
  // Guards both lists while events come in. They are public and read without it, so a test should
  // read them when no more events can arrive, or take the lock itself.
  std::mutex lock;
  std::vector<BeaconEvent> scheduled;
  std::vector<platform::ValueDict> enrichedLater;
};

}  // namespace qvx::crashtesting
