/*
 * Wraps a POSIX descriptor in an object that several threads can share. The factories go through
 * one private open, which maps the app's path to a host path and checks the sandbox before the
 * system sees it. After that, reads, writes and seeks take the mutex, check the descriptor and
 * move the same kernel file offset, so each call starts where the last one stopped.
 */
#include "platform/foundation/system/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/system/app_sandbox.h"

namespace platform {

FileHandle::FileHandle(int fd, bool readable, bool writable)
    : fd_(fd), readable_(readable), writable_(writable) {}

FileHandle::~FileHandle() {
  closeFile();
}

std::shared_ptr<FileHandle> FileHandle::open(const std::string& path, bool read, bool write) {
  const std::string host = AppSandbox::resolve(path);
  // Permission is checked on the resolved host path, the same string that is opened below.
  if (host.empty() || (write && !AppSandbox::mayWrite(host))) return nullptr;
  // Without O_CREAT a missing file is an error, and without O_TRUNC existing content stays;
  // writing starts at offset 0 until the caller seeks.
  const int flags = (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
  const int fd = ::open(host.c_str(), flags);
  if (fd < 0) return nullptr;
  return std::shared_ptr<FileHandle>(new FileHandle(fd, read, write));
}

std::shared_ptr<FileHandle> FileHandle::forReadingAtPath(const std::string& path) {
  return open(path, true, false);
}
std::shared_ptr<FileHandle> FileHandle::forWritingAtPath(const std::string& path) {
  return open(path, false, true);
}
std::shared_ptr<FileHandle> FileHandle::forUpdatingAtPath(const std::string& path) {
  return open(path, true, true);
}

std::uint64_t FileHandle::seekToEndOfFile() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return 0;
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool FileHandle::seekToFileOffset(std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::uint64_t FileHandle::offsetInFile() const {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return 0;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::uint64_t>(at);
}

bool FileHandle::write(const Bytes& data) {
  return write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool FileHandle::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || !writable_) return false;
  const char* bytes = text.data();
  std::size_t left = text.size();
  // The system may take only part of the data, so the loop goes on from the first unwritten byte,
  // and a call interrupted by a signal is repeated.
  while (left > 0) {
    const ssize_t n = ::write(fd_, bytes, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

Bytes FileHandle::readDataToEndOfFile() {
  std::lock_guard lock(mutex_);
  Bytes bytes;
  if (fd_ < 0 || !readable_) return bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

Bytes FileHandle::readDataOfLength(std::size_t length) {
  std::lock_guard lock(mutex_);
  // The whole length is allocated up front and trimmed to what was read: asking for 100 bytes with
  // 30 left gives 30.
  Bytes bytes(length);
  std::size_t filled = 0;
  if (fd_ >= 0 && readable_) {
    while (filled < length) {
      const ssize_t n = ::read(fd_, bytes.data() + filled, length - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
  }
  bytes.resize(filled);
  return bytes;
}

void FileHandle::closeFile() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  // With -1 a second close, such as the destructor's after an explicit one, cannot close a
  // descriptor number the system has since reused.
  fd_ = -1;
}

bool FileHandle::isOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

}  // namespace platform
