/*
 * Recognises file types by content: the first four bytes are read as one number and compared with
 * known values. The zip and Mach-O checks both rest on that one comparison, and each call opens
 * the file anew, so no state is kept.
 */
#include "tools/symbol-client/Sources/qvx_file_helper.h"

#include "platform/foundation/host/host_file_manager.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"

namespace qvx::symbols {
namespace {

constexpr std::uint32_t kZipLocalFileHeader = 0x504B0304;
// Both byte orders are listed because the bytes are always read most significant first. A
// little-endian 64-bit file starts with CF FA ED FE and therefore reads as 0xCFFAEDFE.
constexpr std::uint32_t kMachOMagics[] = {
    0xFEEDFACE, 0xCEFAEDFE,  // MH_MAGIC, MH_CIGAM
    0xFEEDFACF, 0xCFFAEDFE,  // MH_MAGIC_64, MH_CIGAM_64
    0xCAFEBABE, 0xBEBAFECA,  // FAT_MAGIC, FAT_CIGAM
    0xCAFEBABF, 0xBFBAFECA,  // FAT_MAGIC_64, FAT_CIGAM_64
};

}  // namespace

bool QVXFileHelper::startsWithMagicNumber(const std::string& path, std::uint32_t magic) {
  auto handle = platform::HostFileHandle::forReadingAtPath(path);
  if (!handle) {
    QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::Extract,
             "Unable to open file for magic number check: %@", path);
    return false;
  }
  const auto bytes = handle->readDataOfLength(4);
  handle->closeFile();
  if (!bytes) {
    QVX_DIAG(QVXLogLevel::WARNING, QVXLogCategory::Extract, "Unable to parse file content (%@): %@",
             path, nullptr);
    return false;
  }
  // Guards the four indexed reads below against a shorter file.
  if (bytes->size() != 4) return false;
  // Each byte is widened before the shift; a plain promotion to int would overflow for a byte of
  // 0x80 or more moved up by 24 bits.
  const std::uint32_t read = (std::uint32_t{(*bytes)[0]} << 24) | (std::uint32_t{(*bytes)[1]} << 16) |
                             (std::uint32_t{(*bytes)[2]} << 8) | std::uint32_t{(*bytes)[3]};
  return read == magic;
}

bool QVXFileHelper::isZipFile(const std::string& path) {
  return startsWithMagicNumber(path, kZipLocalFileHeader);
}

bool QVXFileHelper::isMachOFile(const std::string& path) {
  // Each candidate opens and reads the file again, so a file of another type costs eight opens.
  for (const std::uint32_t magic : kMachOMagics) {
    if (startsWithMagicNumber(path, magic)) return true;
  }
  return false;
}

}  // namespace qvx::symbols
