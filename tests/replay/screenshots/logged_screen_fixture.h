/*
 * Layers two swaps on the base screen set-up: the shared legacy logger gives way to a recorder,
 * and property overrides start empty. Tests then read logger_->lines() and call setProperty().
 * TearDown undoes the steps in reverse, so the earlier logger is back before the base fixture
 * goes.
 */
#pragma once

// A screen test whose agent logger records its lines and whose property overrides are dropped
// before and after each test.

#include <memory>
#include <string>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "tests/replay/screenshots/screen_fixture.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::screen_fixture {

class LoggedScreenTest : public ScreenTest {
 public:
  void SetUp() override {
    ScreenTest::SetUp();
    // Must be read before the registration below; read afterwards, it would hold the recorder, and
    // TearDown would leave that recorder registered for later tests.
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    properties_->reset();
  }
  void TearDown() override {
    properties_->reset();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
    ScreenTest::TearDown();
  }
  void setProperty(const std::string& key, platform::Value value) {
    properties_->addOverrides({{key, std::move(value)}});
  }

  std::shared_ptr<qvx::testing::RecordingLegacyLogger> logger_ =
      std::make_shared<qvx::testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  std::shared_ptr<PropertyManager> properties_ = qvx::Assembly::shared().getPropertyManager();
};

}  // namespace qvx::replay::screen_fixture
