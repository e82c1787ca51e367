#pragma once

// The recording collaborators of the capture-logic tests: an engine that keeps every capture it
// is asked for instead of rendering (running its completion at once), a trigger gate whose answers
// the test sets and that keeps what it was asked, a validator with a fixed verdict, and windows
// handed out per lookup. `RecordingCaptureStage` holds them beside the current session and the
// recording store of capture_fakes.h; `RecordingScreenTest` puts the stage over a logged screen.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/time/clock.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_validator_error.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/capture/capture_fakes.h"
#include "tests/replay/screenshots/logged_screen_fixture.h"

namespace qvx::replay::capture_recording_fakes {

// One capture the engine was asked to take.
struct EngineCall {
  bool fullscreen = false;
  std::shared_ptr<Event> event;
  std::shared_ptr<Session> session;
  std::shared_ptr<platform::UIView> view;  // partial only
  std::optional<platform::CGRect> region;  // partial only
  bool drawsViewHierarchy = false;
  double atUptime = 0;   // the clock's machine time when asked, in seconds
  double startTime = 0;  // the event's start time when asked (seconds since 1970)
};

// Records the picture-taking captures instead of rendering; a capture runs its completion as a
// stored one would. Stores without image go to the store the fields name.
class RecordingEngine final : public EventTracker {
 public:
  using EventTracker::EventTracker;

  void trackFullscreen(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
                       Completion onCompletion, Completion) override {
    record({true, event, session, nullptr, std::nullopt, false});
    if (onCompletion) onCompletion();
  }
  void trackPartial(const std::shared_ptr<platform::UIWindow>&, const std::shared_ptr<Event>& event,
                    const std::shared_ptr<Session>& session,
                    const std::shared_ptr<platform::UIView>& view,
                    std::optional<platform::CGRect> region, bool drawsViewHierarchy,
                    Completion completion) override {
    record({false, event, session, view, region, drawsViewHierarchy});
    if (completion) completion();
  }

  std::vector<EngineCall> captures;

 private:
  void record(EngineCall call) {
    call.atUptime = platform::machTimeToSeconds(platform::machTimeNow());
    call.startTime = call.event->startTime().timeIntervalSince1970();
    captures.push_back(std::move(call));
  }
};

// Allows a trigger while `allows` holds and the trigger is not `denied`; a decision follows the
// same answer unless `policy` is set. Keeps the triggers it evaluated.
class RecordingGate final : public ReplayEventTriggerGating {
 public:
  bool evaluate(ReplayEventTrigger trigger) override {
    evaluated.push_back(trigger);
    return admits(trigger);
  }
  ReplayEventTriggerDecision decision(ReplayEventTrigger trigger) override {
    if (policy) return *policy;
    return admits(trigger) ? ReplayEventTriggerDecision::allow : ReplayEventTriggerDecision::deny;
  }
  void registerListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}
  void unregisterListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}

  bool allows = true;
  std::set<ReplayEventTrigger> denied;
  std::optional<ReplayEventTriggerDecision> policy;
  std::vector<ReplayEventTrigger> evaluated;

 private:
  bool admits(ReplayEventTrigger trigger) const { return allows && denied.count(trigger) == 0; }
};

// A rule that passes every view, or masks every view.
class FixedVerdictValidator final : public ValidationProtocol {
 public:
  explicit FixedVerdictValidator(bool masks = false) : masks_(masks) {}
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<FixedVerdictValidator>(masks_);
  }
  void validate(const platform::Id&) const override {
    if (masks_) throw MaskingValidatorError::error(MaskingValidatorError::maskedView);
  }

 private:
  bool masks_;
};

// The window the test sets, or for the next lookups the scripted answers first (none: no window).
class ScriptedWindows final : public ImageDataSourceProtocol {
 public:
  std::shared_ptr<platform::UIWindow> keyWindow() const override {
    if (!script.empty()) {
      auto next = script.front();
      script.pop_front();
      return next;
    }
    return window;
  }
  std::shared_ptr<platform::UIWindow> window;
  mutable std::deque<std::shared_ptr<platform::UIWindow>> script;
};

// What a capture logic is made with, recording: a current session, the gate, the store and the
// engine over it. The engine finds its window through `images`, else through `windows_`, and
// lets every view be captured.
class RecordingCaptureStage {
 public:
  explicit RecordingCaptureStage(std::shared_ptr<ImageDataSourceProtocol> images = nullptr)
      : tracker_([&] {
          EventTracker::Fields fields;
          fields.screenshotableValidator = std::make_shared<FixedVerdictValidator>();
          fields.imageDataSource = images ? std::move(images) : windows_;
          fields.workable = store_.workable;
          fields.trackEventOperationFactory = store_.factory;
          return std::make_shared<RecordingEngine>(std::move(fields));
        }()) {}

  // The track requests handed to the store, in order.
  const std::vector<TrackEventOperationType::Track>& stored() const {
    return store_.factory->requests;
  }
  // The events handed to the store (without picture), in order.
  std::vector<std::shared_ptr<Event>> storedEvents() const {
    std::vector<std::shared_ptr<Event>> events;
    for (const auto& request : store_.factory->requests) events.push_back(request.event);
    return events;
  }

  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"visitor", 1, 1}, SessionState::recording, 390, 844);
  std::shared_ptr<CurrentSessionDataSourceImpl> sessions_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<RecordingGate> gate_ = std::make_shared<RecordingGate>();
  capture_fakes::RecordingTracker store_;
  std::shared_ptr<ScriptedWindows> windows_ = std::make_shared<ScriptedWindows>();
  std::shared_ptr<RecordingEngine> tracker_;
};

// A 390 x 844 key window showing a plain controller in an active application, with the manual
// clock, the recording logger and the stage; `windows_` answers the key window.
class RecordingScreenTest : public screen_fixture::LoggedScreenTest, public RecordingCaptureStage {
 public:
  explicit RecordingScreenTest(std::shared_ptr<ImageDataSourceProtocol> images = nullptr)
      : RecordingCaptureStage(std::move(images)) {}

  void SetUp() override {
    LoggedScreenTest::SetUp();
    window_->setFrame(platform::CGRectMake(0, 0, 390, 844));
    root_ = screen_fixture::controller("CaptureLogicRoot");
    screen_fixture::clearView(root_, platform::CGRectMake(0, 0, 390, 844));
    show(root_);
    platform::UIApplication::sharedApplication()->becomeActive();
    windows_->window = window_;
    sessions_->setCurrentSession(session_);
  }

  std::size_t logged(std::string_view text) const { return logger_->count(text); }

  platform::ScopedManualClock clock_;
  std::shared_ptr<platform::UIViewController> root_;
};

}  // namespace qvx::replay::capture_recording_fakes
