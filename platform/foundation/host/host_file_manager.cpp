/*
 * Answers questions about host files and reads them with POSIX calls, through one process-wide
 * manager that can be exchanged. Installing swaps a shared pointer under a lock, and the scoped
 * installer puts the former manager back when it is destroyed. Both whole-file readers share one
 * read loop, and only the text reader turns its error code into a message. A file handle works
 * apart from the manager and owns its descriptor.
 */
#include "platform/foundation/host/host_file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/foundation/values/text.h"

namespace platform {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<HostFileManager> manager = std::make_shared<HostFileManager>();
};

Installed& installed() {
  static Installed& i = *new Installed;  // never destroyed: files work until the end
  return i;
}

// The platform's texts for a file that could not be read.
std::string readErrorText(const std::string& path, int error) {
  const std::string name = "“" + std::string(lastPathComponent(path)) + "”";
  switch (error) {
    case ENOENT:
      return "The file " + name + " couldn’t be opened because there is no such file.";
    case EACCES:
    case EPERM:
      return "The file " + name +
             " couldn’t be opened because you don’t have permission to view it.";
    default:
      return "The file " + name + " couldn’t be opened.";
  }
}

// Appends to `out`, which may hold part of the file when this fails; the callers then drop it. A
// folder can be opened for reading, but fails at the first read.
bool readAll(const std::string& path, Bytes& out, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may change errno.
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return true;
}

}  // namespace

// The lock covers only the lookup. The reference stays valid as long as that manager is installed
// or someone else holds a pointer to it.
HostFileManager& HostFileManager::defaultManager() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  return *i.manager;
}

std::shared_ptr<HostFileManager> HostFileManager::install(
    std::shared_ptr<HostFileManager> manager) {
  if (!manager) manager = std::make_shared<HostFileManager>();
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  // After the swap `manager` holds the former one, so if the caller discards it, it is destroyed
  // after the lock is released.
  std::swap(i.manager, manager);
  return manager;
}

ScopedHostFileManager::ScopedHostFileManager(std::shared_ptr<HostFileManager> manager)
    : previous_(HostFileManager::install(std::move(manager))) {}

// Scopes must end in the reverse order of their creation, or a manager from an ended scope is put
// back.
ScopedHostFileManager::~ScopedHostFileManager() {
  HostFileManager::install(std::move(previous_));
}

bool HostFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    if (isDirectory != nullptr) *isDirectory = false;
    return false;
  }
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

// access() checks with the real user id, not the effective one.
bool HostFileManager::isReadableFileAtPath(const std::string& path) const {
  return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

bool HostFileManager::isWritableFileAtPath(const std::string& path) const {
  return !path.empty() && ::access(path.c_str(), W_OK) == 0;
}

bool HostFileManager::createDirectoryAtPath(const std::string& path,
                                            bool withIntermediateDirectories, mode_t mode,
                                            std::string* error) const {
  // Takes the code as a value because later calls may change errno.
  const auto fail = [&](const std::string& at, int code) {
    if (error != nullptr) {
      *error = "Could not create the folder “" + at + "”: " + std::strerror(code);
    }
    return false;
  };
  if (path.empty()) return fail(path, ENOENT);
  if (!withIntermediateDirectories) {
    return ::mkdir(path.c_str(), mode) == 0 || fail(path, errno);
  }
  // Each prefix ending before a "/", then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), mode) != 0) {
      const int code = errno;
      bool isDirectory = false;
      // Trying mkdir() first and looking afterwards accepts a folder that another process makes at
      // the same moment. Where something other than a folder is in the way, the error becomes
      // ENOTDIR instead of EEXIST.
      if (code != EEXIST || !fileExistsAtPath(prefix, &isDirectory) || !isDirectory) {
        return fail(prefix, code == EEXIST ? ENOTDIR : code);
      }
    }
    if (end == std::string::npos) return true;
  }
}

std::optional<Bytes> HostFileManager::contentsAtPath(const std::string& path) const {
  Bytes bytes;
  int code = 0;
  if (!readAll(path, bytes, code)) return std::nullopt;
  return bytes;
}

std::optional<std::string> HostFileManager::stringWithContentsOfFile(const std::string& path,
                                                                     std::string* error) const {
  Bytes bytes;
  int code = 0;
  if (!readAll(path, bytes, code)) {
    if (error != nullptr) *error = readErrorText(path, code);
    return std::nullopt;
  }
  std::string text(bytes.begin(), bytes.end());
  if (!isValidUTF8(text)) {
    if (error != nullptr) {
      *error = "The file “" + std::string(lastPathComponent(path)) +
               "” couldn’t be opened using text encoding Unicode (UTF-8).";
    }
    return std::nullopt;
  }
  return text;
}

std::string HostFileManager::currentDirectoryPath() const {
  std::string buffer(4096, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      // Cuts off the unused zero bytes after the path.
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    // A deleted current folder fails with ENOENT.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::unique_ptr<HostFileHandle> HostFileHandle::forReadingAtPath(const std::string& path) {
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<HostFileHandle>(new HostFileHandle(fd));
}

HostFileHandle::~HostFileHandle() {
  closeFile();
}

// Loops because one read() may give less than asked, so a short result means the end of the file,
// and at the end the result is empty but present. A read error drops the bytes this call already
// got. After closeFile() there is no result.
std::optional<Bytes> HostFileHandle::readDataOfLength(std::size_t length) {
  if (fd_ < 0) return std::nullopt;
  Bytes bytes(length);
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd_, bytes.data() + got, length - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

void HostFileHandle::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call harmless, which matters because the destructor calls this too.
  fd_ = -1;
}

}  // namespace platform
