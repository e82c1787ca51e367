/*
 * Supplies the fakes around a real view context service: a hand-moved clock, recorders for
 * scheduled events, significant events and view changes, and a session manager that counts.
 * ViewContextFixture owns them through shared pointers, and make() passes the same objects to the
 * service, so a test acts on the service and reads the outcome from the fixture. Services made
 * from one fixture share its fakes and their records.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Context/view_context_service.h"
#include "agent/ios-core/Context/view_events.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {

// The agent clock, moved by hand (seconds since 1970).
class SteppedTimeline final : public TimelineProtocol {
 public:
  explicit SteppedTimeline(double seconds) : seconds_(seconds) {}
  platform::Date agentTime() const override {
    return platform::Date::withTimeIntervalSince1970(seconds_.load());
  }
  // The load and the store are separate steps, so only one thread may move the clock, while others
  // may read it.
  void advance(double seconds) { seconds_ = seconds_.load() + seconds; }
  void set(double seconds) { seconds_ = seconds; }
  double now() const { return seconds_.load(); }

 private:
  std::atomic<double> seconds_;
};

// Keeps the events the view context schedules.
class RecordingViewEventScheduler final : public ViewContextEventScheduler {
 public:
  void scheduleEvent(std::shared_ptr<BeaconEventBuildable> event) override {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
  }
  // Not recorded, so events sent this way do not show up in attributes() or kinds().
  void scheduleEnrichedEvent(const BeaconEvent&) override {}
  // Asks the stored events for their attributes on each call and returns a list of its own, which
  // later events do not change.
  std::vector<platform::ValueDict> attributes() {
    std::lock_guard guard(lock_);
    std::vector<platform::ValueDict> all;
    for (const auto& e : events_) all.push_back(e->attributes());
    return all;
  }
  // "navigation", "summary", "visibility" per event, in order.
  std::vector<std::string> kinds() {
    // Takes no lock itself: attributes() does, and a std::mutex must not be locked twice by the
    // same thread.
    std::vector<std::string> kinds;
    for (const auto& a : attributes()) {
      // The order of the checks matters. A visibility event can also carry
      // characteristics.has_navigation, so testing for navigation first would report it under the
      // wrong kind.
      if (a.contains("characteristics.has_visibility_change")) {
        kinds.push_back("visibility");
      } else if (a.contains("characteristics.has_view_summary")) {
        kinds.push_back("summary");
      } else if (a.contains("characteristics.has_navigation")) {
        kinds.push_back("navigation");
      } else {
        kinds.push_back("other");
      }
    }
    return kinds;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<BeaconEventBuildable>> events_;
};

// Stands in for the user-action controller: counts the significant events.
class RecordingSignificantEvents final : public SignificantEventListener {
 public:
  void didTrigger(SignificantEvent event) override {
    // Other kinds of significant event are ignored.
    if (event == SignificantEvent::navigation) ++navigations;
  }
  std::atomic<int> navigations{0};
};

class SilentUserSessions final : public UserSessionManaging {
 public:
  std::optional<UserSession> sessionForReporting() override { return std::nullopt; }
  void startInitialSession() override {}
  void handleSessionDefiningEvent(std::int64_t) override { ++sessionDefiningEvents; }
  void endSessionExplicitly() override {}
  std::atomic<int> sessionDefiningEvents{0};
};

class RecordingViewChanges final : public ViewContextChangeListener {
 public:
  void viewContextChanged(const std::shared_ptr<const ViewContext::Context>& context) override {
    std::lock_guard guard(lock_);
    // A null context adds nothing. The name wins over the detected name, so a view started with
    // only the detected name "B" is listed as "B", and one with neither as an empty string.
    if (context) names.push_back(context->viewName().value_or(context->detectedViewName().value_or("")));
  }
  std::mutex lock_;
  // Tests read this without taking lock_, so read it only while no other thread changes views.
  std::vector<std::string> names;
};

// A view context over fakes; the clock starts at 1,000,000 s.
struct ViewContextFixture {
  std::shared_ptr<SteppedTimeline> timeline = std::make_shared<SteppedTimeline>(1000000.0);
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingViewEventScheduler> scheduler =
      std::make_shared<RecordingViewEventScheduler>();
  std::shared_ptr<FakePrivacy> privacy = std::make_shared<FakePrivacy>();
  std::shared_ptr<RecordingSignificantEvents> significant =
      std::make_shared<RecordingSignificantEvents>();
  std::shared_ptr<SilentUserSessions> userSessions = std::make_shared<SilentUserSessions>();
  std::shared_ptr<RecordingViewChanges> changes = std::make_shared<RecordingViewChanges>();

  // The service gets copies of the pointers, not of the fakes. Moving the clock or setting
  // privacy->level after this call therefore reaches the running service.
  std::shared_ptr<ViewContextService> make(std::int64_t minimumMs = 100,
                                           bool autoInstrument = true) {
    ViewContextService::Collaborators c;
    c.viewContextChangeListener = changes;
    c.logger = logger;
    c.viewContextMinDurationMilliseconds = minimumMs;
    c.timeline = timeline;
    c.eventScheduler = scheduler;
    c.privacyManager = privacy;
    c.proxySignificantEvent = significant;
    c.shouldAutoInstrumentViewContext = autoInstrument;
    c.userSessionManager = userSessions;
    return ViewContextService::make(std::move(c));
  }
};

}  // namespace qvx
