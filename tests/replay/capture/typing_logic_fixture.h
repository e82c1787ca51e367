#pragma once

// The screen, the recording capture engine and the scripted collaborators of the capture-logic
// tests: a 390×844 key window with a controller, the manual clock, a session, a gate whose answer
// a test sets, windows handed out per lookup, and an engine that keeps every capture it is asked
// for (running its completion at once) beside the recording store of capture_fakes.h.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/time/manual_clock.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/capture/event.h"
#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/core/Trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/storage/session.h"
#include "tests/replay/capture/capture_fakes.h"
#include "tests/replay/screenshots/logged_screen_fixture.h"

namespace qvx::replay::typing_logic_fixture {

using namespace screen_fixture;

// What the engine was asked to capture.
struct EngineCapture {
  bool fullscreen = false;
  std::shared_ptr<Event> event;
  std::shared_ptr<platform::UIView> view;
  std::optional<platform::CGRect> region;
  bool drawsViewHierarchy = false;
};

// Keeps each capture and runs its completion at once; stores go to the recording store.
class RecordingEngine final : public EventTracker {
 public:
  using EventTracker::EventTracker;
  void trackFullscreen(const std::shared_ptr<Event>& event, const std::shared_ptr<Session>&,
                       Completion onCompletion, Completion) override {
    captures.push_back({true, event, nullptr, std::nullopt, false});
    if (onCompletion) onCompletion();
  }
  void trackPartial(const std::shared_ptr<platform::UIWindow>&, const std::shared_ptr<Event>& event,
                    const std::shared_ptr<Session>&, const std::shared_ptr<platform::UIView>& view,
                    std::optional<platform::CGRect> region, bool drawsViewHierarchy,
                    Completion completion) override {
    captures.push_back({false, event, view, region, drawsViewHierarchy});
    if (completion) completion();
  }
  std::vector<EngineCapture> captures;
};

// The key window, or for the next lookups the scripted answers first (none: no window).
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

// Answers every trigger with `allow` and keeps the triggers asked.
class ScriptedGate final : public ReplayEventTriggerGating {
 public:
  bool evaluate(ReplayEventTrigger trigger) override {
    asked.push_back(trigger);
    return allow;
  }
  ReplayEventTriggerDecision decision(ReplayEventTrigger) override {
    return allow ? ReplayEventTriggerDecision::allow : ReplayEventTriggerDecision::deny;
  }
  void registerListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}
  void unregisterListener(const std::shared_ptr<QVXReplayEventTriggerListener>&) override {}
  bool allow = true;
  std::vector<ReplayEventTrigger> asked;
};

// Lets every view be photographed (the screenshot validator of the partial captures).
class PassingRule final : public ValidationProtocol {
 public:
  std::shared_ptr<ValidationProtocol> copy() const override {
    return std::make_shared<PassingRule>();
  }
  void validate(const platform::Id&) const override {}
};

class TypingLogicTest : public LoggedScreenTest {
 public:
  void SetUp() override {
    LoggedScreenTest::SetUp();
    window_->setFrame(CGRectMake(0, 0, 390, 844));
    root_ = controller("CaptureLogicRoot");
    clearView(root_, CGRectMake(0, 0, 390, 844));
    show(root_);
    UIApplication::sharedApplication()->becomeActive();
    windows_->window = window_;
    sessions_->setCurrentSession(session_);
    unmaskEverything();
  }

  static void useConfiguration(std::shared_ptr<MaskingConfiguration> configuration) {
    Assembly::shared().configurationController()->setCurrentMaskingConfiguration(
        std::move(configuration));
  }
  static void unmaskEverything() {
    auto none = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    none->removeAllRules();
    useConfiguration(none);
  }
  static void maskInputFields() {
    auto inputs = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    inputs->removeAllRules();
    inputs->add(MaskingRule::inputFields);
    useConfiguration(inputs);
  }
  // The not-masked validator as the shared logic factory composes it.
  static std::shared_ptr<ValidationProtocol> notMaskedValidator() {
    auto notMasked = Assembly::shared().makeNotMaskedValidator();
    return std::make_shared<Validator>(std::vector<std::shared_ptr<ValidationProtocol>>{
        notMasked, std::make_shared<ParentViewScreenshotableRule>(
                       notMasked->copy(), std::make_shared<NonTransparentValidationRule>())});
  }

  // The events handed to the store without screenshot, in order.
  std::vector<std::shared_ptr<Event>> stored() const {
    std::vector<std::shared_ptr<Event>> out;
    for (const auto& request : store_.factory->requests) out.push_back(request.event);
    return out;
  }

  platform::ScopedManualClock clock_;
  std::shared_ptr<UIViewController> root_;
  capture_fakes::RecordingTracker store_;
  std::shared_ptr<ScriptedWindows> windows_ = std::make_shared<ScriptedWindows>();
  std::shared_ptr<RecordingEngine> engine_ = [this] {
    EventTracker::Fields fields;
    fields.screenshotableValidator = std::make_shared<PassingRule>();
    fields.imageDataSource = windows_;
    fields.workable = store_.workable;
    fields.trackEventOperationFactory = store_.factory;
    return std::make_shared<RecordingEngine>(std::move(fields));
  }();
  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"visitor", 1, 1}, SessionState::recording, 390, 844);
  std::shared_ptr<CurrentSessionDataSourceImpl> sessions_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<ScriptedGate> gate_ = std::make_shared<ScriptedGate>();
};

}  // namespace qvx::replay::typing_logic_fixture
