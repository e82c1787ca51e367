/*
 * Writes zip archives through minizip and unpacks them below a folder. A writer is opened, given
 * entries one at a time, then closed; the minizip handle is its only link to the archive, and a
 * null handle means closed. Unpacking walks the archive twice: the first pass checks each entry
 * name and type and records them, the second makes folders and writes files in that same order.
 * Failures pass through one helper that fills the optional error text and gives false.
 */
#include "platform/zip/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace platform {
namespace {

// Bit 11 of the entry's flag word: 1 << 11 = 0x800.
constexpr unsigned long kUtf8NameFlag = 0x800;

// The result is false in every case, so a caller can report and leave in one statement; a null
// `error` just drops the text.
bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

std::string code(const std::string& what, int rc) { return what + " failed (" + std::to_string(rc) + ")"; }

// Makes each prefix in turn: "a/b/c" tries "a", "a/b", then "a/b/c". Starting at 1 keeps the
// leading "/" of an absolute path from being tried as an empty name.
bool makeFolders(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      const std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also what mkdir gives when a plain file has the name, so the full path is checked to
  // be a folder. An empty path fails here.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether an entry name stays inside the destination: not absolute, no ".." component.
bool staysInside(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  std::size_t start = 0;
  // Compares whole components, so "a/../b" is refused while "..a/b" passes. The `<=` lets the
  // empty piece after a trailing "/" be looked at before the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// The high byte of `version` names the system that made the entry, and for Unix the upper 16 bits
// of `external_fa` hold the file mode. For example 0xA1FF0000 gives mode 0xA1FF, whose type bits
// 0xA000 mean a link.
bool isSymbolicLink(const unz_file_info64& info) {
  const unsigned madeBy = static_cast<unsigned>(info.version >> 8);
  const unsigned long mode = info.external_fa >> 16;
  return madeBy == 3 /* Unix */ && (mode & S_IFMT) == S_IFLNK;
}

}  // namespace

std::unique_ptr<ZipArchiveWriter> ZipArchiveWriter::open(const std::string& path, Mode mode,
                                                         std::string* error) {
  int append = APPEND_STATUS_CREATE;
  // Adding needs an existing file, so Append without one falls back to creating.
  if (mode == Mode::Append && ::access(path.c_str(), F_OK) == 0) append = APPEND_STATUS_ADDINZIP;
  if (append == APPEND_STATUS_CREATE) (void)::unlink(path.c_str());
  zipFile handle = ::zipOpen64(path.c_str(), append);
  if (handle == nullptr) {
    fail(error, "Could not open the archive '" + path + "'");
    return nullptr;
  }
  return std::unique_ptr<ZipArchiveWriter>(new ZipArchiveWriter(handle, path));
}

// Finishes an archive that was not closed, but the result is lost; call close() to learn of a
// failure.
ZipArchiveWriter::~ZipArchiveWriter() {
  if (handle_ != nullptr) ::zipClose(static_cast<zipFile>(handle_), nullptr);
}

bool ZipArchiveWriter::addEntry(const std::string& name, std::string_view bytes, bool utf8Name,
                                std::string* error) {
  if (handle_ == nullptr) return fail(error, "The archive is closed");
  zip_fileinfo info{};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
  info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
  info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
  info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
  info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
  info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
  auto zip = static_cast<zipFile>(handle_);
  // Negative window bits give raw deflate without the zlib header, as zip entries need. The last
  // argument turns on zip64 from 4294967295 bytes up, where the 32-bit size fields no longer
  // suffice.
  int rc = ::zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                     utf8Name ? kUtf8NameFlag : 0, bytes.size() >= 0xffffffffu);
  if (rc != ZIP_OK) return fail(error, code("Opening the entry", rc));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // minizip takes an unsigned length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // makes three writes. Empty data makes none and leaves an empty entry.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    rc = ::zipWriteInFileInZip(zip, bytes.data() + done, chunk);
    if (rc != ZIP_OK) {
      ::zipCloseFileInZip(zip);
      return fail(error, code("Writing the entry", rc));
    }
    done += chunk;
  }
  rc = ::zipCloseFileInZip(zip);
  if (rc != ZIP_OK) return fail(error, code("Closing the entry", rc));
  return true;
}

bool ZipArchiveWriter::close(std::string* error) {
  if (handle_ == nullptr) return fail(error, "The archive is closed");
  const int rc = ::zipClose(static_cast<zipFile>(handle_), nullptr);
  // Cleared even when closing failed, since zipClose has released the handle and the destructor
  // must not close it again.
  handle_ = nullptr;
  if (rc != ZIP_OK) return fail(error, code("Closing the archive", rc));
  return true;
}

bool unzipArchive(const std::string& archivePath, const std::string& destination,
                  std::string* error) {
  unzFile zip = ::unzOpen64(archivePath.c_str());
  if (zip == nullptr) return fail(error, "Not a zip archive: " + archivePath);
  // Closes the archive on every return path below.
  struct Closer {
    unzFile z;
    ~Closer() { ::unzClose(z); }
  } closer{zip};

  struct Entry {
    std::string name;
    bool folder;
  };
  std::vector<Entry> entries;
  int rc = ::unzGoToFirstFile(zip);
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    char name[4096];
    rc = ::unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) return fail(error, code("Reading an entry", rc));
    // minizip cuts a longer name to fit the buffer, so names of 4096 bytes or more are refused
    // instead of used in part.
    if (info.size_filename >= sizeof name) return fail(error, "Entry name too long");
    std::string entry(name, info.size_filename);
    if (!staysInside(entry)) return fail(error, "Entry outside the destination: " + entry);
    if (isSymbolicLink(info)) return fail(error, "Symbolic link entry: " + entry);
    entries.push_back({entry, entry.back() == '/'});
    rc = ::unzGoToNextFile(zip);
  }
  // Running off the end of the list is the normal way out of the loop; another code means the
  // listing broke.
  if (rc != UNZ_END_OF_LIST_OF_FILE) return fail(error, code("Listing the archive", rc));
  if (!makeFolders(destination)) return fail(error, "Could not make " + destination);

  rc = ::unzGoToFirstFile(zip);
  for (const auto& entry : entries) {
    if (rc != UNZ_OK) return fail(error, code("Finding an entry", rc));
    const std::string target = destination + "/" + entry.name;
    if (entry.folder) {
      if (!makeFolders(target.substr(0, target.size() - 1))) return fail(error, "Could not make " + target);
    } else {
      // A slash is sure to be found, because `target` was joined with one.
      const std::size_t slash = target.rfind('/');
      if (!makeFolders(target.substr(0, slash))) return fail(error, "Could not make " + target);
      rc = ::unzOpenCurrentFile(zip);
      if (rc != UNZ_OK) return fail(error, code("Opening " + entry.name, rc));
      (void)::unlink(target.c_str());  // a link already there is replaced, never followed
      std::ofstream file(target, std::ios::binary | std::ios::trunc);
      char buffer[65536];
      int n = 0;
      while ((n = ::unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) file.write(buffer, n);
      const int closed = ::unzCloseCurrentFile(zip);  // UNZ_CRCERROR on a bad checksum
      // Closing flushes the buffered bytes, so a late write failure shows in the stream state
      // tested below.
      file.close();
      if (n < 0) return fail(error, code("Reading " + entry.name, n));
      if (closed != UNZ_OK) return fail(error, code("Checking " + entry.name, closed));
      if (!file) return fail(error, "Could not write " + target);
    }
    // Checked at the top of the next round; after the last entry the end-of-list code is simply
    // left unread.
    rc = ::unzGoToNextFile(zip);
  }
  return true;
}

}  // namespace platform
