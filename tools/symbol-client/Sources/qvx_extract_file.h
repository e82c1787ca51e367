#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"
#include "tools/symbol-client/Sources/qvx_symbol_records.h"

namespace qvx::symbols {

using QVXDsymProperties = std::map<std::string, std::string>;

// The extract file: "###QVXLLDB###" followed by one JSON object with "meta", the records ("cus",
// "cs") and the name tables ("nd", "fnd", "end").
class QVXExtractFile {
 public:
  static constexpr const char* kHeader = "###QVXLLDB###";

  // The "meta" object: versions, UUID and architecture, bundle values from the properties
  // ("bundleName" only for a system library) and the slides when there are any.
  static platform::Value buildMeta(const std::string& arch, const std::string& uuid,
                                   const QVXDsymProperties& properties,
                                   const std::optional<std::map<std::string, std::string>>& slides);

  // The file's bytes; nothing, with the JSON writer's reason in `error`, when the JSON cannot be
  // written (no header-only content is ever made).
  static std::optional<std::string> contentData(const platform::Value& meta,
                                                const platform::ValueArray& compileUnitsSymbols,
                                                const platform::ValueArray& codeSymbols,
                                                const QVXNameTables& tables, std::string* error);

  // "<tempDir>/<name>#<short version>#IOS#<arch>.<uuid>_qvxv3.zip". "/" and NUL in the name and
  // the short version become "_", so no value can point the path elsewhere.
  static std::string generateFilename(const std::string& tempDir, const std::string& name,
                                      const std::string& shortVersion, const std::string& arch,
                                      const std::string& uuid);

  struct SaveResult {
    std::uint64_t uncompressedLength = 0;
    std::uint64_t compressedLength = 0;
    float compressionPct = 0;
  };
  // Writes the zip (one deflated entry named like the plain file, UTF-8 flag set) and then the
  // plain file atomically. With `overwriteZip` a new zip replaces any at the path; otherwise the
  // entry is added to it. Any failure (zip step included) answers nothing with `error` set.
  static std::optional<SaveResult> save(const std::string& plainPath, const std::string& zipPath,
                                        const std::string& content, bool overwriteZip,
                                        std::string* error);
};

}  // namespace qvx::symbols
