#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/system/url.h"

namespace qvx {

// The agent storage directory: the app's caches folder, where every file of the agent lies.
class PathHelper {
 public:
  PathHelper() = delete;

  // The folder, created when missing. When it cannot be had, the failure is logged to `logger`
  // and reported as a self-monitoring event, and a file URL with an empty path is answered.
  static platform::URL getApplicationSupportDirectory(
      const std::shared_ptr<LoggerProtocol>& logger);
  // The folder itself for an empty name; otherwise the file of that name in it.
  static platform::URL getApplicationSupportDirectoryForFile(
      const std::string& fileName, const std::shared_ptr<LoggerProtocol>& logger);
  // The caches folder (created when missing) with the name appended; nothing, with a warning to
  // `logger`, when the folder cannot be had.
  static std::optional<platform::URL> getCacheDirectory(
      const std::string& name, const std::shared_ptr<LoggerProtocol>& logger);
};

}  // namespace qvx
