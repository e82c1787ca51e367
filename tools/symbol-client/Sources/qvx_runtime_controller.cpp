/*
 * Carries out the one command of a run and wraps its outcome in a QVXResults. execute picks the
 * method: info, status and delete send a single request, decode extracts the symbols and packs
 * them, and upload does the same and then sends the archive, or sends a given file as it stands. A
 * step that fails ends the command through failure, which logs the reason. zipExtracts leaves its
 * error text in lastArchiveError_, and its callers read that right after it returns nothing. The
 * options object is shared with the request controller, the extractor and the results.
 */
#include "tools/symbol-client/Sources/qvx_runtime_controller.h"

#include <cinttypes>

#include "platform/foundation/host/host_directory.h"
#include "platform/foundation/host/host_file_manager.h"
#include "platform/foundation/host/host_paths.h"
#include "platform/foundation/host/standard_output.h"
#include "platform/zip/zip_archive.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_properties.h"

namespace qvx::symbols {

namespace {

const std::string kRule(146, '=');
constexpr const char* kProcessingFailed = "Error occured while processing the symbol files.";

std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// When every symbol file was skipped (unreadable DWARF, no architecture, no DWARF file at all),
// the run has nothing to pack or send; `reason` is the last skip's reason, when one was given.
std::string nothingExtracted(const std::optional<std::string>& input, const std::string& reason) {
  const std::string where = input && !input->empty() ? " in '" + *input + "'" : std::string();
  return "No symbols could be extracted from the symbol files" + where +
         "; nothing was written or uploaded." +
         (reason.empty() ? std::string() : " Last problem: " + reason);
}

}  // namespace

// Reads the settings source, which must therefore be set first; initWithOptions does so just
// before the call.
void QVXRuntimeController::initializeDiagnostics() {
  QVXDiagnostics::setCategoryOn(QVXLogCategory::General);
  const auto level = QVXProperties::logLevel();
  QVXDiagnostics::setLogLevelWithString(level ? *level : "INFO");
  // Larger level values are coarser. With no level given, or one coarser than FINE, the categories
  // are left as they are with General on.
  if (!level || QVXDiagnostics::logLevel() > QVXLogLevel::FINE) return;
  if (const auto names = QVXProperties::diagnosticCategories()) {
    std::vector<std::string> texts;
    for (const auto& name : *names) {
      if (const std::string* text = name.stringPtr()) texts.push_back(*text);
    }
    QVXDiagnostics::setCategories(texts);
  } else {
    QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::Session, "Turning ON all diagnostic categories");
    // The argument is a bit mask; with all 64 bits set no category is left out.
    QVXDiagnostics::setCategoryOn(~std::uint64_t{0});
  }
}

QVXRuntimeController::QVXRuntimeController(std::shared_ptr<QVXRuntimeOptions> options,
                                           QVXExtractorFactory factory)
    : runtimeOptions_(std::move(options)), factory_(std::move(factory)) {
  if (!factory_) {
    factory_ = [](std::shared_ptr<QVXRuntimeOptions> opts) {
      return std::make_unique<QVXSymbolExtractor>(std::move(opts));
    };
  }
  // Copied by value because the handler lives on in the session after the constructor returns;
  // changing the option later has no effect on this session.
  const bool allowAnyCert = runtimeOptions_->allowAnyCert();
  session_ = platform::HostURLSession::make([allowAnyCert](const platform::HostServerTrustChallenge&) {
    return allowAnyCert ? platform::HostChallengeAnswer::useServerTrust
                        : platform::HostChallengeAnswer::performDefaultHandling;
  });
  httpRequestController_ = std::make_unique<QVXHTTPRequestController>(session_, runtimeOptions_);
}

QVXResults QVXRuntimeController::execute() {
  QVXResults results;
  switch (runtimeOptions_->commmand()) {
    case QVXCommand::del: results = executeDeleteCmd(); break;
    case QVXCommand::info: results = executeInfoCmd(); break;
    case QVXCommand::status: results = executeStatusCmd(); break;
    case QVXCommand::upload: results = executeUploadCmd(); break;
    case QVXCommand::decode: results = executeDecodeOnlyCmd(); break;
    default: {
      char text[128];
      std::snprintf(text, sizeof text, "Invalid flag ('%s/%i') specified.",
                    QVXRuntimeOptions::cmdToString(runtimeOptions_->commmand()).c_str(),
                    static_cast<int>(runtimeOptions_->commmand()));
      results.setResponseCode(-1);
      results.setError(std::string(text));
    }
  }
  // The decode and upload methods do not set the options on success, yet the report needs them to
  // pick its form, so they are set here for all commands. Code that calls those methods directly
  // must set them itself.
  results.setRuntimeOptions(runtimeOptions_);
  return results;
}

// A failure always carries a non-zero code, so it never reads as success.
QVXResults QVXRuntimeController::failure(std::int64_t code, const std::string& error) {
  QVX_DIAG_TEXT(QVXLogLevel::SEVERE, QVXLogCategory::Controller, error);
  QVXResults results;
  results.setSuccess(false);
  // 404 stays 404, while a request that failed with status 0 is reported as 1.
  results.setResponseCode(code != 0 ? code : 1);
  results.setError(error);
  results.setRuntimeOptions(runtimeOptions_);
  return results;
}

QVXResults QVXRuntimeController::fromRequest(const QVXHTTPRequestResult& request) {
  if (!request.success) return failure(request.statusCode, request.error.value_or(""));
  QVXResults results;
  results.setSuccess(true);
  // The request's status is not copied: the response code keeps its default 0, since a 200 there
  // would be printed as an error.
  results.setDetails(request.processedData);
  results.setRuntimeOptions(runtimeOptions_);
  return results;
}

QVXResults QVXRuntimeController::executeInfoCmd() {
  return fromRequest(
      httpRequestController_->sendHttpRequest(QVXURLBuilder::infoURL(*runtimeOptions_), "GET"));
}

QVXResults QVXRuntimeController::executeStatusCmd() {
  return fromRequest(
      httpRequestController_->sendHttpRequest(QVXURLBuilder::statusURL(*runtimeOptions_), "GET"));
}

QVXResults QVXRuntimeController::executeDeleteCmd() {
  // Takes the three values together; versionsOlderThan passes the options check but is refused
  // here.
  if (!runtimeOptions_->bundleInfoProvided()) {
    return failure(1,
                   "The -delete flag needs bundleId, version and versionStr; versionsOlderThan "
                   "is not supported.");
  }
  const auto entry = defaultSymbolUploadEntryFromRuntimeOptions(*runtimeOptions_, std::nullopt);
  return fromRequest(httpRequestController_->sendHttpRequest(
      QVXURLBuilder::deleteURL(*runtimeOptions_, *entry), "DELETE"));
}

QVXResults QVXRuntimeController::executeDecodeOnlyCmd() {
  auto extractor = factory_(runtimeOptions_);
  std::string error;
  std::int64_t rc = 0;
  if (!extractor->extractSymbols(&error, &rc)) return failure(rc, error);
  const auto extracts = extractor->extracts();
  QVXUploadEntries entries(extracts.begin(), extracts.end());
  // After a successful extraction `error` can still hold the reason of the last skipped file, and
  // the message passes it on.
  if (entries.empty()) return failure(1, nothingExtracted(runtimeOptions_->inputPath(), error));
  const auto archive = zipExtracts(entries);
  if (!archive) return failure(1, lastArchiveError_);
  QVXResults results;
  results.setSuccess(true);
  results.setDetails(entries);
  return results;
}

QVXResults QVXRuntimeController::executeUploadCmd() {
  if (runtimeOptions_->inputType() == QVXInputType::file) {
    auto entry = androidUploadEntryFromRuntimeOptions(*runtimeOptions_);
    const auto request = uploadExtract(*entry);
    if (!request.success) {
      return failure(request.statusCode,
                     "Could not upload file. Reason: " + request.error.value_or("(null)"));
    }
    // The upload report lists an entry as uploaded when both flags are set this way.
    entry->setBypassUpload(false);
    entry->setUploadSuccess(true);
    QVXResults results;
    results.setSuccess(true);
    results.setDetails(QVXUploadEntries{entry});
    return results;
  }
  auto extractor = factory_(runtimeOptions_);
  std::string error;
  std::int64_t rc = 0;
  if (!extractor->extractSymbols(&error, &rc)) return failure(rc, kProcessingFailed);
  const auto extracts = extractor->extracts();
  QVXUploadEntries entries(extracts.begin(), extracts.end());
  if (entries.empty()) return failure(1, nothingExtracted(runtimeOptions_->inputPath(), error));
  const auto archive = zipExtracts(entries);
  if (!archive) return failure(1, lastArchiveError_);
  // One entry stands for the whole archive in the request, while the report is made from the
  // single extracts.
  const auto entry = defaultSymbolUploadEntryFromRuntimeOptions(*runtimeOptions_, archive);
  const auto request = httpRequestController_->upload(
      QVXURLBuilder::uploadURL(*runtimeOptions_, *entry), *entry);
  if (!request.success) return fromRequest(request);
  // One request carried all extracts, so its success counts for each of them.
  for (const auto& extract : entries) {
    extract->setBypassUpload(false);
    extract->setUploadSuccess(true);
  }
  QVXResults results;
  results.setSuccess(true);
  results.setDetails(entries);
  return results;
}

std::optional<std::string> QVXRuntimeController::zipExtracts(const QVXUploadEntries& entries) {
  const std::string path =
      platform::appendingPathComponent(runtimeOptions_->outputDirectory().value_or(""),
                                               kArchiveName);
  // Set before the first step, so the text is ready at whichever step fails. It is also left there
  // after a success and means something just when nothing is returned.
  lastArchiveError_ = "Could not write the symbols archive '" + path + "'";
  std::string reason;
  auto writer = platform::ZipArchiveWriter::open(path, platform::ZipArchiveWriter::Mode::Create,
                                                 &reason);
  // Plain pointers, kept alive by `entries`; they mark the files that may be removed once the
  // archive is closed.
  std::vector<const QVXSymbolUploadEntryIos*> added;
  bool ok = writer != nullptr;
  for (const auto& entry : entries) {
    if (!ok) break;
    const auto* ios = dynamic_cast<const QVXSymbolUploadEntryIos*>(entry.get());
    // Entries of other types are left out of the archive without counting as a failure.
    if (ios == nullptr) continue;
    const std::string file =
        (runtimeOptions_->inputType() == QVXInputType::systemFrameworkCollection
             ? ios->extractZipFileName()
             : ios->extractUncompressedFileName())
            .value_or("");
    const auto bytes = platform::HostFileManager::defaultManager().contentsAtPath(file);
    ok = bytes && writer->addEntry(lastComponent(file),
                                   std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                    bytes->size()),
                                   true, &reason);
    if (ok) added.push_back(ios);
  }
  // Closed after a failure too. The reason is handed over just when all went well so far, so a
  // close problem cannot replace the message of the step that failed first.
  if (writer != nullptr && !writer->close(ok ? &reason : nullptr)) ok = false;
  if (!ok) {
    QVX_DIAG(QVXLogLevel::SEVERE, QVXLogCategory::Controller, "%s: %s",
             lastArchiveError_.c_str(), reason.c_str());
    return std::nullopt;
  }
  // Comes after the close, because a late write error would otherwise cost both the archive and
  // the files. Both names are tried, since an extract can have either or both.
  for (const auto* ios : added) {
    if (ios->extractFileName()) platform::removeItemAtPath(*ios->extractFileName());
    if (ios->extractUncompressedFileName()) {
      platform::removeItemAtPath(*ios->extractUncompressedFileName());
    }
  }
  platform::printLine(kRule);
  platform::printLine("symbols file path: " + path);
  platform::printLine(kRule);
  return path;
}

QVXHTTPRequestResult QVXRuntimeController::uploadExtract(const QVXSymbolUploadEntry& entry) {
  return httpRequestController_->upload(QVXURLBuilder::uploadURL(*runtimeOptions_, entry), entry);
}

std::shared_ptr<QVXSymbolUploadEntryIos>
QVXRuntimeController::defaultSymbolUploadEntryFromRuntimeOptions(
    const QVXRuntimeOptions& options, const std::optional<std::string>& zipFilename) {
  auto entry = std::make_shared<QVXSymbolUploadEntryIos>();
  entry->setOs(options.os());
  entry->setExtractFileName(zipFilename);
  entry->setArchitecture(std::string("BUNDLE"));
  // All three or none: the builder of the options sets this flag when bundle id, version and
  // version string are all given.
  if (options.bundleInfoProvided()) {
    entry->setProcessedBundleIndentifier(options.bundleId());
    entry->setAppVersion(options.version());
    entry->setBundleShortVersion(options.versionStr());
  }
  return entry;
}

std::shared_ptr<QVXSymbolUploadEntry> QVXRuntimeController::androidUploadEntryFromRuntimeOptions(
    const QVXRuntimeOptions& options) {
  auto entry = std::make_shared<QVXSymbolUploadEntry>();
  entry->setOs(options.os());
  entry->setAppName(options.appName());
  // versionStr goes to the application version and version to the short one, the reverse of the
  // entry above.
  entry->setAppVersion(options.versionStr());
  entry->setBundleShortVersion(options.version());
  entry->setExtractFileName(options.inputPath());
  return entry;
}

}  // namespace qvx::symbols
