#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Writes a zip archive (minizip). Entries are deflated at the default level and dated now. Every
// call answers whether it worked and, when not, gives a readable reason in `error`.
class ZipArchiveWriter {
 public:
  enum class Mode {
    Create,  // a new archive; a file already at the path is replaced
    Append,  // add to the archive at the path (a new one when there is none)
  };

  // Nothing when the archive cannot be opened.
  static std::unique_ptr<ZipArchiveWriter> open(const std::string& path, Mode mode,
                                                std::string* error = nullptr);
  ~ZipArchiveWriter();
  ZipArchiveWriter(const ZipArchiveWriter&) = delete;
  ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

  // One entry holding `bytes`. With `utf8Name` the name is flagged as UTF-8 (general-purpose bit
  // 11).
  bool addEntry(const std::string& name, std::string_view bytes, bool utf8Name,
                std::string* error = nullptr);
  // Writes the central directory. Without it the archive is not complete.
  bool close(std::string* error = nullptr);

 private:
  ZipArchiveWriter(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// Extracts every entry of the archive below `destination` (made when missing), overwriting files
// already there. An archive with an absolute entry name, a ".." component or a symbolic link is
// refused whole before anything is written; links are never made. CRCs are checked.
bool unzipArchive(const std::string& archivePath, const std::string& destination,
                  std::string* error = nullptr);

}  // namespace platform
