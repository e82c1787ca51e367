#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/host/host_url_session.h"
#include "tools/symbol-client/Sources/qvx_http_request.h"
#include "tools/symbol-client/Sources/qvx_results.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"
#include "tools/symbol-client/Sources/qvx_symbol_extractor.h"

namespace qvx::symbols {

using QVXExtractorFactory =
    std::function<std::unique_ptr<QVXSymbolExtractorProto>(std::shared_ptr<QVXRuntimeOptions>)>;

// Runs the one command of a run: the service requests, the extraction and the archive of the
// extracts in the output folder.
class QVXRuntimeController {
 public:
  static constexpr const char* kArchiveName = "quorvaneSymbols.zip";

  // Category General on; the level from the settings ("INFO" when none is given); when a level of
  // FINE or finer was given, the categories from the settings, or all of them when none are
  // named.
  static void initializeDiagnostics();

  // The extractor comes from `factory` (the real one when none is given).
  explicit QVXRuntimeController(std::shared_ptr<QVXRuntimeOptions> options,
                                QVXExtractorFactory factory = nullptr);

  QVXResults execute();
  QVXResults executeInfoCmd();
  QVXResults executeStatusCmd();
  QVXResults executeDeleteCmd();
  QVXResults executeDecodeOnlyCmd();
  QVXResults executeUploadCmd();

  // Packs the extracts into "<outdir>/quorvaneSymbols.zip" and removes the single files once the
  // archive is closed cleanly; nothing (the files kept) when a step fails.
  std::optional<std::string> zipExtracts(const QVXUploadEntries& entries);
  QVXHTTPRequestResult uploadExtract(const QVXSymbolUploadEntry& entry);

  static std::shared_ptr<QVXSymbolUploadEntryIos> defaultSymbolUploadEntryFromRuntimeOptions(
      const QVXRuntimeOptions& options, const std::optional<std::string>& zipFilename);
  static std::shared_ptr<QVXSymbolUploadEntry> androidUploadEntryFromRuntimeOptions(
      const QVXRuntimeOptions& options);

 private:
  QVXResults fromRequest(const QVXHTTPRequestResult& request);
  QVXResults failure(std::int64_t code, const std::string& error);

  std::shared_ptr<QVXRuntimeOptions> runtimeOptions_;
  QVXExtractorFactory factory_;
  std::shared_ptr<platform::HostURLSession> session_;
  std::unique_ptr<QVXHTTPRequestControllerProto> httpRequestController_;
  std::string lastArchiveError_;
};

}  // namespace qvx::symbols
