#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

namespace platform {

// An open file. The factories answer null when the file does not exist or cannot be opened (use
// FileManager::createFileAtPath first; it takes the access bits of a new file). Writing is refused
// outside the app's home folder. The handle closes itself when destroyed.
class FileHandle {
 public:
  static std::shared_ptr<FileHandle> forReadingAtPath(const std::string& path);
  static std::shared_ptr<FileHandle> forWritingAtPath(const std::string& path);
  static std::shared_ptr<FileHandle> forUpdatingAtPath(const std::string& path);

  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // The new offset (the file's size); 0 on a closed handle.
  std::uint64_t seekToEndOfFile();
  bool seekToFileOffset(std::uint64_t offset);
  std::uint64_t offsetInFile() const;
  // Writes every byte at the current offset; false on a closed or read-only handle or an error.
  bool write(const Bytes& data);
  bool write(std::string_view text);
  // From the current offset to the end; empty on a closed or write-only handle.
  Bytes readDataToEndOfFile();
  // At most `length` bytes from the current offset (fewer at the end of the file).
  Bytes readDataOfLength(std::size_t length);
  void closeFile();
  bool isOpen() const;

 private:
  FileHandle(int fd, bool readable, bool writable);
  static std::shared_ptr<FileHandle> open(const std::string& path, bool read, bool write);

  mutable std::mutex mutex_;
  int fd_;
  bool readable_;
  bool writable_;
};

}  // namespace platform
