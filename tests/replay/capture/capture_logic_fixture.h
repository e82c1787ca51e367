#pragma once

// A screen for the capture logics: the manual clock, an active application with a key window, a
// recording logger, and recording fakes of the engine (the picture-taking captures), the current
// session and the trigger gate. Stores without image go to the recording worker.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/main_queue.h"
#include "platform/time/clock.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/capture/event.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/core/Trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/storage/session.h"
#include "tests/replay/capture/capture_fakes.h"
#include "tests/replay/screenshots/logged_screen_fixture.h"

namespace qvx::replay::capture_logic_fixture {

// One capture the engine was asked to take.
struct EngineCall {
  bool fullscreen = false;
  std::shared_ptr<Event> event;
  std::shared_ptr<platform::UIView> view;
  std::optional<platform::CGRect> region;
  bool drawsViewHierarchy = false;
  double atUptime = 0;  // the manual clock's machine time when asked, in seconds
};

// An engine that records the picture-taking captures instead of rendering; a partial capture
// runs its completion as a stored one would.
class RecordingEventTracker : public EventTracker {
 public:
  explicit RecordingEventTracker(Fields fields) : EventTracker(std::move(fields)) {}
  void trackFullscreen(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>&,
                       Completion onCompletion, Completion) override {
    calls.push_back({true, event, nullptr, std::nullopt, false, uptime()});
    if (onCompletion) onCompletion();
  }
  void trackPartial(const std::shared_ptr<platform::UIWindow>&, const std::shared_ptr<Event>& event,
                    const std::shared_ptr<Session>&, const std::shared_ptr<platform::UIView>& view,
                    std::optional<platform::CGRect> region, bool drawsViewHierarchy,
                    Completion completion) override {
    calls.push_back({false, event, view, region, drawsViewHierarchy, uptime()});
    if (completion) completion();
  }
  static double uptime() {
    return platform::machTimeToSeconds(platform::machTimeNow());
  }
  std::vector<EngineCall> calls;
};

// Lets every view be captured.
class PassingValidator : public ValidationProtocol {
 public:
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<PassingValidator>();
  }
  void validate(const platform::Id&) const override {}
};

// Allows every trigger but the denied ones; records what it was asked.
class RecordingGate : public ReplayEventTriggerGating {
 public:
  bool evaluate(ReplayEventTrigger trigger) override {
    asked.push_back(trigger);
    return denied.count(trigger) == 0;
  }
  ReplayEventTriggerDecision decision(ReplayEventTrigger trigger) override {
    return denied.count(trigger) ? ReplayEventTriggerDecision::deny
                                 : ReplayEventTriggerDecision::allow;
  }
  void registerListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}
  void unregisterListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}
  std::set<ReplayEventTrigger> denied;
  std::vector<ReplayEventTrigger> asked;
};

class CaptureLogicTest : public screen_fixture::LoggedScreenTest {
 public:
  void SetUp() override {
    LoggedScreenTest::SetUp();
    window_->setFrame(platform::CGRectMake(0, 0, 390, 844));
    root_ = screen_fixture::controller("CaptureLogicRoot");
    screen_fixture::clearView(root_, platform::CGRectMake(0, 0, 390, 844));
    show(root_);
    platform::UIApplication::sharedApplication()->becomeActive();
    sessions_->setCurrentSession(session_);
    EventTracker::Fields fields;
    fields.screenshotableValidator = std::make_shared<PassingValidator>();
    fields.imageDataSource = images_;
    fields.workable = recorders_.workable;
    fields.trackEventOperationFactory = recorders_.factory;
    tracker_ = std::make_shared<RecordingEventTracker>(std::move(fields));
  }
  void TearDown() override {
    platform::drainMainQueue();
    LoggedScreenTest::TearDown();
  }

  // The events stored without image, oldest first.
  std::vector<std::shared_ptr<Event>> storedWithoutImage() const {
    std::vector<std::shared_ptr<Event>> events;
    for (const auto& request : recorders_.factory->requests) events.push_back(request.event);
    return events;
  }
  std::size_t logged(std::string_view text) const { return logger_->count(text); }

  platform::ScopedManualClock clock_;
  std::shared_ptr<platform::UIViewController> root_;
  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"visitor", 1, 1}, SessionState::recording, 390, 844);
  std::shared_ptr<CurrentSessionDataSourceImpl> sessions_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<RecordingGate> gate_ = std::make_shared<RecordingGate>();
  std::shared_ptr<ImageDataSource> images_ = std::make_shared<ImageDataSource>();
  capture_fakes::RecordingTracker recorders_;
  std::shared_ptr<RecordingEventTracker> tracker_;
};

}  // namespace qvx::replay::capture_logic_fixture
