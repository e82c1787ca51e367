#pragma once

// Watches the size of a SQLite database and its write-ahead log as SQLite writes them: a VFS
// registered as the default in front of the system's own one, recording every write and
// truncation of the files whose names begin with the watched path. `peakBytes()` is the largest
// sum of their sizes since `resetPeak()`, at whatever moment it was reached, without polling.
//
// Connections opened while a watch lives use it; close them before the watch ends.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tests/agent/core/Persistence/forwarding_file.h"

namespace qvx {

class FileSizeWatch {
 public:
  explicit FileSizeWatch(std::string pathPrefix) : prefix_(std::move(pathPrefix)) {
    std::lock_guard guard(registry());
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "qvx-file-size-watch";
    vfs_.szOsFile = static_cast<int>(sizeof(WatchedFile)) + base_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &FileSizeWatch::open;
    vfs_.xDelete = &FileSizeWatch::remove;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FileSizeWatch() {
    std::lock_guard guard(registry());
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  FileSizeWatch(const FileSizeWatch&) = delete;
  FileSizeWatch& operator=(const FileSizeWatch&) = delete;

  std::int64_t peakBytes() const {
    std::lock_guard guard(lock_);
    return peak_;
  }
  std::int64_t currentBytes() const {
    std::lock_guard guard(lock_);
    return total_;
  }
  void resetPeak() {
    std::lock_guard guard(lock_);
    peak_ = total_;
  }

 private:
  struct WatchedFile {
    sqlite3_file base;  // first, as SQLite expects
    FileSizeWatch* watch;
    const std::string* name;  // the key in sizes_; null for a file not watched
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };

  static std::mutex& registry() {
    static std::mutex lock;
    return lock;
  }
  static WatchedFile* self(sqlite3_file* file) { return reinterpret_cast<WatchedFile*>(file); }

  void setSize(const std::string* name, std::int64_t size, bool grow) {
    if (name == nullptr) return;
    std::lock_guard guard(lock_);
    std::int64_t& known = sizes_[*name];
    const std::int64_t next = grow ? std::max(known, size) : size;
    total_ += next - known;
    known = next;
    peak_ = std::max(peak_, total_);
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                  int* outFlags) {
    auto* watch = static_cast<FileSizeWatch*>(vfs->pAppData);
    auto* wrapped = self(file);
    wrapped->watch = watch;
    wrapped->name = nullptr;
    const int code = watch->base_->xOpen(watch->base_, name, wrapped->real(), flags, outFlags);
    if (code != SQLITE_OK) {
      file->pMethods = nullptr;
      return code;
    }
    static const sqlite3_io_methods methods = makeMethods();
    file->pMethods = &methods;
    if (name != nullptr && std::string(name).starts_with(watch->prefix_)) {
      std::lock_guard guard(watch->lock_);
      wrapped->name = &watch->sizes_.try_emplace(name, 0).first->first;
    }
    sqlite3_int64 size = 0;
    if (wrapped->real()->pMethods->xFileSize(wrapped->real(), &size) == SQLITE_OK) {
      watch->setSize(wrapped->name, size, false);
    }
    return SQLITE_OK;
  }

  static int remove(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
    auto* watch = static_cast<FileSizeWatch*>(vfs->pAppData);
    const int code = watch->base_->xDelete(watch->base_, name, syncDirectory);
    if (code == SQLITE_OK && name != nullptr) {
      std::lock_guard guard(watch->lock_);
      const auto found = watch->sizes_.find(name);
      if (found != watch->sizes_.end()) {
        watch->total_ -= found->second;
        found->second = 0;
      }
    }
    return code;
  }

  static sqlite3_io_methods makeMethods() {
    sqlite3_io_methods m = forwardingFileMethods<WatchedFile>();
    m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
      const int code = self(f)->real()->pMethods->xWrite(self(f)->real(), data, amount, offset);
      if (code == SQLITE_OK) self(f)->watch->setSize(self(f)->name, offset + amount, true);
      return code;
    };
    m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      const int code = self(f)->real()->pMethods->xTruncate(self(f)->real(), size);
      if (code == SQLITE_OK) self(f)->watch->setSize(self(f)->name, size, false);
      return code;
    };
    return m;
  }

  std::string prefix_;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  mutable std::mutex lock_;
  std::map<std::string, std::int64_t> sizes_;
  std::int64_t total_ = 0;
  std::int64_t peak_ = 0;
};

}  // namespace qvx
