/*
 * Applies the agent's logging configuration in a fixed order: level first, then the log file, then
 * a summary line and the configuration dump. Logger and properties both come from the shared
 * assembly, so what is set here holds for later steps too.
 */
#include "examples/demo-app/configuration_step.h"

#include <memory>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/standard_output.h"

namespace demo {

void runConfigurationStep() {
  qvx::Assembly& assembly = qvx::Assembly::shared();
  auto logger = assembly.getLegacyLogger();
  auto properties = assembly.getPropertyManager();

  // Until here every gated line was held back; setting the level writes or drops them.
  std::optional<std::string> level = properties->getStringPropertyRaw("QVXLogLevel");
  // Tests the raw property, so an unset level can be told from a given one; unset means off.
  if (level) {
    logger->setLogLevelObjc(level->c_str());
  } else {
    logger->setLogLevel(qvx::LogLevel::off);
  }
  // Either property alone is enough for a log file.
  if (properties->shouldWriteDebugLog() || properties->shouldWriteLogsToFile()) {
    logger->setDebugDumpLogPath(qvx::FileLogger::pathForLogFile());
  } else {
    qvx::FileLogger::cleanUp();
  }

  platform::printLine("configuration: QVXLogLevel resolves to \"" + properties->logLevel() +
                      "\", application " + properties->configuredApplicationName() +
                      ", mandatory keys " +
                      (properties->hasMandatoryProperties() ? "present" : "missing"));
  properties->log();
  // Makes sure the dump is written out before the next step prints.
  flushLog();
}

void flushLog() {
  // The wait exists only on the concrete logger; with another type the cast gives null and nothing
  // is waited for.
  if (auto logger = std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLogger())) {
    logger->waitUntilWritten();
  }
}

}  // namespace demo
