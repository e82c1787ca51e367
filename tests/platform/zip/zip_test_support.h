/*
 * Small helpers for the zip tests: one returns a file's raw bytes, the other lists an archive's
 * entries through minizip, independently of the code being tested.
 */
#pragma once

#include <unzip.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform::test {

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One entry of a zip archive as minizip reads it back (CRC checked).
struct ZipEntryRead {
  std::string name;
  unsigned long flag;
  unsigned long method;
  std::string bytes;
  bool crcGood;
};

inline std::vector<ZipEntryRead> readZipEntries(const std::string& path) {
  std::vector<ZipEntryRead> out;
  unzFile z = unzOpen64(path.c_str());
  // An archive that cannot be opened gives an empty list, so callers should check the size before
  // they index it.
  if (z == nullptr) return out;
  for (int rc = unzGoToFirstFile(z); rc == UNZ_OK; rc = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[1024];
    unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string bytes(info.uncompressed_size, '\0');
    unzOpenCurrentFile(z);
    unzReadCurrentFile(z, bytes.data(), static_cast<unsigned>(bytes.size()));
    // Minizip reports a CRC mismatch on closing, and only for an entry read to its end, hence the
    // full-size read before it.
    const bool crcGood = unzCloseCurrentFile(z) == UNZ_OK;
    out.push_back({name, info.flag, info.compression_method, bytes, crcGood});
  }
  unzClose(z);
  return out;
}

}  // namespace platform::test
