/*
 * Does the app's file work on host paths that AppSandbox resolves from the paths the app names.
 * The general methods resolve, check write permission where they change something, then call the
 * system; failures become a FileError or an empty result. The "stored" methods are stricter: they
 * accept only items below the home folder and walk there one folder descriptor at a time, so no
 * link below home is followed. Backup flags live in an extended attribute, with a table in memory
 * shared by the process as the fallback.
 */
#include "platform/foundation/system/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/kernel/kernel_text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// On Linux, attributes in the "user." namespace are the ones an ordinary process may set on its
// own files and folders.
constexpr const char* kBackupAttribute = "user.qvx.excluded_from_backup";

// Reads the mask from the kernel's status text, because umask() can only tell the old mask by
// setting a new one, which other threads would notice. The value is octal and falls back to 022.
// It is read once, so a later change of the mask is not seen.
mode_t processUmask() {
  static const mode_t mask = [] {
    const auto text = readKernelText("/proc/self/status");
    const auto line = text ? kernelTextLine(*text, "Umask:") : std::nullopt;
    const auto bits = line ? leadingUnsigned(*line, 8) : std::nullopt;
    return static_cast<mode_t>(bits.value_or(022));
  }();
  return mask;
}

// Answers false with errno still set by the failed write; callers read it straight away.
bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// For "/a/b" this is "/a"; for "/a" and for "/" itself it is "/", which lets a walk up the
// ancestors notice that it has reached the top.
std::string parentOf(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// Writes into a new temporary file beside `hostPath` and renames it over the target.
int writeAtomically(const std::string& hostPath, const void* data, std::size_t size, mode_t mode) {
  // The temporary file must be in the target's own folder, since rename works only within one file
  // system. For "/a/b.txt" the template is "/a/.b.txt.XXXXXX", and mkostemp replaces the X's in
  // place.
  const auto slash = hostPath.rfind('/');
  std::string temp = parentOf(hostPath) + "/." + hostPath.substr(slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int failure = 0;
  // mkostemp creates the file with access for the owner only, so the wanted bits are set here,
  // before the file appears under its final name.
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, data, size)) failure = errno;
  // Some file systems report a delayed write error only at close, so a failed close prevents the
  // rename. An earlier failure keeps its own number.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), hostPath.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temp.c_str());
  return failure;
}

// Truncates and rewrites the existing file, so a failure midway leaves it shortened. The mode
// given to open counts only for a new file; `setMode` applies the bits to an existing one too, and
// exactly, because fchmod ignores the umask.
int writeInPlace(const std::string& hostPath, const void* data, std::size_t size, mode_t mode,
                 bool setMode) {
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int failure = (setMode && ::fchmod(fd, mode) != 0) || !writeAll(fd, data, size) ? errno : 0;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

// Opens the folder `name` of `folder` without following a link: ELOOP for a link, ENOTDIR for an
// item of another kind. Answers the descriptor, or -1 with the error number in `failure`.
int openFolderAt(int folder, const std::string& name, int* failure) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Saved at once, because the status call below may overwrite errno.
  int code = errno;
  struct stat info {};
  // A link is refused as one, not as the folder it is not.
  if (code == ENOTDIR && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    code = ELOOP;
  }
  *failure = code;
  return -1;
}

// Opens the folder holding the item at `hostPath`, a path below the folder `home`, looking each
// component below `home` up in the folder opened before it, so that no link below `home` is
// followed. Answers the folder's descriptor and the item's name in it, or -1 with the error
// number in `failure` (ELOOP for a link on the way).
int openStoredParent(const std::string& home, const std::string& hostPath, std::string* name,
                     int* failure) {
  // Home itself may be reached through links; the rule against them starts with the first
  // component below it.
  int folder = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    *failure = errno;
    return -1;
  }
  // Skips home and the slash after it, so `hostPath` must lie strictly below `home`, as
  // storedPlace ensures. With home "/h" and "/h/a/b.txt", start is 3: the loop opens "a", then
  // finds no further slash and answers "b.txt" as the name.
  std::size_t start = home.size() + 1;
  for (;;) {
    const std::size_t slash = hostPath.find('/', start);
    if (slash == std::string::npos) {
      *name = hostPath.substr(start);
      return folder;
    }
    // The next folder is looked up through the current descriptor, which may therefore be closed
    // only after this call.
    const int next = openFolderAt(folder, hostPath.substr(start, slash - start), failure);
    ::close(folder);
    if (next < 0) return -1;
    folder = next;
    start = slash + 1;
  }
}

// Opens, for reading, the item at `hostPath` below the folder `home` without following a link
// anywhere below `home`; only a regular file of at most `maxLength` bytes is opened (its kind is
// read first, so no device or pipe is opened). Answers the descriptor and the item's status, or
// -1 with the failure's error number in `failure`.
int openStoredFile(const std::string& home, const std::string& hostPath, std::uint64_t maxLength,
                   struct stat* info, int* failure) {
  // Each refusal has its own error number, which isRefusedStoredItem later uses to tell a refused
  // item from a failed operation. A size equal to `maxLength` is still accepted.
  const auto checkKind = [&](const struct stat& status) {
    if (S_ISLNK(status.st_mode)) return ELOOP;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (static_cast<std::uint64_t>(status.st_size) > maxLength) return EFBIG;
    return 0;
  };
  std::string name;
  const int folder = openStoredParent(home, hostPath, &name, failure);
  if (folder < 0) return -1;
  int code =
      ::fstatat(folder, name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 ? checkKind(*info) : errno;
  // The flags matter if the item was swapped after the first check: O_NOFOLLOW refuses a link,
  // O_NONBLOCK keeps a pipe from blocking the open, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  const int fd = code != 0 ? -1
                           : ::openat(folder, name.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (code == 0 && fd < 0) code = errno;
  // The item may have been replaced since its kind was read: the open one is checked again.
  if (fd >= 0 && (code = ::fstat(fd, info) == 0 ? checkKind(*info) : errno) != 0) ::close(fd);
  ::close(folder);
  if (code != 0) *failure = code;
  return code == 0 ? fd : -1;
}

// The names of the open folder's items (no "." or ".."), in the order read.
std::vector<std::string> namesIn(DIR* dir) {
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

// Removes the item `name` of `folder`: a link itself, a folder with everything in it, each item
// removed in the folder it was listed in, so that no link is followed. Answers 0 or the error
// number of the first failure.
int removeItemAt(int folder, const std::string& name) {
  // Tries a plain unlink first, which covers files and links; only a refusal that can mean a
  // folder leads on to the recursive part. `again` is true in the first round only, so an item
  // that keeps changing its kind cannot hold the loop forever.
  for (bool again = true;; again = false) {
    if (::unlinkat(folder, name.c_str(), 0) == 0) return 0;
    const int unlinkError = errno;
    // A folder: Linux answers EISDIR, other systems EPERM.
    if (unlinkError != EISDIR && unlinkError != EPERM) return unlinkError;
    int code = 0;
    const int fd = openFolderAt(folder, name, &code);
    if (fd < 0) {
      // Replaced by an item of another kind since: removed as that, once.
      if ((code == ELOOP || code == ENOTDIR) && again) continue;
      return code == ENOENT ? ENOENT : unlinkError;
    }
    // On success the stream owns the descriptor, and closedir closes both. Only when fdopendir
    // fails does the descriptor have to be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      code = errno;
      ::close(fd);
      return code;
    }
    int failure = 0;
    // The names are collected before anything is deleted, so removals cannot disturb the listing.
    for (const auto& item : namesIn(dir)) {
      code = removeItemAt(::dirfd(dir), item);
      // An item that has already vanished counts as removed. After another failure the remaining
      // items are still tried, but the first error number is the one reported.
      if (code != 0 && code != ENOENT && failure == 0) failure = code;
    }
    ::closedir(dir);
    // A folder that still holds something cannot be removed, so the cause found inside it is
    // answered instead.
    if (failure != 0) return failure;
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
  }
}

// Where an item the app stored itself lies: its host path, strictly below the home folder.
struct StoredPlace {
  std::string host;
  std::string home;
};

// The place of `path`; none, with ENOENT (a path the app cannot name) or EPERM (not below the
// home folder) in `error`.
std::optional<StoredPlace> storedPlace(const std::string& path, const char* operation,
                                       FileError* error) {
  StoredPlace place{AppSandbox::resolve(path), AppSandbox::homeDirectory()};
  if (place.host.empty()) {
    reportFileError(error, ENOENT, operation, path);
    return std::nullopt;
  }
  // The length test rules out the home folder itself, so it can be neither removed nor listed as a
  // stored item.
  if (place.host.size() <= place.home.size() || !AppSandbox::isWithin(place.host, place.home)) {
    reportFileError(error, EPERM, operation, path);
    return std::nullopt;
  }
  return place;
}

// Items flagged where the file system keeps no extended attributes.
struct SideTable {
  // Guards `excluded`, which holds resolved host paths; lock it for every read and change.
  std::mutex mutex;
  std::set<std::string> excluded;
};
SideTable& sideTable() {
  static SideTable& t = *new SideTable;  // never destroyed
  return t;
}

// The resource values of an item's status, read without following a link.
ItemResourceValues resourceValuesOf(const struct stat& info) {
  ItemResourceValues values;
  values.isRegularFile = S_ISREG(info.st_mode);
  values.isDirectory = S_ISDIR(info.st_mode);
  values.isSymbolicLink = S_ISLNK(info.st_mode);
  values.fileSize = static_cast<std::uint64_t>(info.st_size);
  // This file system keeps one part per file.
  values.totalFileSize = values.fileSize;
  return values;
}

// Drops the flags of the removed item at `hostPath` and of everything that was below it.
void forgetExcludedItems(const std::string& hostPath) {
  std::lock_guard lock(sideTable().mutex);
  auto& excluded = sideTable().excluded;
  for (auto it = excluded.begin(); it != excluded.end();) {
    // Erasing gives the next valid iterator, so the loop header does not advance. A flag left
    // behind would apply to a new item created later at the same path.
    it = AppSandbox::isWithin(*it, hostPath) ? excluded.erase(it) : std::next(it);
  }
}

}  // namespace

const std::shared_ptr<FileManager>& FileManager::defaultManager() {
  // Never destroyed: file work may run while the process exits.
  static const auto& manager = *new std::shared_ptr<FileManager>(std::make_shared<FileManager>());
  return manager;
}

bool FileManager::fileExistsAtPath(const std::string& path) const {
  return fileExistsAtPath(path, nullptr);
}

// stat follows links, so a link whose target is gone counts as not existing. `isDirectory` is
// written only when the answer is true.
bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  const std::string host = AppSandbox::resolve(path);
  struct stat info {};
  if (host.empty() || ::stat(host.c_str(), &info) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

// Only the item's status is asked for, and nothing is opened or read. A URL that is not a file URL
// fails with EPROTONOSUPPORT before any path is resolved, and its full text stands in for the path
// in the error.
bool FileManager::checkPromisedItemIsReachable(const URL& url, FileError* error) const {
  constexpr const char* kOperation = "checkPromisedItemIsReachable";
  if (!url.isFileURL()) {
    return reportFileError(error, EPROTONOSUPPORT, kOperation, url.absoluteString());
  }
  const std::string host = url.path().empty() ? std::string() : AppSandbox::resolve(url.path());
  if (host.empty()) return reportFileError(error, ENOENT, kOperation, url.path());
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0)
    return reportFileError(error, errno, kOperation, url.path());
  return true;
}

// An existing file is replaced as a whole by the rename, and the parent folder must exist already,
// because the temporary file is made in it.
bool FileManager::createFileAtPath(const std::string& path, const Bytes& contents,
                                   const FileAttributes& attributes) {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty() || !AppSandbox::mayWrite(host)) return false;
  // The mask 07777 drops everything but the access and special bits. The default is worked out by
  // hand because fchmod does not apply the umask: with 022, 0666 becomes 0644.
  const mode_t mode = attributes.posixPermissions ? (*attributes.posixPermissions & 07777)
                                                  : (0666 & ~processUmask());
  return writeAtomically(host, contents.data(), contents.size(), mode) == 0;
}

std::optional<Bytes> FileManager::contentsAtPath(const std::string& path, FileError* error) const {
  const std::string host = AppSandbox::resolve(path);
  const int fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno says something about this call only if open was tried; an unresolved path gets ENOENT
    // instead.
    reportFileError(error, host.empty() ? ENOENT : errno, "read", path);
    return std::nullopt;
  }
  Bytes bytes;
  char buffer[65536];
  // Reads until the end rather than trusting a size, so a file that reports size 0 but has
  // content, as many under /proc do, is read in full.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may change errno.
      const int code = errno;
      ::close(fd);
      reportFileError(error, code, "read", path);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

bool FileManager::storedFileHolds(const std::string& path, const Bytes& contents) const {
  // The expected size is also the read limit, so a longer file is refused without being compared.
  // Any failure to read counts as not holding the contents.
  const auto held = contentsOfStoredFileAtPath(path, contents.size());
  return held && *held == contents;
}

std::optional<Bytes> FileManager::contentsOfStoredFileAtPath(const std::string& path,
                                                             std::uint64_t maxLength,
                                                             FileError* error) const {
  const auto place = storedPlace(path, "read", error);
  if (!place) return std::nullopt;
  struct stat info {};
  int code = 0;
  const int fd = openStoredFile(place->home, place->host, maxLength, &info, &code);
  if (fd < 0) {
    reportFileError(error, code, "read", path);
    return std::nullopt;
  }
  // The measured size is only a first guess; the loop below copes with a file that has grown or
  // shrunk since.
  Bytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t length = 0;
  // One byte more than allowed tells a file that grew past the bound since it was measured.
  const std::size_t limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(maxLength, SIZE_MAX - 1)) + 1;
  // With maxLength 10 the limit is 11. A 10-byte file fills the buffer, which then grows to 11
  // bytes, and the next read answers 0, so 10 bytes are returned. Had the file grown, the 11th
  // byte would arrive and the check after the loop would answer EFBIG. Capping at SIZE_MAX - 1
  // keeps the + 1 from wrapping to 0.
  while (length < limit) {
    if (length == bytes.size())
      bytes.resize(std::min(limit, std::max<std::size_t>(4096, length * 2)));
    const ssize_t n = ::read(fd, bytes.data() + length, bytes.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = errno;
      break;
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (code == 0 && length > maxLength) code = EFBIG;
  if (code != 0) {
    reportFileError(error, code, "read", path);
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// True when the item was turned down for what it is: a link on the way or at the end, a folder,
// another special kind, or a file over the limit. A missing item or a failed read gives false.
bool isRefusedStoredItem(const FileError& error) {
  return error.code == ELOOP || error.code == EISDIR || error.code == EINVAL || error.code == EFBIG;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                        FileError* error, const FileAttributes& attributes) {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty()) return reportFileError(error, ENOENT, "create folder", path);
  struct stat info {};
  // An existing folder is a success only when intermediate folders were asked for; otherwise any
  // existing item gives EEXIST. This comes before the permission check, so such a folder succeeds
  // even where the app may not write.
  if (::stat(host.c_str(), &info) == 0) {
    if (withIntermediateDirectories && S_ISDIR(info.st_mode)) return true;
    return reportFileError(error, EEXIST, "create folder", path);
  }
  if (!AppSandbox::mayWrite(host)) return reportFileError(error, EPERM, "create folder", path);
  // The folders to make, innermost first: the target and, when asked, its missing ancestors.
  std::vector<std::string> missing{host};
  if (withIntermediateDirectories) {
    // For "/a/b/c" where only "/a" exists, the list becomes "/a/b/c", "/a/b". The comparison with
    // the last entry ends the walk at "/", whose parent is itself.
    for (std::string parent = parentOf(host);
         parent != missing.back() && ::stat(parent.c_str(), &info) != 0;
         parent = parentOf(parent)) {
      missing.push_back(parent);
    }
  }
  const mode_t mode = attributes.posixPermissions ? (*attributes.posixPermissions & 07777) : 0777;
  // Runs backwards so that each parent exists before its child. In the check below, rend() - 1 is
  // the target itself: if someone else made that one first, the caller still gets EEXIST.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      // Another thread may have made an intermediate folder in the meantime.
      if (errno == EEXIST && it != missing.rend() - 1 && ::stat(it->c_str(), &info) == 0 &&
          S_ISDIR(info.st_mode)) {
        continue;
      }
      return reportFileError(error, errno, "create folder", path);
    }
    // mkdir applies the umask; asked-for access bits are set exactly.
    if (attributes.posixPermissions && ::chmod(it->c_str(), mode) != 0) {
      return reportFileError(error, errno, "create folder", path);
    }
  }
  return true;
}

bool FileManager::removeItemAtPath(const std::string& path, FileError* error) {
  const std::string host = AppSandbox::resolve(path);
  struct stat info {};
  // lstat looks at the item itself, so a link with a missing target can be removed too.
  if (host.empty() || ::lstat(host.c_str(), &info) != 0) {
    return reportFileError(error, ENOENT, "remove", path);
  }
  if (!AppSandbox::mayWrite(host)) return reportFileError(error, EPERM, "remove", path);
  std::error_code ec;
  // Deletes a folder with its content, but a link only as a link, leaving its target alone.
  fs::remove_all(host, ec);
  if (ec) return reportFileError(error, ec.value(), "remove", path);
  // Runs only after complete success; after a partial failure the flags of the items still there
  // are kept.
  forgetExcludedItems(host);
  return true;
}

// Unlike removeItemAtPath, this reaches the item through folder descriptors, so a folder on the
// way that is swapped for a link leads to ELOOP and not to a deletion elsewhere.
bool FileManager::removeStoredItemAtPath(const std::string& path, FileError* error) {
  const auto place = storedPlace(path, "remove", error);
  if (!place) return false;
  std::string name;
  int code = 0;
  const int folder = openStoredParent(place->home, place->host, &name, &code);
  if (folder < 0) return reportFileError(error, code, "remove", path);
  code = removeItemAt(folder, name);
  ::close(folder);
  if (code != 0) return reportFileError(error, code, "remove", path);
  forgetExcludedItems(place->host);
  return true;
}

bool FileManager::moveItemAtPath(const std::string& source, const std::string& destination,
                                 FileError* error) {
  const std::string from = AppSandbox::resolve(source);
  const std::string to = AppSandbox::resolve(destination);
  struct stat info {};
  if (from.empty() || ::lstat(from.c_str(), &info) != 0) {
    return reportFileError(error, ENOENT, "move", source);
  }
  if (to.empty()) return reportFileError(error, ENOENT, "move", destination);
  // Moving takes the item out of one folder and puts it into another, so both ends need write
  // permission.
  if (!AppSandbox::mayWrite(from)) return reportFileError(error, EPERM, "move", source);
  if (!AppSandbox::mayWrite(to)) return reportFileError(error, EPERM, "move", destination);
  // rename would silently replace an existing file, so a taken destination is refused first. lstat
  // makes a dangling link count as taken too.
  if (::lstat(to.c_str(), &info) == 0) return reportFileError(error, EEXIST, "move", destination);
  if (::rename(from.c_str(), to.c_str()) != 0) return reportFileError(error, errno, "move", source);
  return true;
}

// Follows a link and describes its target, whereas resourceValuesOfItemAtPath describes the link
// itself.
std::optional<ItemAttributes> FileManager::attributesOfItemAtPath(const std::string& path,
                                                                  FileError* error) const {
  const std::string host = AppSandbox::resolve(path);
  struct stat info {};
  if (host.empty() || ::stat(host.c_str(), &info) != 0) {
    reportFileError(error, host.empty() ? ENOENT : errno, "read attributes of", path);
    return std::nullopt;
  }
  ItemAttributes attributes;
  attributes.size = static_cast<std::uint64_t>(info.st_size);
  attributes.isDirectory = S_ISDIR(info.st_mode);
  // The mode also carries the file type; the mask leaves the bits alone, so 0100644 becomes 0644.
  attributes.posixPermissions = info.st_mode & 07777;
  attributes.modificationDate =
      Date(static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9);
  return attributes;
}

std::optional<ItemResourceValues> FileManager::resourceValuesOfItemAtPath(const std::string& path,
                                                                          FileError* error) const {
  const std::string host = AppSandbox::resolve(path);
  struct stat info {};
  if (host.empty() || ::lstat(host.c_str(), &info) != 0) {
    reportFileError(error, host.empty() ? ENOENT : errno, "read resource values of", path);
    return std::nullopt;
  }
  return resourceValuesOf(info);
}

// Null means only that the path could not be resolved. A folder that is missing or cannot be read
// shows up at the first nextPath call, through the error handler.
std::unique_ptr<DirectoryEnumerator> FileManager::enumeratorAtPath(
    const std::string& path, DirectoryEnumerator::ErrorHandler errorHandler) const {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty()) return nullptr;
  return std::unique_ptr<DirectoryEnumerator>(
      new DirectoryEnumerator(path, host, std::move(errorHandler)));
}

DirectoryEnumerator::DirectoryEnumerator(std::string rootPath, std::string rootHostPath,
                                         ErrorHandler errorHandler)
    : errorHandler_(std::move(errorHandler)) {
  // Trailing slashes go, so that joining a name adds exactly one: "/a//" becomes "/a", while "/"
  // stays as it is.
  const auto trimmed = [](std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  // The root waits here like any subfolder found later, so opening it and reporting its errors
  // take the same route.
  pendingFolder_.emplace(trimmed(std::move(rootPath)), trimmed(std::move(rootHostPath)));
}

DirectoryEnumerator::~DirectoryEnumerator() = default;

bool DirectoryEnumerator::openLevel(const std::string& path, const std::string& hostPath) {
  DIR* dir = ::opendir(hostPath.c_str());
  if (dir == nullptr) {
    FileError error;
    reportFileError(&error, errno, "list", path);
    // The handler decides: false ends the whole walk, true skips just this folder. Without a
    // handler the walk goes on.
    if (errorHandler_ && !errorHandler_(path, error)) stopped_ = true;
    return false;
  }
  Level level{path, hostPath, namesIn(dir), 0};
  ::closedir(dir);
  // readdir gives no useful order; sorting makes the walk repeatable.
  std::sort(level.names.begin(), level.names.end());
  levels_.push_back(std::move(level));
  return true;
}

// Walks depth first, handing out a folder before its content. `levels_` is the stack of folders
// being listed, each with its next index. A folder just handed out waits in `pendingFolder_` and
// is opened at the start of the next call, which leaves the caller time to call skipDescendants.
std::optional<std::string> DirectoryEnumerator::nextPath() {
  if (pendingFolder_ && !stopped_) {
    const auto [path, hostPath] = std::move(*pendingFolder_);
    pendingFolder_.reset();
    openLevel(path, hostPath);
  }
  while (!stopped_ && !levels_.empty()) {
    Level& top = levels_.back();
    // This folder is used up; its parent goes on with the item after it.
    if (top.next == top.names.size()) {
      levels_.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    const auto join = [&name](const std::string& folder) {
      return folder == "/" ? folder + name : folder + "/" + name;
    };
    std::string path = join(top.path);
    std::string hostPath = join(top.hostPath);
    struct stat info {};
    // lstat: a link to a folder is handed out but not entered. An item gone since the listing is
    // still handed out; reading it then fails.
    if (::lstat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      pendingFolder_.emplace(path, std::move(hostPath));
    }
    return path;
  }
  return std::nullopt;
}

// Works only between the nextPath call that handed out a folder and the next one. After an item
// that is no folder nothing is pending, and the call has no effect.
void DirectoryEnumerator::skipDescendants() {
  pendingFolder_.reset();
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(
    const std::string& path, FileError* error) const {
  const std::string host = AppSandbox::resolve(path);
  DIR* dir = host.empty() ? nullptr : ::opendir(host.c_str());
  if (dir == nullptr) {
    reportFileError(error, host.empty() ? ENOENT : errno, "list", path);
    return std::nullopt;
  }
  std::vector<std::string> names = namesIn(dir);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<StoredDirectoryItem>> FileManager::contentsOfStoredDirectoryAtPath(
    const std::string& path, FileError* error) const {
  const auto place = storedPlace(path, "list", error);
  if (!place) return std::nullopt;
  std::string name;
  int code = 0;
  const int parent = openStoredParent(place->home, place->host, &name, &code);
  // If the parent could not be opened, `code` already holds the reason and is reported below.
  const int fd = parent < 0 ? -1 : openFolderAt(parent, name, &code);
  if (parent >= 0) ::close(parent);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (fd >= 0 && dir == nullptr) {
    code = errno;
    ::close(fd);
  }
  if (dir == nullptr) {
    reportFileError(error, code, "list", path);
    return std::nullopt;
  }
  std::vector<StoredDirectoryItem> items;
  // Statuses are taken relative to the open folder, so they belong to the listed items even if the
  // folder's path has since come to mean something else.
  for (auto& itemName : namesIn(dir)) {
    struct stat info {};
    // An item gone since the listing is left out.
    if (::fstatat(::dirfd(dir), itemName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    items.push_back({std::move(itemName), resourceValuesOf(info)});
  }
  ::closedir(dir);
  std::sort(items.begin(), items.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return items;
}

std::optional<URL> FileManager::urlForDirectory(SearchPathDirectory directory, SearchPathDomainMask,
                                                bool create, FileError* error) {
  std::string path;
  switch (directory) {
    case SearchPathDirectory::documentDirectory:
      path = AppSandbox::documentsDirectory();
      break;
    case SearchPathDirectory::cachesDirectory:
      path = AppSandbox::cachesDirectory();
      break;
    case SearchPathDirectory::applicationSupportDirectory:
      path = AppSandbox::applicationSupportDirectory();
      break;
  }
  // Asking for intermediate folders also makes an existing folder a success, so repeated calls
  // with `create` are fine.
  if (create && !createDirectoryAtPath(path, true, error)) return std::nullopt;
  return URL::fileURLWithPath(path, true);
}

URL FileManager::temporaryDirectory() const {
  return URL::fileURLWithPath(AppSandbox::temporaryDirectory(), true);
}

bool FileManager::writeData(const std::string& path, const Bytes& data, bool atomically,
                            FileError* error, const FileAttributes& attributes) {
  return writeBytes(path, data.data(), data.size(), atomically, error, attributes);
}

bool FileManager::writeString(const std::string& path, std::string_view text, bool atomically,
                              FileError* error) {
  return writeBytes(path, text.data(), text.size(), atomically, error, {});
}

// Shared by writeData and writeString. With `atomically`, readers see either the old or the new
// content; otherwise the same file is rewritten and keeps its access bits unless the caller asked
// for others.
bool FileManager::writeBytes(const std::string& path, const void* data, std::size_t size,
                             bool atomically, FileError* error, const FileAttributes& attributes) {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty()) return reportFileError(error, ENOENT, "write", path);
  if (!AppSandbox::mayWrite(host)) return reportFileError(error, EPERM, "write", path);
  const mode_t mode = attributes.posixPermissions ? (*attributes.posixPermissions & 07777)
                                                  : (0666 & ~processUmask());
  const int failure =
      atomically ? writeAtomically(host, data, size, mode)
                 : writeInPlace(host, data, size, mode, attributes.posixPermissions.has_value());
  return failure == 0 || reportFileError(error, failure, "write", path);
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, FileError* error) {
  const std::string host = AppSandbox::resolve(path);
  struct stat info {};
  if (host.empty() || ::stat(host.c_str(), &info) != 0) {
    return reportFileError(error, ENOENT, "set resource value of", path);
  }
  if (!AppSandbox::mayWrite(host))
    return reportFileError(error, EPERM, "set resource value of", path);
  int result = excluded ? ::setxattr(host.c_str(), kBackupAttribute, "1", 1, 0)
                        : ::removexattr(host.c_str(), kBackupAttribute);
  // Clearing a flag that was never set is a success: ENODATA says there was no attribute to
  // remove.
  if (result != 0 && !excluded && errno == ENODATA) result = 0;
  auto& table = sideTable();
  std::lock_guard lock(table.mutex);
  if (result == 0) {
    // The attribute now holds the answer, so an older fallback entry must not contradict it.
    table.excluded.erase(host);
    return true;
  }
  if (errno != ENOTSUP && errno != EPERM) {
    return reportFileError(error, errno, "set resource value of", path);
  }
  // This table lives in memory only, so a flag kept here is gone when the process ends.
  if (excluded) {
    table.excluded.insert(host);
  } else {
    table.excluded.erase(host);
  }
  return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) const {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty()) return false;
  char value = 0;
  // A stored attribute wins over the table; any answer other than exactly one byte falls through
  // to it.
  if (::getxattr(host.c_str(), kBackupAttribute, &value, 1) == 1) return value == '1';
  auto& table = sideTable();
  std::lock_guard lock(table.mutex);
  return table.excluded.count(host) != 0;
}

}  // namespace platform
