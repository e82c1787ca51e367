#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"

#include <cerrno>
#include <cstdint>

#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// Only the app reads the replay's recordings.
constexpr std::uint32_t kBaseDirectoryMode = 0700;

std::optional<platform::URL> baseDirectoryURL(platform::FileError* error) {
  const auto applicationSupport = platform::FileManager::defaultManager()->urlForDirectory(
      platform::SearchPathDirectory::applicationSupportDirectory,
      platform::SearchPathDomainMask::userDomainMask, true, error);
  if (!applicationSupport) return std::nullopt;
  return applicationSupport->appendingPathComponent(kSessionReplayBaseDirectoryName);
}

}  // namespace

std::optional<platform::URL> getSessionReplayBaseDirectoryURL() {
  return baseDirectoryURL(nullptr);
}

bool createSessionReplayBaseDirectoryIfNeeded(platform::FileError* error) {
  const auto url = baseDirectoryURL(error);
  if (!url) return false;
  const auto& fileManager = platform::FileManager::defaultManager();
  const std::string path = url->path();
  bool isDirectory = false;
  if (fileManager->fileExistsAtPath(path, &isDirectory)) {
    if (!isDirectory) return platform::reportFileError(error, EEXIST, "create folder", path);
  } else if (!fileManager->createDirectoryAtPath(path, true, error,
                                                 platform::FileAttributes{kBaseDirectoryMode})) {
    return false;
  }
  excludeFromBackup(*url);
  return true;
}

void excludeFromBackup(const platform::URL& url) {
  const auto& fileManager = platform::FileManager::defaultManager();
  const std::string path = url.path();
  if (!fileManager->fileExistsAtPath(path)) {
    SRLogger::log(LogCategory::replayPersistence,
                  path + " does not exist, cannot exclude from iCloud backup.", LogLevel::warning);
    return;
  }
  platform::FileError error;
  if (fileManager->setExcludedFromBackup(path, true, &error)) {
    SRLogger::log(LogCategory::replayPersistence, path + " excluded from iCloud backup.",
                  LogLevel::all);
  } else {
    SRLogger::log(
        LogCategory::replayPersistence,
        "Error setting isExcludedFromBackup to " + path + ", error: " + error.description(),
        LogLevel::warning);
  }
}

}  // namespace qvx::replay
