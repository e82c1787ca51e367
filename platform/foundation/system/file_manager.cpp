#include "platform/foundation/system/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/foundation/system/app_sandbox.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBackupAttribute = "user.qvx.excluded_from_backup";

mode_t processUmask() {
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Umask:", 0) == 0)
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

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

std::string parentOf(const std::string& hostPath) {
  const auto slash = hostPath.rfind('/');
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

// Writes into a new temporary file beside `hostPath` and renames it over the target.
int writeAtomically(const std::string& hostPath, const void* data, std::size_t size, mode_t mode) {
  const auto slash = hostPath.rfind('/');
  std::string temp = parentOf(hostPath) + "/." + hostPath.substr(slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int failure = 0;
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, data, size)) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), hostPath.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temp.c_str());
  return failure;
}

int writeInPlace(const std::string& hostPath, const void* data, std::size_t size, mode_t mode) {
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  int failure = writeAll(fd, data, size) ? 0 : errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

// Items flagged where the file system keeps no extended attributes.
struct SideTable {
  std::mutex mutex;
  std::set<std::string> excluded;
};
SideTable& sideTable() {
  static SideTable& t = *new SideTable;  // never destroyed
  return t;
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

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  const std::string host = AppSandbox::resolve(path);
  struct stat info {};
  if (host.empty() || ::stat(host.c_str(), &info) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

bool FileManager::checkPromisedItemIsReachable(const URL& url, FileError* error) const {
  constexpr const char* kOperation = "checkPromisedItemIsReachable";
  if (!url.isFileURL()) {
    return reportFileError(error, EPROTONOSUPPORT, kOperation, url.absoluteString());
  }
  const std::string host = url.path().empty() ? std::string() : AppSandbox::resolve(url.path());
  if (host.empty()) return reportFileError(error, ENOENT, kOperation, url.path());
  struct stat info {};
  if (::stat(host.c_str(), &info) != 0) return reportFileError(error, errno, kOperation, url.path());
  return true;
}

bool FileManager::createFileAtPath(const std::string& path, const Bytes& contents,
                                   const FileAttributes& attributes) {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty() || !AppSandbox::mayWrite(host)) return false;
  const mode_t mode = attributes.posixPermissions ? (*attributes.posixPermissions & 07777)
                                                  : (0666 & ~processUmask());
  return writeAtomically(host, contents.data(), contents.size(), mode) == 0;
}

std::optional<Bytes> FileManager::contentsAtPath(const std::string& path, FileError* error) const {
  const std::string host = AppSandbox::resolve(path);
  const int fd = host.empty() ? -1 : ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reportFileError(error, host.empty() ? ENOENT : errno, "read", path);
    return std::nullopt;
  }
  Bytes bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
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

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                        FileError* error) {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty()) return reportFileError(error, ENOENT, "create folder", path);
  struct stat info {};
  if (::stat(host.c_str(), &info) == 0) {
    if (withIntermediateDirectories && S_ISDIR(info.st_mode)) return true;
    return reportFileError(error, EEXIST, "create folder", path);
  }
  if (!AppSandbox::mayWrite(host)) return reportFileError(error, EPERM, "create folder", path);
  if (withIntermediateDirectories) {
    std::error_code ec;
    fs::create_directories(host, ec);
    if (ec) return reportFileError(error, ec.value(), "create folder", path);
    return true;
  }
  if (::mkdir(host.c_str(), 0777) != 0) return reportFileError(error, errno, "create folder", path);
  return true;
}

bool FileManager::removeItemAtPath(const std::string& path, FileError* error) {
  const std::string host = AppSandbox::resolve(path);
  struct stat info {};
  if (host.empty() || ::lstat(host.c_str(), &info) != 0) {
    return reportFileError(error, ENOENT, "remove", path);
  }
  if (!AppSandbox::mayWrite(host)) return reportFileError(error, EPERM, "remove", path);
  std::error_code ec;
  fs::remove_all(host, ec);
  if (ec) return reportFileError(error, ec.value(), "remove", path);
  std::lock_guard lock(sideTable().mutex);
  auto& excluded = sideTable().excluded;
  for (auto it = excluded.begin(); it != excluded.end();) {
    it = AppSandbox::isWithin(*it, host) ? excluded.erase(it) : std::next(it);
  }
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
  if (!AppSandbox::mayWrite(from)) return reportFileError(error, EPERM, "move", source);
  if (!AppSandbox::mayWrite(to)) return reportFileError(error, EPERM, "move", destination);
  if (::lstat(to.c_str(), &info) == 0) return reportFileError(error, EEXIST, "move", destination);
  if (::rename(from.c_str(), to.c_str()) != 0) return reportFileError(error, errno, "move", source);
  return true;
}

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
  attributes.posixPermissions = info.st_mode & 07777;
  attributes.modificationDate =
      Date(static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9);
  return attributes;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(
    const std::string& path, FileError* error) const {
  const std::string host = AppSandbox::resolve(path);
  DIR* dir = host.empty() ? nullptr : ::opendir(host.c_str());
  if (dir == nullptr) {
    reportFileError(error, host.empty() ? ENOENT : errno, "list", path);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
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
  if (create && !createDirectoryAtPath(path, true, error)) return std::nullopt;
  return URL::fileURLWithPath(path, true);
}

URL FileManager::temporaryDirectory() const {
  return URL::fileURLWithPath(AppSandbox::temporaryDirectory(), true);
}

bool FileManager::writeData(const std::string& path, const Bytes& data, bool atomically,
                            FileError* error) {
  return writeString(path,
                     std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                     atomically, error);
}

bool FileManager::writeString(const std::string& path, std::string_view text, bool atomically,
                              FileError* error) {
  const std::string host = AppSandbox::resolve(path);
  if (host.empty()) return reportFileError(error, ENOENT, "write", path);
  if (!AppSandbox::mayWrite(host)) return reportFileError(error, EPERM, "write", path);
  const mode_t mode = 0666 & ~processUmask();
  const int failure = atomically ? writeAtomically(host, text.data(), text.size(), mode)
                                 : writeInPlace(host, text.data(), text.size(), mode);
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
  if (result != 0 && !excluded && errno == ENODATA) result = 0;
  auto& table = sideTable();
  std::lock_guard lock(table.mutex);
  if (result == 0) {
    table.excluded.erase(host);
    return true;
  }
  if (errno != ENOTSUP && errno != EPERM) {
    return reportFileError(error, errno, "set resource value of", path);
  }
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
  if (::getxattr(host.c_str(), kBackupAttribute, &value, 1) == 1) return value == '1';
  auto& table = sideTable();
  std::lock_guard lock(table.mutex);
  return table.excluded.count(host) != 0;
}

}  // namespace platform
