#pragma once

#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace demo {

struct Configuration {
  std::shared_ptr<qvx::Logger> logger;
  std::shared_ptr<qvx::PropertyManager> properties;
};

// The agent's first start-up step in the demo: builds the logger and the configuration store the
// way the agent does, sets the log level from QVXLogLevel (the environment variable of that name
// beats the app's Info.plist), points the log file into the agent storage directory when asked
// for, and writes the configuration dump. The app's sandbox and bundle must be set up first.
Configuration runConfigurationStep();

}  // namespace demo
