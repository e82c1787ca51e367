#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace platform {

// Attributes given when a file is created.
struct FileAttributes {
  // Access bits of the new file (e.g. 0600); the default is 0666 less the process's umask.
  std::optional<std::uint32_t> posixPermissions;
};

// Attributes read from an item.
struct ItemAttributes {
  std::uint64_t size = 0;
  bool isDirectory = false;
  std::uint32_t posixPermissions = 0;
  Date modificationDate;
};

enum class SearchPathDirectory { documentDirectory, cachesDirectory, applicationSupportDirectory };
enum class SearchPathDomainMask { userDomainMask };

// The file manager of the app. Paths are the app's paths, resolved and confined by the app sandbox
// (see AppSandbox): reads reach the device, changes only the app's home folder (EPERM elsewhere).
// Calls may come from any thread. Methods are virtual so that tests can replace single operations.
class FileManager {
 public:
  static const std::shared_ptr<FileManager>& defaultManager();
  virtual ~FileManager() = default;

  virtual bool fileExistsAtPath(const std::string& path) const;
  virtual bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;
  // Whether the item a URL names can be reached: only file URLs with a path qualify, and the item
  // (a file or folder, links followed) must be there. The reason goes to `error` otherwise.
  virtual bool checkPromisedItemIsReachable(const URL& url, FileError* error = nullptr) const;

  // Creates or replaces the file with `contents` (atomically: a temporary file in the same folder
  // is renamed over it). Answers false when that fails.
  virtual bool createFileAtPath(const std::string& path, const Bytes& contents = {},
                                const FileAttributes& attributes = {});
  // The whole file; none when it cannot be read.
  virtual std::optional<Bytes> contentsAtPath(const std::string& path,
                                              FileError* error = nullptr) const;

  virtual bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                     FileError* error = nullptr);
  bool createDirectoryAtURL(const URL& url, bool withIntermediateDirectories,
                            FileError* error = nullptr) {
    return createDirectoryAtPath(url.path(), withIntermediateDirectories, error);
  }

  // Removes a file, or a folder with everything in it.
  virtual bool removeItemAtPath(const std::string& path, FileError* error = nullptr);
  bool removeItemAtURL(const URL& url, FileError* error = nullptr) {
    return removeItemAtPath(url.path(), error);
  }

  // Fails when `destination` exists.
  virtual bool moveItemAtPath(const std::string& source, const std::string& destination,
                              FileError* error = nullptr);

  virtual std::optional<ItemAttributes> attributesOfItemAtPath(const std::string& path,
                                                               FileError* error = nullptr) const;
  // Names of the folder's items (no "." or ".."), sorted.
  virtual std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(
      const std::string& path, FileError* error = nullptr) const;

  // The folder in the app's home, created first when `create` is set.
  virtual std::optional<URL> urlForDirectory(SearchPathDirectory directory,
                                             SearchPathDomainMask domain, bool create,
                                             FileError* error = nullptr);
  // The app's own temporary folder.
  URL temporaryDirectory() const;

  // Writes data or UTF-8 text; atomically: into a temporary file of the same folder, then renamed
  // over the target, so the target is either the old or the whole new contents.
  virtual bool writeData(const std::string& path, const Bytes& data, bool atomically,
                         FileError* error = nullptr);
  virtual bool writeString(const std::string& path, std::string_view text, bool atomically,
                           FileError* error = nullptr);

  // The resource flag that keeps an item out of backups.
  virtual bool setExcludedFromBackup(const std::string& path, bool excluded,
                                     FileError* error = nullptr);
  virtual bool isExcludedFromBackup(const std::string& path) const;
};

}  // namespace platform
