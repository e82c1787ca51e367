#include "examples/demo-app/configuration_step.h"

#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger.h"
#include "agent/ios-core/PropertyManager/environment_reader.h"
#include "agent/ios-core/PropertyManager/plist_reader.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/standard_output.h"

namespace demo {

Configuration runConfigurationStep() {
  // The log file lies in the agent storage directory.
  qvx::FileLogger::setFilePathProvider([](std::string_view fileName) {
    return platform::AppSandbox::cachesDirectory() + "/" + std::string(fileName);
  });
  auto fileLogger =
      qvx::FileLogger::create(platform::FileManager::defaultManager(),
                              platform::DispatchQueue::make("com.quorvane.filelogger.queue"),
                              qvx::FileLogger::tenMibInBytes);
  auto logger = std::make_shared<qvx::Logger>(
      fileLogger, std::make_shared<qvx::SourceModuleLoggingProvider>(), nullptr);
  auto properties = std::make_shared<qvx::PropertyManager>(
      std::make_shared<qvx::PropertyValidator>(logger), std::make_shared<qvx::PlistReader>(logger),
      std::make_shared<qvx::EnvironmentReader>(), logger);

  // Until here every gated line was held back; setting the level writes or drops them.
  std::optional<std::string> level = properties->getStringPropertyRaw("QVXLogLevel");
  if (level) {
    logger->setLogLevelObjc(level->c_str());
  } else {
    logger->setLogLevel(qvx::LogLevel::off);
  }
  if (properties->shouldWriteDebugLog() || properties->shouldWriteLogsToFile()) {
    logger->setDebugDumpLogPath(qvx::FileLogger::pathForLogFile());
  } else {
    qvx::FileLogger::cleanUp();
  }
  logger->setDebugDumpLogPath(properties->logDumpPath());

  platform::printLine("configuration: QVXLogLevel resolves to \"" + properties->logLevel() +
                      "\", application " + properties->configuredApplicationName() +
                      ", mandatory keys " +
                      (properties->hasMandatoryProperties() ? "present" : "missing"));
  properties->log();
  logger->waitUntilWritten();
  return Configuration{logger, properties};
}

}  // namespace demo
