#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/url.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/current_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class DBClient;

// The screenshot store's errors.
struct LocalStorageManagerError {
  static constexpr const char* kName = "LocalStorageManagerError";
  enum Case : std::int64_t {
    alreadyExists = 0,
    folderLimitReached = 1,
    fileDoesntExist = 2,
    currentSessionHasBeenStopped = 3,
    fileDoesntMatchItsName = 4,
    databaseLimitReached = 5,
  };
  static ReplayError error(Case which);
};

// The screenshot store as its purge and the clean-up of uploaded screenshot jobs see it. Each call
// may throw a ReplayError.
class LocalStorageProtocol {
 public:
  virtual ~LocalStorageProtocol() = default;
  virtual std::vector<std::string> getAllScreenshotIdentifiers() = 0;
  virtual double removeScreenshot(const std::string& identifier) = 0;
  virtual bool screenshotExists(const std::string& identifier) = 0;
};

// A failure of the screenshot folder as the replay framework hands it on: the system's error
// number `code` in the POSIX domain, described as the file manager describes it.
ReplayError screenshotFileError(int code, const std::string& operation, const std::string& path);

// The size in bytes of the regular files below the folder at `url` (a folder of the app's home),
// its subfolders included, walked without following a link: links and folders count nothing, and
// a missing folder, or a link in the folder's place, measures 0. An item that vanishes during the
// walk counts 0; any other item that cannot be read fails the measurement with the platform's
// error (a ReplayError carrying it).
std::uint64_t allocatedSizeOfDirectoryAtURL(const platform::URL& url);

// The folder of screenshot files: the replay base folder's "tmp". Each screenshot is one file
// there, named by the MD5 of its bytes (CommonCryptoWrapper::md5), holding exactly those bytes,
// written atomically with mode 0600; the folder itself is 0700.
//
// The store keeps a running total of the folder's size and refuses a write that would take the
// folder beyond its limit (localStorageLimitInKb, read once when the store is made). The total
// and the limit belong to the process, shared by every instance; the store's callers are the
// worker's operations, one at a time (in the worker's turn), so the total has no lock beyond its
// atomicity.
//
// An identifier names one file in the folder and nothing else: empty, ".", "..", or one holding
// "/" or NUL is refused with an invalid-argument error before any file is touched.
//
// The folder and its files are the store's own, and a symbolic link is none of them: every call
// first removes a link found in the folder's place (the link itself, with one WARNING: see
// removeSymbolicLinkAt) and makes the folder anew, and the store lists, reads, measures and
// removes without following any link below the app's home folder, so nothing a link points to is
// ever read or deleted.
class LocalStorageManager : public LocalStorageProtocol,
                            public CurrentConfigurationDelegateProtocol,
                            public std::enable_shared_from_this<LocalStorageManager> {
 public:
  // Reads the limit, creates or measures the folder and registers with the current
  // configuration as its delegate (which keeps the store alive).
  static std::shared_ptr<LocalStorageManager> make(CurrentConfiguration& configuration);

  // The folder, built anew on every call; none when Application Support cannot be found.
  static std::optional<platform::URL> screenshotsFolderURL();

  // Whether the folder holds an item of that name other than a symbolic link.
  bool screenshotExists(const std::string& identifier) override;
  // Stores one image, in place of a link of its name (removed with one WARNING). Throws
  // alreadyExists when the identifier has a file (before the limit is looked at),
  // folderLimitReached when the image does not fit, or the platform's error; the running total
  // grows by the image's size on success.
  void writeScreenshot(const std::string& identifier, const platform::Bytes& data);
  // Deletes one file, measures the folder again and answers the KiB freed (the running total
  // before less the measured one, / 1024). A missing file is the platform's error; a link is
  // removed itself, with one WARNING, and what it points to stays.
  double removeScreenshot(const std::string& identifier) override;
  // Deletes the folder with its files and makes it again, empty; the running total becomes 0. A
  // failure (a missing folder too) is the platform's error and changes nothing.
  void removeAllScreenshots();
  // The bytes of one screenshot file, read as the store wrote it: a regular file, reached through
  // no link, of at most the folder's limit (no screenshot written could be larger), whose MD5 is
  // its name. Throws the platform's error (a missing file included), the invalid-argument error of
  // an identifier that is not one plain name, or fileDoesntMatchItsName. An entry that is refused
  // (isSkippedScreenshotError) or whose bytes do not match its name is removed from the folder
  // first (a link itself, never what it points to), so the store no longer sees it.
  static platform::Bytes readScreenshot(const std::string& identifier);
  // Whether a read failed because the entry was no screenshot the store could have written (a
  // link, no regular file, larger than the folder's limit) and was skipped.
  static bool isSkippedScreenshotError(const ReplayError& error);
  // The names in the folder, hidden ones included.
  std::vector<std::string> getAllScreenshotIdentifiers() override;

  // The limit rule: an image of `byteCount` bytes fits when the limit in KiB is at least the
  // running total plus the image, in KiB. Equality fits; NaN does not.
  static bool canFit(double byteCount);

  static double folderSizeInBytes() { return folderSizeInBytes_.load(); }
  static double folderLimitInKb() { return folderLimitInKb_.load(); }

  // The object store's limit, beside the folder's (databaseLimitInKb, read when the store is made):
  // the store has room while its size (DBClient::storeSizeInBytes: the data with the shared
  // memory and the log it counts) takes at most the limit. A store over the limit empties its log
  // into its file and is measured again, so that the log alone never makes it delete data. A store
  // that cannot be measured has room.
  static bool databaseHasRoom(DBClient& client);
  static double databaseLimitInKb() { return databaseLimitInKb_.load(); }

 private:
  LocalStorageManager() = default;
  void prepareFolder();
  void createScreenshotsFolder();
  static void updateFolderSize();

  static std::atomic<double> folderSizeInBytes_;
  static std::atomic<double> folderLimitInKb_;
  static std::atomic<double> databaseLimitInKb_;
};

}  // namespace qvx::replay
