#pragma once

// A stage for the capture logics: a key window on a scene (390 x 844) in an active application, a
// current session, a gate that allows or denies what the test says, a capture engine that records
// its full-window and partial captures instead of rendering (and runs their completions), and a
// store that keeps every track request. The agent logger records its lines; the clock is manual.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/dispatch/main_queue.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/core/Trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_validator_error.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/storage/session.h"
#include "tests/replay/capture/capture_fakes.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::screen_logic_fixture {

// One capture the engine was asked for.
struct Capture {
  enum class Kind { fullscreen, partial };
  Kind kind;
  std::shared_ptr<Event> event;
  std::shared_ptr<Session> session;
  std::shared_ptr<platform::UIView> view;  // partial only
  bool drawsViewHierarchy = false;
  double startTime = 0;  // the event's start time when the engine got it (seconds since 1970)
};

class RecordingEventTracker final : public EventTracker {
 public:
  explicit RecordingEventTracker(Fields fields) : EventTracker(std::move(fields)) {}

  void trackFullscreen(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>& session,
                       Completion onCompletion, Completion) override {
    captures.push_back({Capture::Kind::fullscreen, event, session, nullptr, false,
                        event->startTime().timeIntervalSince1970()});
    if (onCompletion) onCompletion();
  }
  void trackPartial(const std::shared_ptr<platform::UIWindow>&, const std::shared_ptr<Event>& event,
                    const std::shared_ptr<Session>& session,
                    const std::shared_ptr<platform::UIView>& view, std::optional<platform::CGRect>,
                    bool drawsViewHierarchy, Completion completion) override {
    captures.push_back({Capture::Kind::partial, event, session, view, drawsViewHierarchy,
                        event->startTime().timeIntervalSince1970()});
    if (completion) completion();
  }

  std::vector<Capture> captures;
};

// The window the test sets, or none.
class SettableImageDataSource final : public ImageDataSourceProtocol {
 public:
  std::shared_ptr<platform::UIWindow> keyWindow() const override { return window; }
  std::shared_ptr<platform::UIWindow> window;
};

// A rule that passes every view, or masks every view.
class FixedVerdictValidator final : public ValidationProtocol {
 public:
  explicit FixedVerdictValidator(bool masks) : masks_(masks) {}
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<FixedVerdictValidator>(masks_);
  }
  void validate(const platform::Id&) const override {
    if (masks_) throw MaskingValidatorError::error(MaskingValidatorError::maskedView);
  }

 private:
  bool masks_;
};

// Answers `allows` to every trigger and `policy` to every decision, and keeps what it was asked.
class RecordingGate final : public ReplayEventTriggerGating {
 public:
  bool evaluate(ReplayEventTrigger trigger) override {
    evaluated.push_back(trigger);
    return allows;
  }
  ReplayEventTriggerDecision decision(ReplayEventTrigger trigger) override {
    decided.push_back(trigger);
    return policy;
  }
  void registerListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}
  void unregisterListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}

  bool allows = true;
  ReplayEventTriggerDecision policy = ReplayEventTriggerDecision::allow;
  std::vector<ReplayEventTrigger> evaluated;
  std::vector<ReplayEventTrigger> decided;
};

class CaptureLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UIApplication::resetSharedApplicationForTesting();
    platform::UIApplication::sharedApplication()->becomeActive();
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    window_->setFrame(platform::CGRectMake(0, 0, 390, 844));
    window_->setAccessibilityIdentifier("main-window");
    images_->window = window_;
    sessions_->setCurrentSession(session_);
  }
  void TearDown() override {
    platform::drainMainQueue();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  std::shared_ptr<RecordingEventTracker> makeTracker() {
    EventTracker::Fields fields;
    fields.trackEventOperationFactory = store_.factory;
    fields.workable = store_.workable;
    fields.imageDataSource = images_;
    fields.screenshotableValidator = std::make_shared<FixedVerdictValidator>(false);
    return std::make_shared<RecordingEventTracker>(std::move(fields));
  }
  const std::vector<TrackEventOperationType::Track>& stored() const {
    return store_.factory->requests;
  }
  std::size_t logged(const std::string& text) const { return logger_->count(text); }
  double now() const { return platform::Date::now().timeIntervalSince1970(); }

  platform::ScopedManualClock clock_{1'000'000'000, 1000.0};
  std::shared_ptr<qvx::testing::RecordingLegacyLogger> logger_ =
      std::make_shared<qvx::testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  std::shared_ptr<platform::UIWindowScene> scene_ = platform::UIWindowScene::make();
  std::shared_ptr<platform::UIWindow> window_ = platform::UIWindow::makeWithWindowScene(scene_);
  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"visitor", 1, 1}, SessionState::recording, 390, 844);
  std::shared_ptr<CurrentSessionDataSourceImpl> sessions_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<SettableImageDataSource> images_ = std::make_shared<SettableImageDataSource>();
  std::shared_ptr<RecordingGate> gate_ = std::make_shared<RecordingGate>();
  capture_fakes::RecordingTracker store_;
  std::shared_ptr<RecordingEventTracker> tracker_ = makeTracker();
};

}  // namespace qvx::replay::screen_logic_fixture
