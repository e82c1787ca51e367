#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Resource values of one item, read without following a symbolic link (lstat): a link is no
// regular file, and its sizes are the link's own.
struct ItemResourceValues {
  bool isRegularFile = false;
  bool isDirectory = false;
  bool isSymbolicLink = false;
  // The size of the data (fileSize) and of the whole file with all its parts (totalFileSize). This
  // file system keeps one part per file, so both are the logical size.
  std::optional<std::uint64_t> fileSize;
  std::optional<std::uint64_t> totalFileSize;
};

// One item of a folder the app stored itself (FileManager::contentsOfStoredDirectoryAtPath): its
// name and its resource values, read in that folder without following a link.
struct StoredDirectoryItem {
  std::string name;
  ItemResourceValues values;
};

// A walk through everything below a folder, depth first, each folder's items in sorted order and
// a folder's own items right after it: hidden items included, linked folders not entered. Items
// are handed out as paths (the folder's path, "/", the path inside it). A folder that cannot be
// read goes to the error handler, which answers whether the walk goes on; answering false ends
// the walk. Not for use from several threads at once.
class DirectoryEnumerator {
 public:
  using ErrorHandler = std::function<bool(const std::string& path, const FileError& error)>;

  ~DirectoryEnumerator();
  DirectoryEnumerator(const DirectoryEnumerator&) = delete;
  DirectoryEnumerator& operator=(const DirectoryEnumerator&) = delete;

  // The next item's path; none once the walk is over.
  std::optional<std::string> nextPath();
  // Leaves out the items below the item handed out last.
  void skipDescendants();

 private:
  friend class FileManager;
  DirectoryEnumerator(std::string rootPath, std::string rootHostPath, ErrorHandler errorHandler);

  struct Level {
    std::string path;      // as the caller names it
    std::string hostPath;  // on the host
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  bool openLevel(const std::string& path, const std::string& hostPath);

  ErrorHandler errorHandler_;
  std::vector<Level> levels_;
  std::optional<std::pair<std::string, std::string>> pendingFolder_;  // entered at the next call
  bool stopped_ = false;
};

// Whether a failed contentsOfStoredFileAtPath refused the item itself (a link on the way, an item
// that is no regular file, or one too large), rather than failing to reach or read it.
bool isRefusedStoredItem(const FileError& error);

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
  // A file the app stored itself, read whole only when it is what the app could have written: the
  // path lies below the app's home folder (EPERM otherwise) and reaches the item through no
  // symbolic link below the home folder (ELOOP), the item is a regular file (EISDIR for a folder,
  // EINVAL for any other kind) of at most `maxLength` bytes (EFBIG). An item of the wrong kind is
  // never opened, and no more than `maxLength` + 1 bytes are ever read. `isRefusedStoredItem`
  // tells these refusals from other failures.
  virtual std::optional<Bytes> contentsOfStoredFileAtPath(const std::string& path,
                                                          std::uint64_t maxLength,
                                                          FileError* error = nullptr) const;
  // Whether the file the app stored at `path` (read as contentsOfStoredFileAtPath reads it) holds
  // exactly `contents`: a writer may then leave it, as reading it costs far less than replacing it.
  bool storedFileHolds(const std::string& path, const Bytes& contents) const;

  // Every folder this call makes gets the attributes' access bits (exactly, whatever the umask);
  // folders that already exist are left as they are.
  virtual bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                     FileError* error = nullptr,
                                     const FileAttributes& attributes = {});
  bool createDirectoryAtURL(const URL& url, bool withIntermediateDirectories,
                            FileError* error = nullptr) {
    return createDirectoryAtPath(url.path(), withIntermediateDirectories, error);
  }

  // Removes a file, or a folder with everything in it.
  virtual bool removeItemAtPath(const std::string& path, FileError* error = nullptr);
  bool removeItemAtURL(const URL& url, FileError* error = nullptr) {
    return removeItemAtPath(url.path(), error);
  }

  // Removes an item the app stored itself, reached as contentsOfStoredFileAtPath reaches a file:
  // the path lies below the app's home folder (EPERM otherwise) and reaches the item through no
  // symbolic link below the home folder (ELOOP). A link is removed itself, never what it points
  // to; a folder goes with everything in it, each item removed in the folder it was listed in, so
  // no link inside is followed either. A missing item is ENOENT.
  virtual bool removeStoredItemAtPath(const std::string& path, FileError* error = nullptr);

  // Fails when `destination` exists.
  virtual bool moveItemAtPath(const std::string& source, const std::string& destination,
                              FileError* error = nullptr);

  virtual std::optional<ItemAttributes> attributesOfItemAtPath(const std::string& path,
                                                               FileError* error = nullptr) const;
  // The item's resource values (see ItemResourceValues); a link is not followed.
  virtual std::optional<ItemResourceValues> resourceValuesOfItemAtPath(
      const std::string& path, FileError* error = nullptr) const;
  // A walk through everything below the folder at `path` (see DirectoryEnumerator). None when
  // the path names nothing the app can reach; a folder that cannot be read is reported to
  // `errorHandler` by the walk itself (no handler: the walk skips it).
  virtual std::unique_ptr<DirectoryEnumerator> enumeratorAtPath(
      const std::string& path, DirectoryEnumerator::ErrorHandler errorHandler = {}) const;

  // Names of the folder's items (no "." or ".."), sorted.
  virtual std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(
      const std::string& path, FileError* error = nullptr) const;

  // The items of a folder the app stored itself, sorted by name, hidden ones included: the path
  // lies below the app's home folder (EPERM otherwise) and reaches the folder through no symbolic
  // link below the home folder (ELOOP; the folder itself a link included). An item that vanishes
  // while it is read is left out.
  virtual std::optional<std::vector<StoredDirectoryItem>> contentsOfStoredDirectoryAtPath(
      const std::string& path, FileError* error = nullptr) const;

  // The folder in the app's home, created first when `create` is set.
  virtual std::optional<URL> urlForDirectory(SearchPathDirectory directory,
                                             SearchPathDomainMask domain, bool create,
                                             FileError* error = nullptr);
  // The app's own temporary folder.
  URL temporaryDirectory() const;

  // Writes data or UTF-8 text; atomically: into a temporary file of the same folder, then renamed
  // over the target, so the target is either the old or the whole new contents. The attributes'
  // access bits are the written file's (exactly, whatever the umask; an existing file written in
  // place gets them too).
  virtual bool writeData(const std::string& path, const Bytes& data, bool atomically,
                         FileError* error = nullptr, const FileAttributes& attributes = {});
  virtual bool writeString(const std::string& path, std::string_view text, bool atomically,
                           FileError* error = nullptr);

  // The resource flag that keeps an item out of backups.
  virtual bool setExcludedFromBackup(const std::string& path, bool excluded,
                                     FileError* error = nullptr);
  virtual bool isExcludedFromBackup(const std::string& path) const;

 private:
  bool writeBytes(const std::string& path, const void* data, std::size_t size, bool atomically,
                  FileError* error, const FileAttributes& attributes);
};

}  // namespace platform
