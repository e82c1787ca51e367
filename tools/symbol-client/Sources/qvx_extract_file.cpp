/*
 * Builds the content of one extract file, names it and stores it both zipped and plain. The
 * metadata, the record arrays and the three name tables meet in one JSON object behind a fixed
 * text header. The steps share no state: each takes its input as arguments, and the metadata and
 * the content must exist before they can be saved. Failures come back as an empty optional, with
 * the reason passed through the caller's error pointer.
 */
#include "tools/symbol-client/Sources/qvx_extract_file.h"

#include "platform/foundation/host/host_directory.h"
#include "platform/foundation/host/host_file_manager.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"
#include "platform/zip/zip_archive.h"

namespace qvx::symbols {
namespace {

// Replaces characters one for one, so the length stays the same: "a/b" becomes "a_b". A slash left
// in place would add a directory level, and a NUL would end the path early in C file calls.
std::string safeComponent(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '/' || c == '\0') c = '_';
  }
  return out;
}

void putIfPresent(platform::ValueDict& meta, const char* key, const QVXDsymProperties& properties,
                  const char* property) {
  // An absent property leaves its key out of the metadata altogether; a property that is present
  // but empty is still written.
  const auto found = properties.find(property);
  if (found != properties.end()) meta.emplace(key, platform::Value(found->second));
}

}  // namespace

platform::Value QVXExtractFile::buildMeta(
    const std::string& arch, const std::string& uuid, const QVXDsymProperties& properties,
    const std::optional<std::map<std::string, std::string>>& slides) {
  platform::ValueDict meta;
  // The three version numbers are written as JSON strings, not as numbers.
  meta.emplace("dumpVersion", "7");
  meta.emplace("infoVersion", "5");
  meta.emplace("metaVersion", "4");
  meta.emplace("uuid", uuid);
  meta.emplace("arch", arch);
  putIfPresent(meta, "bundleName", properties, "bundleName");
  putIfPresent(meta, "bundle", properties, "bundleIdentifier");
  putIfPresent(meta, "bundleV", properties, "bundleVersion");
  putIfPresent(meta, "bundleS", properties, "bundleShortVersionString");
  // Absent and empty slides are treated alike, so a reader finds either a filled "slides" object
  // or no such key.
  if (slides && !slides->empty()) {
    platform::ValueDict slideDict;
    for (const auto& [command, address] : *slides) slideDict.emplace(command, address);
    meta.emplace("slides", platform::Value(std::move(slideDict)));
  }
  return platform::Value(std::move(meta));
}

std::optional<std::string> QVXExtractFile::contentData(const platform::Value& meta,
                                                       const platform::ValueArray& compileUnitsSymbols,
                                                       const platform::ValueArray& codeSymbols,
                                                       const QVXNameTables& tables,
                                                       std::string* error) {
  platform::ValueDict object;
  object.emplace("meta", meta);
  object.emplace("cus", platform::Value(compileUnitsSymbols));
  object.emplace("cs", platform::Value(codeSymbols));
  object.emplace("nd", tables.symbols.text());
  object.emplace("fnd", tables.files.text());
  object.emplace("end", tables.extras.text());
  auto json = platform::JSONSerialization::dataWithJSONObject(platform::Value(std::move(object)));
  // The caller may pass a null `error`; it then learns of the failure only from the empty result.
  if (!json) {
    if (error != nullptr) *error = json.error();
    return std::nullopt;
  }
  return std::string(kHeader) + *json;
}

std::string QVXExtractFile::generateFilename(const std::string& tempDir, const std::string& name,
                                             const std::string& shortVersion,
                                             const std::string& arch, const std::string& uuid) {
  // The directory goes in unchanged because its slashes are real separators, while the other four
  // values are cleaned one by one. Directory "/tmp", name "My/App", version "1.2", architecture
  // "arm64" and UUID "U" give "/tmp/My_App#1.2#IOS#arm64.U_qvxv3.zip".
  return platform::format("%@/%@#%@#IOS#%@.%@_qvxv3.%@", tempDir, safeComponent(name),
                          safeComponent(shortVersion), safeComponent(arch), safeComponent(uuid),
                          std::string("zip"));
}

std::optional<QVXExtractFile::SaveResult> QVXExtractFile::save(const std::string& plainPath,
                                                               const std::string& zipPath,
                                                               const std::string& content,
                                                               bool overwriteZip,
                                                               std::string* error) {
  auto& files = platform::HostFileManager::defaultManager();
  if (overwriteZip && files.fileExistsAtPath(zipPath)) (void)platform::removeItemAtPath(zipPath);
  // The old plain file goes first, whatever the zip mode, so that a failing zip step does not
  // leave outdated content under that name.
  if (files.fileExistsAtPath(plainPath)) (void)platform::removeItemAtPath(plainPath);

  auto zip = platform::ZipArchiveWriter::open(
      zipPath,
      overwriteZip ? platform::ZipArchiveWriter::Mode::Create : platform::ZipArchiveWriter::Mode::Append,
      error);
  if (!zip) return std::nullopt;
  // Only the last path component names the entry, so the archive holds no directories. The writer
  // must be closed before the size is read below, since closing finishes the archive.
  if (!zip->addEntry(std::string(platform::lastPathComponent(plainPath)), content, true, error) ||
      !zip->close(error)) {
    return std::nullopt;
  }
  SaveResult result;
  result.uncompressedLength = content.size();
  const auto attributes = platform::fileAttributes(zipPath);
  // This is the size of the whole archive on disk, its own headers included, not of the entry's
  // data alone.
  result.compressedLength = attributes ? attributes->size : 0;
  // The share of space saved: 1000 bytes of content in a 250 byte archive give 100 - 25 = 75.
  // Empty content answers 0 to avoid a division by zero, and content smaller than the archive
  // gives a negative value.
  result.compressionPct =
      content.empty() ? 0.0f
                      : 100.0f - 100.0f * static_cast<float>(result.compressedLength) /
                                     static_cast<float>(content.size());
  // Written last, so a new plain file appears only once the zip is complete. If this write fails
  // the caller gets nothing, although the zip stays on disk.
  if (!platform::writeFileAtomically(plainPath, content, error)) return std::nullopt;
  return result;
}

}  // namespace qvx::symbols
