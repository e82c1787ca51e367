/*
 * Locates the user's caches folder, asking for its creation, and builds paths beneath it. The file
 * lookup goes through the folder lookup and so shares its logging and its empty URL on failure,
 * while getCacheDirectory() queries separately and returns nothing, which lets callers detect the
 * failure. The system may purge this folder, so files here can vanish between launches.
 */
#include "agent/ios-core/Persistence/path_helper.h"

#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

platform::URL PathHelper::getApplicationSupportDirectory(
    const std::shared_ptr<LoggerProtocol>& logger) {
  platform::FileError error;
  auto url = platform::FileManager::defaultManager()->urlForDirectory(
      platform::SearchPathDirectory::cachesDirectory,
      platform::SearchPathDomainMask::userDomainMask, true, &error);
  if (url) return *url;
  if (logger) {
    logger->severe(LogCategory::persistence, __FILE__, __LINE__,
                   "Unable to get application support directory (" + error.description() +
                       "). Written data will be lost.",
                   SelfMonitoringEventName::coreAgentErrorAppSupportPath);
  }
  return platform::URL();
}

platform::URL PathHelper::getApplicationSupportDirectoryForFile(
    const std::string& fileName, const std::shared_ptr<LoggerProtocol>& logger) {
  const platform::URL directory = getApplicationSupportDirectory(logger);
  if (fileName.empty()) return directory;
  // After a failed lookup the name is appended to an empty URL, so getting a result doesn't prove
  // that the folder exists.
  return directory.appendingPathComponent(fileName);
}

std::optional<platform::URL> PathHelper::getCacheDirectory(
    const std::string& name, const std::shared_ptr<LoggerProtocol>& logger) {
  const auto url = platform::FileManager::defaultManager()->urlForDirectory(
      platform::SearchPathDirectory::cachesDirectory,
      platform::SearchPathDomainMask::userDomainMask, true);
  if (!url) {
    if (logger) {
      logger->warning(LogCategory::persistence, __FILE__, __LINE__,
                      "Unable to get the cache directory.");
    }
    return std::nullopt;
  }
  // Only the path is built; nothing here creates the named entry.
  return url->appendingPathComponent(name);
}

}  // namespace qvx
