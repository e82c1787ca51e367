#pragma once

#include <cstdint>
#include <string>

namespace qvx::symbols {

// Tells zip archives and Mach-O files apart by the first four bytes of a file.
class QVXFileHelper {
 public:
  // Whether the file begins with the four bytes of `magic`, most significant byte first. A file
  // that cannot be opened or read, or is shorter than four bytes, answers false.
  static bool startsWithMagicNumber(const std::string& path, std::uint32_t magic);
  // A zip archive's local file header: "PK\3\4".
  static bool isZipFile(const std::string& path);
  // A Mach-O or universal file of either byte order, 32 or 64 bits.
  static bool isMachOFile(const std::string& path);
};

}  // namespace qvx::symbols
