#pragma once

// The methods of a test's SQLite file layer that hands every call to the file below it. `File`
// begins with its `sqlite3_file` and answers the file below with `real()`; a layer replaces the
// methods it watches (usually xWrite) in the table it gets.

#include <sqlite3.h>

namespace qvx {

template <class File>
sqlite3_io_methods forwardingFileMethods() {
  // Every call goes to the file's own methods: the system's layer has several kinds.
  struct Call {
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real(); }
    static const sqlite3_io_methods* of(sqlite3_file* f) { return real(f)->pMethods; }
  };
  sqlite3_io_methods m{};
  m.iVersion = 3;
  m.xClose = [](sqlite3_file* f) {
    return Call::of(f) != nullptr ? Call::of(f)->xClose(Call::real(f)) : SQLITE_OK;
  };
  m.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
    return Call::of(f)->xRead(Call::real(f), out, amount, offset);
  };
  m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    return Call::of(f)->xWrite(Call::real(f), data, amount, offset);
  };
  m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
    return Call::of(f)->xTruncate(Call::real(f), size);
  };
  m.xSync = [](sqlite3_file* f, int flags) { return Call::of(f)->xSync(Call::real(f), flags); };
  m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return Call::of(f)->xFileSize(Call::real(f), size);
  };
  m.xLock = [](sqlite3_file* f, int level) { return Call::of(f)->xLock(Call::real(f), level); };
  m.xUnlock = [](sqlite3_file* f, int level) {
    return Call::of(f)->xUnlock(Call::real(f), level);
  };
  m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
    return Call::of(f)->xCheckReservedLock(Call::real(f), out);
  };
  m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return Call::of(f)->xFileControl(Call::real(f), op, arg);
  };
  m.xSectorSize = [](sqlite3_file* f) { return Call::of(f)->xSectorSize(Call::real(f)); };
  m.xDeviceCharacteristics = [](sqlite3_file* f) {
    return Call::of(f)->xDeviceCharacteristics(Call::real(f));
  };
  m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Call::of(f)->xShmMap(Call::real(f), region, size, extend, out);
  };
  m.xShmLock = [](sqlite3_file* f, int offset, int count, int flags) {
    return Call::of(f)->xShmLock(Call::real(f), offset, count, flags);
  };
  m.xShmBarrier = [](sqlite3_file* f) { Call::of(f)->xShmBarrier(Call::real(f)); };
  m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
    return Call::of(f)->xShmUnmap(Call::real(f), deleteFlag);
  };
  m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return Call::of(f)->xFetch(Call::real(f), offset, amount, out);
  };
  m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return Call::of(f)->xUnfetch(Call::real(f), offset, page);
  };
  return m;
}

}  // namespace qvx
