#include "agent/ios-core/Persistence/Database/sqlite_gathered_log.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// A commit of a few rows writes about six frames, and each frame is two writes: on a machine
// where a system call is dear, those writes were most of a commit's time. The layer keeps the
// frames of a transaction in memory while they come in order and writes them as one when the
// commit frame's page arrives (or when the gathered bytes reach kMostGathered).
//
// The log's format (what SQLite writes): a 32-byte header, then frames of a 24-byte header and a
// page each; a frame header's second big-endian word is the database's size in pages after a
// commit, 0 in every frame but a transaction's last. SQLite writes a frame as its header and then
// its page, each in one call; a write that does not fit that pattern is written as it comes, after
// what was gathered.

namespace qvx::gathered_log {
namespace {

constexpr sqlite3_int64 kLogHeaderBytes = 32;
constexpr int kFrameHeaderBytes = 24;
constexpr std::size_t kMostGathered = 256 << 10;
// The default layer cuts a write of 128 KiB or more short (to its length modulo 128 KiB) and then
// reports the disk full: gathered bytes go down in parts below that.
constexpr std::size_t kMostPerWrite = 124 << 10;
constexpr char kName[] = "qvx-gathered-log";

bool isPageSize(int bytes) {
  return bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0;
}

struct GatheredFile {
  sqlite3_file base;  // what SQLite holds: its methods are the layer's
  sqlite3_file* real = nullptr;  // the default layer's file, in the same allocation
  bool log = false;              // only a write-ahead log gathers
  std::vector<unsigned char> gathered;
  sqlite3_int64 start = 0;  // the file offset of gathered[0]
  bool headerGathered = false;  // the last write gathered was a frame header
  bool commitFrame = false;     // ... of a commit frame
  // A gathered write that failed: every later write and sync of the transaction fails with it,
  // until SQLite writes again at or before the first byte lost (after its rollback), so that no
  // commit frame follows frames that never reached the file.
  int failure = SQLITE_OK;
  sqlite3_int64 lostFrom = 0;

  sqlite3_int64 end() const { return start + static_cast<sqlite3_int64>(gathered.size()); }
};

GatheredFile* of(sqlite3_file* file) { return reinterpret_cast<GatheredFile*>(file); }

int flush(GatheredFile& file) {
  if (file.gathered.empty()) return SQLITE_OK;
  int code = SQLITE_OK;
  for (std::size_t from = 0; from < file.gathered.size() && code == SQLITE_OK;
       from += kMostPerWrite) {
    const std::size_t part = std::min(kMostPerWrite, file.gathered.size() - from);
    code = file.real->pMethods->xWrite(file.real, file.gathered.data() + from,
                                       static_cast<int>(part),
                                       file.start + static_cast<sqlite3_int64>(from));
  }
  if (code != SQLITE_OK && file.failure == SQLITE_OK) {
    file.failure = code;
    file.lostFrom = file.start;
  }
  file.gathered.clear();
  file.headerGathered = false;
  return code;
}

// False when there is no memory for it: the caller then writes what was gathered and the write.
bool gather(GatheredFile& file, const void* data, int amount, sqlite3_int64 offset) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  try {
    file.gathered.insert(file.gathered.end(), bytes, bytes + amount);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (file.gathered.size() == static_cast<std::size_t>(amount)) file.start = offset;
  return true;
}

int xClose(sqlite3_file* handle) {
  GatheredFile& file = *of(handle);
  flush(file);
  const int code = file.real->pMethods != nullptr ? file.real->pMethods->xClose(file.real)
                                                  : SQLITE_OK;
  file.~GatheredFile();
  return code;
}

int xRead(sqlite3_file* handle, void* data, int amount, sqlite3_int64 offset) {
  GatheredFile& file = *of(handle);
  if (const int code = flush(file); code != SQLITE_OK) return code;
  if (file.failure != SQLITE_OK && offset + amount > file.lostFrom) return file.failure;
  return file.real->pMethods->xRead(file.real, data, amount, offset);
}

int xWrite(sqlite3_file* handle, const void* data, int amount, sqlite3_int64 offset) {
  GatheredFile& file = *of(handle);
  if (!file.log) return file.real->pMethods->xWrite(file.real, data, amount, offset);
  if (file.failure != SQLITE_OK) {
    if (offset > file.lostFrom) return file.failure;
    file.failure = SQLITE_OK;
  }
  const bool inOrder = file.gathered.empty() || offset == file.end();
  if (inOrder && offset >= kLogHeaderBytes) {
    if (amount == kFrameHeaderBytes && !file.headerGathered && gather(file, data, amount, offset)) {
      const auto* bytes = static_cast<const unsigned char*>(data);
      file.headerGathered = true;
      file.commitFrame = (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
      return SQLITE_OK;
    }
    if (file.headerGathered && isPageSize(amount) &&
        (offset - kFrameHeaderBytes - kLogHeaderBytes) % (amount + kFrameHeaderBytes) == 0 &&
        gather(file, data, amount, offset)) {
      file.headerGathered = false;
      if (file.commitFrame || file.gathered.size() >= kMostGathered) return flush(file);
      return SQLITE_OK;
    }
  }
  if (const int code = flush(file); code != SQLITE_OK) return code;
  return file.real->pMethods->xWrite(file.real, data, amount, offset);
}

int xTruncate(sqlite3_file* handle, sqlite3_int64 size) {
  GatheredFile& file = *of(handle);
  flush(file);
  if (size <= file.lostFrom) file.failure = SQLITE_OK;
  return file.real->pMethods->xTruncate(file.real, size);
}

int xSync(sqlite3_file* handle, int flags) {
  GatheredFile& file = *of(handle);
  if (const int code = flush(file); code != SQLITE_OK) return code;
  if (file.failure != SQLITE_OK) return file.failure;
  return file.real->pMethods->xSync(file.real, flags);
}

int xFileSize(sqlite3_file* handle, sqlite3_int64* size) {
  GatheredFile& file = *of(handle);
  if (const int code = flush(file); code != SQLITE_OK) return code;
  return file.real->pMethods->xFileSize(file.real, size);
}

int xLock(sqlite3_file* handle, int level) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xLock(real, level);
}

int xUnlock(sqlite3_file* handle, int level) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xUnlock(real, level);
}

int xCheckReservedLock(sqlite3_file* handle, int* reserved) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xCheckReservedLock(real, reserved);
}

int xFileControl(sqlite3_file* handle, int op, void* argument) {
  GatheredFile& file = *of(handle);
  // A file control may look at the file (its size, its data on the disk): it finds it whole.
  // A failed write here is remembered and fails the transaction's next write.
  flush(file);
  return file.real->pMethods->xFileControl(file.real, op, argument);
}

int xSectorSize(sqlite3_file* handle) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xSectorSize(real);
}

int xDeviceCharacteristics(sqlite3_file* handle) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xDeviceCharacteristics(real);
}

int xShmMap(sqlite3_file* handle, int region, int regionSize, int extend, void volatile** address) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xShmMap(real, region, regionSize, extend, address);
}

int xShmLock(sqlite3_file* handle, int offset, int count, int flags) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xShmLock(real, offset, count, flags);
}

void xShmBarrier(sqlite3_file* handle) {
  sqlite3_file* real = of(handle)->real;
  real->pMethods->xShmBarrier(real);
}

int xShmUnmap(sqlite3_file* handle, int deleteFlag) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xShmUnmap(real, deleteFlag);
}

int xFetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** pointer) {
  GatheredFile& file = *of(handle);
  if (const int code = flush(file); code != SQLITE_OK) return code;
  return file.real->pMethods->xFetch(file.real, offset, amount, pointer);
}

int xUnfetch(sqlite3_file* handle, sqlite3_int64 offset, void* pointer) {
  sqlite3_file* real = of(handle)->real;
  return real->pMethods->xUnfetch(real, offset, pointer);
}

// A table per version of the default layer's files, so that SQLite calls only what they have.
constexpr sqlite3_io_methods methodsOfVersion(int version) {
  return {version,     xClose,  xRead,   xWrite,      xTruncate,          xSync,
          xFileSize,   xLock,   xUnlock, xCheckReservedLock,          xFileControl,
          xSectorSize, xDeviceCharacteristics,        xShmMap,            xShmLock,
          xShmBarrier, xShmUnmap, xFetch, xUnfetch};
}
const sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2),
                                       methodsOfVersion(3)};

// The real file lies behind the layer's own part of the allocation, at an aligned offset.
constexpr int kOwnBytes =
    static_cast<int>((sizeof(GatheredFile) + alignof(std::max_align_t) - 1) /
                     alignof(std::max_align_t) * alignof(std::max_align_t));

// The file layer below a layer (the default when a connection asked for the layer).
sqlite3_vfs* under(sqlite3_vfs* layer) { return static_cast<sqlite3_vfs*>(layer->pAppData); }

int xOpen(sqlite3_vfs* layer, sqlite3_filename name, sqlite3_file* handle, int flags,
          int* outFlags) {
  sqlite3_vfs* real = under(layer);
  auto* file = new (handle) GatheredFile();
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<unsigned char*>(handle) + kOwnBytes);
  file->log = (flags & SQLITE_OPEN_WAL) != 0;
  std::memset(file->real, 0, static_cast<std::size_t>(real->szOsFile));
  const int code = real->xOpen(real, name, file->real, flags, outFlags);
  if (file->real->pMethods == nullptr) {
    // Nothing to close: SQLite calls no method of a file without methods.
    file->~GatheredFile();
    handle->pMethods = nullptr;
    return code == SQLITE_OK ? SQLITE_CANTOPEN : code;
  }
  const int version = file->real->pMethods->iVersion;
  file->base.pMethods = &kMethods[version < 1 ? 0 : version > 3 ? 2 : version - 1];
  return code;
}

int xDelete(sqlite3_vfs* layer, const char* name, int syncDirectory) {
  return under(layer)->xDelete(under(layer), name, syncDirectory);
}
int xAccess(sqlite3_vfs* layer, const char* name, int flags, int* result) {
  return under(layer)->xAccess(under(layer), name, flags, result);
}
int xFullPathname(sqlite3_vfs* layer, const char* name, int size, char* out) {
  return under(layer)->xFullPathname(under(layer), name, size, out);
}
void* xDlOpen(sqlite3_vfs* layer, const char* name) {
  return under(layer)->xDlOpen(under(layer), name);
}
void xDlError(sqlite3_vfs* layer, int size, char* message) {
  under(layer)->xDlError(under(layer), size, message);
}
void (*xDlSym(sqlite3_vfs* layer, void* library, const char* symbol))(void) {
  return under(layer)->xDlSym(under(layer), library, symbol);
}
void xDlClose(sqlite3_vfs* layer, void* library) {
  under(layer)->xDlClose(under(layer), library);
}
int xRandomness(sqlite3_vfs* layer, int size, char* out) {
  return under(layer)->xRandomness(under(layer), size, out);
}
int xSleep(sqlite3_vfs* layer, int microseconds) {
  return under(layer)->xSleep(under(layer), microseconds);
}
int xCurrentTime(sqlite3_vfs* layer, double* now) {
  return under(layer)->xCurrentTime(under(layer), now);
}
int xGetLastError(sqlite3_vfs* layer, int size, char* out) {
  return under(layer)->xGetLastError(under(layer), size, out);
}
int xCurrentTimeInt64(sqlite3_vfs* layer, sqlite3_int64* now) {
  return under(layer)->xCurrentTimeInt64(under(layer), now);
}

struct Layer {
  sqlite3_vfs vfs{};
  std::string name;
};

}  // namespace

const char* vfsName() {
  // The layers made so far, one per default they were asked over; registered layers stay for
  // the process's life (SQLite keeps pointers to them), so they are never destroyed.
  static std::mutex lock;
  static auto& layers = *new std::vector<std::unique_ptr<Layer>>();
  std::lock_guard guard(lock);
  sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
  // A default layer older than version 2 lacks the calls forwarded here.
  if (found == nullptr || found->iVersion < 2 || found->xCurrentTimeInt64 == nullptr) {
    return nullptr;
  }
  for (const auto& layer : layers) {
    if (under(&layer->vfs) == found || &layer->vfs == found) return layer->name.c_str();
  }
  auto layer = std::make_unique<Layer>();
  layer->name = layers.empty() ? kName : kName + ("-" + std::to_string(layers.size()));
  sqlite3_vfs& vfs = layer->vfs;
  vfs.iVersion = 2;
  vfs.szOsFile = kOwnBytes + found->szOsFile;
  vfs.mxPathname = found->mxPathname;
  vfs.zName = layer->name.c_str();
  vfs.pAppData = found;
  vfs.xOpen = xOpen;
  vfs.xDelete = xDelete;
  vfs.xAccess = xAccess;
  vfs.xFullPathname = xFullPathname;
  vfs.xDlOpen = xDlOpen;
  vfs.xDlError = xDlError;
  vfs.xDlSym = xDlSym;
  vfs.xDlClose = xDlClose;
  vfs.xRandomness = xRandomness;
  vfs.xSleep = xSleep;
  vfs.xCurrentTime = xCurrentTime;
  vfs.xGetLastError = xGetLastError;
  vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  layers.push_back(std::move(layer));
  return layers.back()->name.c_str();
}

}  // namespace qvx::gathered_log
