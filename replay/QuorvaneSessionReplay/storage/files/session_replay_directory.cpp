/*
 * Finds, creates and guards the replay's base folder under Application Support. Lookup and
 * creation share one helper, which works out the URL anew on each call, so no path is cached here.
 * Creation then runs in a fixed order: a symbolic link in the folder's place goes first, the
 * folder is accepted or made next, and the backup mark comes last because it needs an existing
 * item.
 */
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// Only the app reads the replay's recordings.
constexpr std::uint32_t kBaseDirectoryMode = 0700;

// Only appends the folder's name: a returned URL does not tell whether the replay folder itself
// exists.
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
  // Done before the existence check, so that the check and the creation below concern the path
  // itself and not a link's target.
  removeSymbolicLinkAt(path, "Session Replay directory");
  bool isDirectory = false;
  if (fileManager->fileExistsAtPath(path, &isDirectory)) {
    if (!isDirectory) return platform::reportFileError(error, EEXIST, "create folder", path);
  } else if (!fileManager->createDirectoryAtPath(path, true, error,
                                                 platform::FileAttributes{kBaseDirectoryMode})) {
    return false;
  }
  // Reached for a folder that already existed too, so the mark is set again on every successful
  // call.
  excludeFromBackup(*url);
  return true;
}

bool removeSymbolicLinkAt(const std::string& path, const std::string& what) {
  const auto& fileManager = platform::FileManager::defaultManager();
  const auto values = fileManager->resourceValuesOfItemAtPath(path);
  // An item whose values cannot be read counts as no link, so callers go on as for an ordinary or
  // missing item.
  if (!values || !values->isSymbolicLink) return false;
  platform::FileError error;
  // The removal follows no link: should the item have changed since, no target is touched.
  const std::string outcome = fileManager->removeStoredItemAtPath(path, &error)
                                  ? "the link was removed, what it points to was left as it is."
                                  : "the link could not be removed: " + error.description();
  SRLogger::log(LogCategory::replayPersistence,
                what + " " + path + " is a symbolic link, not the replay's own: " + outcome,
                LogLevel::warning);
  // True means that a link was found, even when its removal failed; that failure shows only in the
  // warning.
  return true;
}

void excludeFromBackup(const platform::URL& url) {
  const auto& fileManager = platform::FileManager::defaultManager();
  const std::string path = url.path();
  // Checked first so that a missing item gets its own message instead of an error from setting the
  // mark.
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
