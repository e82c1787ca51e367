#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/symbol-client/Sources/qvx_developer_tools.h"
#include "tools/symbol-client/Sources/qvx_extract_file.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"
#include "tools/symbol-client/Sources/qvx_symbol_reader.h"
#include "tools/symbol-client/Sources/qvx_symbol_upload_entry.h"

namespace qvx::symbols {

// What the runtime controller sees of the extractor.
class QVXSymbolExtractorProto {
 public:
  virtual ~QVXSymbolExtractorProto() = default;
  // Turns the input into extract files. `rc` is set to 0. False with `error` when the developer
  // tools are missing, the input's kind is unknown, no path list could be made, or a stop halted
  // the run; true otherwise, also when some or all paths were skipped.
  virtual bool extractSymbols(std::string* error, std::int64_t* rc) = 0;
  // Asks a running extraction to halt before its next architecture.
  virtual void stopExtract() = 0;
  // One entry per saved extract, in the order saved.
  virtual std::vector<std::shared_ptr<QVXSymbolUploadEntryIos>> extracts() const = 0;
};

// Reads a dSYM's bundle properties from its Info.plist.
class QVXDsymUtils {
 public:
  explicit QVXDsymUtils(std::shared_ptr<QVXRuntimeOptions> options) : options_(std::move(options)) {}
  // "bundleIdentifier", "bundleVersion", "bundleShortVersionString" (text values) and
  // "fileModificationDate"; false with the first missing key's text.
  bool getPListFromDsymPlistPath(const std::string& plistPath, std::string* error);
  QVXDsymProperties results() const { return results_; }

 private:
  std::shared_ptr<QVXRuntimeOptions> options_;
  QVXDsymProperties results_;
};

class QVXSymbolExtractor : public QVXSymbolExtractorProto {
 public:
  explicit QVXSymbolExtractor(std::shared_ptr<QVXRuntimeOptions> options);

  bool extractSymbols(std::string* error, std::int64_t* rc) override;
  void stopExtract() override;
  std::vector<std::shared_ptr<QVXSymbolUploadEntryIos>> extracts() const override;

  // Input resolution.
  // A zip input is unpacked into "<destination>/<name>.qvxSymbolFile", which becomes the input.
  std::string extractZipFileAtPathIfNeeded(const std::string& path, const std::string& destination);
  QVXInputType determineInputTypeForPath(const std::string& path, std::string* dsymFile);
  static bool checkPathForDSYMCollection(const std::string& folder);
  static std::optional<std::vector<std::string>> getContentsOfPath(const std::string& folder,
                                                                  bool onlyDirectories);
  std::optional<std::vector<std::string>> determinePathsForDSYMExtraction(const std::string& root,
                                                                         QVXInputType type,
                                                                         std::string* error);
  std::optional<std::vector<std::string>> determinePathsForSysFrameworkExtraction(
      const std::string& root, std::string* error);

  // The DWARF file of a dSYM (the last Mach-O entry of its DWARF folder).
  std::optional<std::string> determineDwarfFileName(const std::string& dsymPath);

  QVXDeveloperTools& developerTools() { return tools_; }
  QVXSymbolReader& reader() { return reader_; }

 private:
  bool processSymbolFilesAtPaths(const std::vector<std::string>& paths, std::string* error);
  std::shared_ptr<QVXSymbolUploadEntryIos> uploadEntry(const std::string& arch,
                                                       const std::string& uuid) const;
  bool extractArchitecture(const std::shared_ptr<QVXSymbolUploadEntryIos>& entry,
                           const std::string& symbolsFile, int savedArchitectures,
                           std::string* error);
  bool dumpAndSave(const std::shared_ptr<QVXSymbolUploadEntryIos>& entry,
                   const std::string& symbolsFile, bool createZip, std::string* error);
  bool stopRequested() const;

  std::shared_ptr<QVXRuntimeOptions> options_;
  QVXDeveloperTools tools_;
  QVXSymbolReader reader_;
  QVXDsymProperties properties_;
  std::vector<std::string> seenDsymNames_;
  mutable std::mutex extractsMutex_;
  std::vector<std::shared_ptr<QVXSymbolUploadEntryIos>> extracts_;
  mutable std::mutex stopMutex_;
  bool stop_ = false;
};

}  // namespace qvx::symbols
