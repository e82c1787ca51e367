#pragma once

// Running a check of the replay's hooks in a process of its own. The replay installs its hooks on
// the platform classes for the life of the process and keeps its registry, so every check that
// installs them runs in a child started afresh from the test binary: a fresh sandbox, the manual
// clock, a fresh shared application and a recording agent logger. Failed expectations inside the
// child are printed on its standard error and fail the test in the parent.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/ui_application.h"
#include "tests/support/fresh_process.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::hook_process {

// What the hooks and fixture methods of one check ran, in order.
inline std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}

// The calls since the last look.
inline std::vector<std::string> takeCalls() {
  auto list = calls();
  calls().clear();
  return list;
}

inline void runInHookProcess(
    const std::function<void(qvx::testing::RecordingLegacyLogger&)>& check) {
  qvx::testing::inFreshProcess([&check] {
    platform::AppSandbox::setUpFresh("ReplayHooksApp");
    platform::UIApplication::resetSharedApplicationForTesting();
    platform::ScopedManualClock clock;
    auto logger = std::make_shared<qvx::testing::RecordingLegacyLogger>();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger);
    check(*logger);
  });
}

}  // namespace qvx::replay::hook_process
