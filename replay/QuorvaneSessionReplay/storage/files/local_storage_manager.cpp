#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/values/ns_error.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/double_text.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

constexpr const char* kScreenshotsFolderName = "tmp";
constexpr std::uint32_t kScreenshotFileMode = 0600;
constexpr std::uint32_t kScreenshotsFolderMode = 0700;
constexpr double kBytesPerKb = 1024.0;

// A platform failure as the replay framework hands errors on: the system's error number in the
// POSIX domain, described as the file manager describes it.
ReplayError fileStoreError(const platform::FileError& error) {
  return ReplayError(platform::NSError(
      "NSPOSIXErrorDomain", error.code,
      {{platform::NSLocalizedDescriptionKey, platform::Value(error.description())},
       {"NSFilePath", platform::Value(error.path)}}));
}

ReplayError fileStoreError(int code, const std::string& operation, const std::string& path) {
  return screenshotFileError(code, operation, path);
}

bool isSingleComponent(const std::string& identifier) {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

void logPersistence(const std::string& message, LogLevel level) {
  SRLogger::log(LogCategory::replayPersistence, message, level);
}

// Makes the folder (mode 0700) with its intermediate folders; a failure is only logged.
void createFolder(const std::optional<platform::URL>& folder) {
  platform::FileError error;
  if (!folder) {
    platform::reportFileError(&error, ENOENT, "create folder", kScreenshotsFolderName);
  } else if (platform::FileManager::defaultManager()->createDirectoryAtPath(
                 folder->path(), true, &error, platform::FileAttributes{kScreenshotsFolderMode})) {
    return;
  }
  logPersistence(fileStoreError(error).description(), LogLevel::severe);
}

// The folder's path, the folder being the store's own: a symbolic link found in its place is
// removed (never what it points to) and the folder made anew, so the store neither reads nor
// changes what the link leads to. Throws the platform's error when there is no folder to have.
std::string screenshotsFolderPath(const char* operation) {
  const auto folder = LocalStorageManager::screenshotsFolderURL();
  if (!folder) throw fileStoreError(ENOENT, operation, kScreenshotsFolderName);
  if (removeSymbolicLinkAt(folder->path(), "Screenshot folder")) createFolder(folder);
  return folder->path();
}

// The path of one screenshot in the store's own folder; throws an invalid-argument error for an
// identifier that is not one plain name, and the platform's error when there is no folder to put
// it in.
std::string screenshotPath(const std::string& identifier, const char* operation) {
  if (!isSingleComponent(identifier)) throw fileStoreError(EINVAL, operation, identifier);
  return screenshotsFolderPath(operation) + "/" + identifier;
}

// The bytes of the store's regular files below the folder at `path`, entering no link. A folder
// that is gone, or a link, holds none.
std::uint64_t storedFolderSize(const std::string& path) {
  platform::FileError error;
  const auto items =
      platform::FileManager::defaultManager()->contentsOfStoredDirectoryAtPath(path, &error);
  if (!items) {
    if (error.code == ENOENT || error.code == ELOOP) return 0;
    throw fileStoreError(error);
  }
  std::uint64_t total = 0;
  for (const auto& item : *items) {
    if (item.values.isDirectory) {
      total += storedFolderSize(path + "/" + item.name);
      continue;
    }
    if (!item.values.isRegularFile) continue;
    const auto size = item.values.totalFileSize ? item.values.totalFileSize : item.values.fileSize;
    if (!size) throw fileStoreError(EIO, "read size of", path + "/" + item.name);
    total += *size;
  }
  return total;
}

}  // namespace

ReplayError screenshotFileError(int code, const std::string& operation, const std::string& path) {
  platform::FileError error;
  platform::reportFileError(&error, code, operation, path);
  return fileStoreError(error);
}

platform::Bytes LocalStorageManager::readScreenshot(const std::string& identifier) {
  const std::string path = screenshotPath(identifier, "read");
  const auto& files = platform::FileManager::defaultManager();
  // No screenshot larger than the whole folder's limit was ever written.
  const double limitInBytes = std::floor(folderLimitInKb_.load() * kBytesPerKb);
  const std::uint64_t largest =
      limitInBytes > 0 ? static_cast<std::uint64_t>(std::min(limitInBytes, 0x1p62)) : 0;
  platform::FileError error;
  auto bytes = files->contentsOfStoredFileAtPath(path, largest, &error);
  const bool refused = !bytes && platform::isRefusedStoredItem(error);
  const bool mismatch = bytes && CommonCryptoWrapper::md5(*bytes) != identifier;
  if (refused || mismatch) {
    // Out of the store's view: a later write of this image finds no stale entry in its place. A
    // link goes itself, its target stays.
    files->removeStoredItemAtPath(path, nullptr);
    updateFolderSize();
  }
  if (!bytes) throw fileStoreError(error);
  if (mismatch) {
    throw LocalStorageManagerError::error(LocalStorageManagerError::fileDoesntMatchItsName);
  }
  return std::move(*bytes);
}

bool LocalStorageManager::isSkippedScreenshotError(const ReplayError& error) {
  const auto& platformError = error.platformError();
  if (!platformError || platformError->domain() != "NSPOSIXErrorDomain") return false;
  platform::FileError fileError;
  fileError.code = static_cast<int>(platformError->code());
  return platform::isRefusedStoredItem(fileError);
}

ReplayError LocalStorageManagerError::error(Case which) {
  switch (which) {
    case alreadyExists:
      return ReplayError(kName, which, "Cannot write file as it already Exists");
    case folderLimitReached:
      return ReplayError(kName, which, "Cannot write file as it doesn't fit in the folder");
    case fileDoesntExist:
      return ReplayError(kName, which, "File doesn't exist");
    case fileDoesntMatchItsName:
      return ReplayError(kName, which, "File content doesn't match its name");
    case databaseLimitReached:
      return ReplayError(kName, which, "Cannot save event as the database is at its limit");
    case currentSessionHasBeenStopped:
      break;
  }
  return ReplayError(kName, currentSessionHasBeenStopped,
                     "Current screenshot does NOT fit in the available local space even after "
                     "removing discardable data. Due to that fact, current recording session has "
                     "been stopped");
}

std::uint64_t allocatedSizeOfDirectoryAtURL(const platform::URL& url) {
  std::string root = url.path();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return storedFolderSize(root);
}

std::atomic<double> LocalStorageManager::folderSizeInBytes_{0};
std::atomic<double> LocalStorageManager::folderLimitInKb_{ReplayLimits::kLocalStorageLimitKb};
std::atomic<double> LocalStorageManager::databaseLimitInKb_{ReplayLimits::kDatabaseLimitKb};

std::shared_ptr<LocalStorageManager> LocalStorageManager::make(CurrentConfiguration& configuration) {
  const auto tracking = configuration.trackingConfiguration();
  folderLimitInKb_.store(tracking->localStorageLimitInKb());
  databaseLimitInKb_.store(tracking->databaseLimitInKb());
  std::shared_ptr<LocalStorageManager> manager(new LocalStorageManager());
  manager->prepareFolder();
  configuration.addDelegate(manager);
  // Once more, so that a folder made just now is measured.
  manager->prepareFolder();
  return manager;
}

std::optional<platform::URL> LocalStorageManager::screenshotsFolderURL() {
  const auto base = getSessionReplayBaseDirectoryURL();
  if (!base) return std::nullopt;
  return base->appendingPathComponent(kScreenshotsFolderName);
}

bool LocalStorageManager::canFit(double byteCount) {
  return folderLimitInKb_.load() >= (byteCount + folderSizeInBytes_.load()) * (1.0 / kBytesPerKb);
}

bool LocalStorageManager::databaseHasRoom(DBClient& client) {
  const auto fits = [](std::optional<std::uint64_t> size) {
    return !size || static_cast<double>(*size) * (1.0 / kBytesPerKb) <= databaseLimitInKb_.load();
  };
  const auto size = client.storeSizeInBytes();
  if (fits(size)) return true;
  return client.emptyStoreLog() && fits(client.storeSizeInBytes());
}

bool LocalStorageManager::screenshotExists(const std::string& identifier) {
  if (!isSingleComponent(identifier)) return false;
  try {
    // A link is none of the store's screenshots, whatever it points to.
    const auto values = platform::FileManager::defaultManager()->resourceValuesOfItemAtPath(
        screenshotPath(identifier, "find"));
    return values && !values->isSymbolicLink;
  } catch (const ReplayError&) {
    return false;
  }
}

void LocalStorageManager::writeScreenshot(const std::string& identifier,
                                          const platform::Bytes& data) {
  const std::string path = screenshotPath(identifier, "write");
  // The image goes in the link's place, never where the link points.
  removeSymbolicLinkAt(path, "Screenshot");
  if (screenshotExists(identifier)) {
    throw LocalStorageManagerError::error(LocalStorageManagerError::alreadyExists);
  }
  const double byteCount = static_cast<double>(data.size());
  if (!canFit(byteCount)) {
    throw LocalStorageManagerError::error(LocalStorageManagerError::folderLimitReached);
  }
  platform::FileError error;
  if (!platform::FileManager::defaultManager()->writeData(
          path, data, true, &error, platform::FileAttributes{kScreenshotFileMode})) {
    throw fileStoreError(error);
  }
  folderSizeInBytes_.fetch_add(byteCount);
}

double LocalStorageManager::removeScreenshot(const std::string& identifier) {
  const std::string path = screenshotPath(identifier, "remove");
  const double before = folderSizeInBytes_.load();
  platform::FileError error;
  // A link goes itself, with a warning; its target stays.
  if (!removeSymbolicLinkAt(path, "Screenshot") &&
      !platform::FileManager::defaultManager()->removeStoredItemAtPath(path, &error)) {
    throw fileStoreError(error);
  }
  updateFolderSize();
  const double after = folderSizeInBytes_.load();
  logPersistence("Image \"" + identifier +
                     "\" removed -> Screenshot folder size: " + doubleText(after) + " Bytes",
                 LogLevel::all);
  return (before - after) / kBytesPerKb;
}

void LocalStorageManager::removeAllScreenshots() {
  const std::string folder = screenshotsFolderPath("remove");
  platform::FileError error;
  if (!platform::FileManager::defaultManager()->removeStoredItemAtPath(folder, &error)) {
    throw fileStoreError(error);
  }
  createScreenshotsFolder();
  folderSizeInBytes_.store(0);
}

std::vector<std::string> LocalStorageManager::getAllScreenshotIdentifiers() {
  const std::string folder = screenshotsFolderPath("list");
  platform::FileError error;
  const auto items =
      platform::FileManager::defaultManager()->contentsOfStoredDirectoryAtPath(folder, &error);
  if (!items) throw fileStoreError(error);
  std::vector<std::string> names;
  names.reserve(items->size());
  for (const auto& item : *items) names.push_back(item.name);
  return names;
}

void LocalStorageManager::prepareFolder() {
  const auto folder = screenshotsFolderURL();
  if (folder && !removeSymbolicLinkAt(folder->path(), "Screenshot folder") &&
      platform::FileManager::defaultManager()->fileExistsAtPath(folder->path())) {
    updateFolderSize();
  } else {
    createScreenshotsFolder();
  }
}

void LocalStorageManager::createScreenshotsFolder() {
  createFolder(screenshotsFolderURL());
}

void LocalStorageManager::updateFolderSize() {
  try {
    const auto folder = screenshotsFolderURL();
    if (!folder) throw fileStoreError(ENOENT, "measure", kScreenshotsFolderName);
    folderSizeInBytes_.store(static_cast<double>(allocatedSizeOfDirectoryAtURL(*folder)));
  } catch (const ReplayError&) {
    logPersistence("Error calculating Screenshots folder size", LogLevel::severe);
  }
}

}  // namespace qvx::replay
