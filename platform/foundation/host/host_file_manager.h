#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace platform {

// Files and folders as a command-line program sees them: plain host paths, no simulated device and
// no sandbox. Virtual, so that a test can replace one answer (CI runs as root, so "not readable"
// cannot be made with file modes there).
class HostFileManager {
 public:
  virtual ~HostFileManager() = default;

  // The installed manager (the plain one unless a test installed another).
  static HostFileManager& defaultManager();
  // Installs `manager` (null: the plain one) and answers the one installed before.
  static std::shared_ptr<HostFileManager> install(std::shared_ptr<HostFileManager> manager);

  // Whether something is at the path (links followed); `isDirectory` tells whether it is a folder.
  virtual bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr) const;
  // access(2) with R_OK and W_OK.
  virtual bool isReadableFileAtPath(const std::string& path) const;
  virtual bool isWritableFileAtPath(const std::string& path) const;
  // Makes the folder, and with `withIntermediateDirectories` its missing parents, each with `mode`
  // (less the umask). An existing folder is success only with `withIntermediateDirectories`.
  // On failure `error` (when given) gets a readable text.
  virtual bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                     mode_t mode, std::string* error = nullptr) const;
  // The whole file; nothing when it cannot be read.
  virtual std::optional<Bytes> contentsAtPath(const std::string& path) const;
  // The whole file as UTF-8 text; nothing, with the platform's error text in `error`, when it
  // cannot be read or is not UTF-8.
  virtual std::optional<std::string> stringWithContentsOfFile(const std::string& path,
                                                              std::string* error = nullptr) const;
  // The process's current folder; empty when it cannot be determined (for example when it was
  // deleted).
  virtual std::string currentDirectoryPath() const;
};

// Installs a file manager for its lifetime, then puts the previous one back.
class ScopedHostFileManager {
 public:
  explicit ScopedHostFileManager(std::shared_ptr<HostFileManager> manager);
  ~ScopedHostFileManager();
  ScopedHostFileManager(const ScopedHostFileManager&) = delete;
  ScopedHostFileManager& operator=(const ScopedHostFileManager&) = delete;

 private:
  std::shared_ptr<HostFileManager> previous_;
};

// A file opened for reading.
class HostFileHandle {
 public:
  // Nothing when the file cannot be opened.
  static std::unique_ptr<HostFileHandle> forReadingAtPath(const std::string& path);
  ~HostFileHandle();
  HostFileHandle(const HostFileHandle&) = delete;
  HostFileHandle& operator=(const HostFileHandle&) = delete;

  // Up to `length` bytes (fewer at the end of the file); nothing on a read error (a folder, for
  // instance).
  std::optional<Bytes> readDataOfLength(std::size_t length);
  void closeFile();

 private:
  explicit HostFileHandle(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace platform
