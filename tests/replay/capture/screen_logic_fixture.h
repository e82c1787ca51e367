#pragma once

// A stage for the screen and control capture logics: a key window on a scene (390 x 844) in an
// active application, named "main-window", that the recording stage's windows answer. The agent
// logger records its lines; the clock is manual.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/dispatch/main_queue.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/uikit.h"
#include "tests/replay/capture/capture_recording_fakes.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::screen_logic_fixture {

using capture_recording_fakes::EngineCall;
using capture_recording_fakes::FixedVerdictValidator;

class ScreenLogicTest : public ::testing::Test,
                        public capture_recording_fakes::RecordingCaptureStage {
 protected:
  void SetUp() override {
    platform::UIApplication::resetSharedApplicationForTesting();
    platform::UIApplication::sharedApplication()->becomeActive();
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    window_->setFrame(platform::CGRectMake(0, 0, 390, 844));
    window_->setAccessibilityIdentifier("main-window");
    windows_->window = window_;
    sessions_->setCurrentSession(session_);
  }
  void TearDown() override {
    platform::drainMainQueue();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  std::size_t logged(std::string_view text) const { return logger_->count(text); }
  double now() const { return platform::Date::now().timeIntervalSince1970(); }

  platform::ScopedManualClock clock_{1'000'000'000, 1000.0};
  std::shared_ptr<qvx::testing::RecordingLegacyLogger> logger_ =
      std::make_shared<qvx::testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  std::shared_ptr<platform::UIWindowScene> scene_ = platform::UIWindowScene::make();
  std::shared_ptr<platform::UIWindow> window_ = platform::UIWindow::makeWithWindowScene(scene_);
};

}  // namespace qvx::replay::screen_logic_fixture
