/*
 * Starts the core module after handing it its callbacks, then reports whether it runs. The
 * self-monitoring sink, privacy answers and dump path are all set before the start, so they are
 * already in place when the module first needs them.
 */
#include "examples/demo-app/core_start_step.h"

#include <string>
#include <string_view>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/quorvane_core_agent.h"
#include "examples/demo-app/configuration_step.h"
#include "platform/foundation/system/standard_output.h"

namespace demo {

bool runCoreStartStep() {
  qvx::Assembly& assembly = qvx::Assembly::shared();
  assembly.getLegacySelfMonitoringManager()->setLegacySelfMonitoringProviderObjc(
      [](std::string_view name, std::string_view message) {
        platform::printLine("  self-monitoring: " + std::string(name) + " " + std::string(message));
        return true;
      });
  auto privacy = assembly.dataPrivacyManager();
  privacy->setCrashReportingOptInCallback([] { return true; });
  privacy->setDataCollectionLevelCallback([] { return int64_t{2}; });
  assembly.getLegacyLogger()->setDebugDumpLogPath(assembly.getPropertyManager()->logDumpPath());

  qvx::QuorvaneCoreAgent::start();
  // Lets the log lines of the start come out before the result is printed.
  flushLog();
  // Asked of the agent itself, as the start call's outcome is not used here.
  const bool started = qvx::QuorvaneCoreAgent::isStarted();
  platform::printLine(std::string("  core module ") + (started ? "started" : "did not start"));
  return started;
}

}  // namespace demo
