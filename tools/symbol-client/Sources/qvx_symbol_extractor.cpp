/*
 * Turns a set of debug symbol bundles or system libraries into zipped extract files, one per
 * architecture, and keeps an upload entry for each one saved. A run resolves the input in stages:
 * unpack a zip, work out the input type, list the symbol files, then process them in order.
 * Resolved path and type are written back into the shared options, where later stages read them.
 * The properties of the current file sit in a member that the entry, naming and metadata steps all
 * read. The stop flag and the entry list have their own mutexes, so other threads can ask for a
 * stop or take a snapshot.
 */
#include "tools/symbol-client/Sources/qvx_symbol_extractor.h"

#include <algorithm>

#include "platform/foundation/host/host_directory.h"
#include "platform/foundation/host/host_file_manager.h"
#include "platform/foundation/host/host_paths.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/foundation/values/text.h"
#include "platform/zip/zip_archive.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_file_helper.h"

namespace qvx::symbols {
namespace {

constexpr std::int64_t FINE = QVXLogLevel::FINE;
constexpr std::int64_t FINER = QVXLogLevel::FINER;
constexpr std::int64_t INFO = QVXLogLevel::INFO;
constexpr std::int64_t WARNING = QVXLogLevel::WARNING;
constexpr std::int64_t SEVERE = QVXLogLevel::SEVERE;
constexpr std::uint64_t Extract = QVXLogCategory::Extract;
constexpr std::uint64_t General = QVXLogCategory::General;

// A missing path answers false here and in isFile alike, so a negated test of one does not prove
// the other: "not a folder" may also mean "not there".
bool isFolder(const std::string& path) {
  bool folder = false;
  return platform::HostFileManager::defaultManager().fileExistsAtPath(path, &folder) && folder;
}

bool isFile(const std::string& path) {
  bool folder = false;
  return platform::HostFileManager::defaultManager().fileExistsAtPath(path, &folder) && !folder;
}

std::string property(const QVXDsymProperties& properties, const char* key) {
  const auto found = properties.find(key);
  return found != properties.end() ? found->second : std::string();
}

// Keeps an absent key distinct from an empty text, so an upload entry's field stays unset when the
// property was never recorded. Use property() where an empty text is good enough, as in file
// names.
std::optional<std::string> optionalProperty(const QVXDsymProperties& properties, const char* key) {
  const auto found = properties.find(key);
  if (found == properties.end()) return std::nullopt;
  return found->second;
}

std::string describeProperties(const QVXDsymProperties& properties) {
  platform::ValueDict dict;
  for (const auto& [key, value] : properties) dict.emplace(key, value);
  return platform::Value(std::move(dict)).description();
}

}  // namespace

// ---- Bundle properties ------------------------------------------------------------------------

bool QVXDsymUtils::getPListFromDsymPlistPath(const std::string& plistPath, std::string* error) {
  // Results from an earlier call are dropped first. The three bundle keys are then read in table
  // order and the first one that is neither text nor number ends the call with false, leaving the
  // keys before it in results_. Read results_ only after true.
  results_.clear();
  const auto plist = platform::PropertyListSerialization::propertyListWithContentsOfFile(plistPath);
  // An unreadable property list gets no error of its own: it is replaced by an empty value, and
  // the caller's reason text comes from the key loop below.
  const platform::Value values = plist ? *plist : platform::Value();
  static constexpr std::pair<const char*, const char*> kKeys[] = {
      {"CFBundleIdentifier", "bundleIdentifier"},
      {"CFBundleVersion", "bundleVersion"},
      {"CFBundleShortVersionString", "bundleShortVersionString"},
  };
  for (const auto& [plistKey, key] : kKeys) {
    const platform::Value& value = values[plistKey];
    if (value.isString()) {
      results_[key] = *value.stringPtr();
    } else if (value.isInteger() || value.isReal()) {
      // Versions may be stored as numbers rather than text; an integer 42 is kept in its printed
      // form, since all properties are texts.
      results_[key] = value.description();
    } else {
      if (error != nullptr) *error = platform::format("Unable to obtain %s property.", plistKey);
      return false;
    }
  }
  const auto attributes = platform::fileAttributes(plistPath);
  // The date is stored as printed text because the property map holds nothing but texts;
  // uploadEntry() parses it back into seconds. The two formats must therefore stay compatible.
  // Without file attributes a default Date is stored.
  results_["fileModificationDate"] =
      (attributes ? attributes->modificationDate : platform::Date()).description();
  return true;
}

// ---- The run ----------------------------------------------------------------------------------

QVXSymbolExtractor::QVXSymbolExtractor(std::shared_ptr<QVXRuntimeOptions> options)
    : options_(std::move(options)), reader_(options_) {}

// Raises a flag and returns at once, without waiting for the run. The extraction loop looks at it
// before each architecture of a dSYM, so an architecture already being dumped is finished first.
void QVXSymbolExtractor::stopExtract() {
  std::lock_guard lock(stopMutex_);
  stop_ = true;
}

bool QVXSymbolExtractor::stopRequested() const {
  std::lock_guard lock(stopMutex_);
  return stop_;
}

// Returns a copy of the list, so a caller can iterate without holding the lock while the run
// appends. The entries themselves are shared pointers, not copies, and the mutex does not guard
// their fields.
std::vector<std::shared_ptr<QVXSymbolUploadEntryIos>> QVXSymbolExtractor::extracts() const {
  std::lock_guard lock(extractsMutex_);
  return extracts_;
}

// Runs the stages in a fixed order, each relying on what the one before stored in the options.
// False means that the tools are missing, the input could not be resolved or the run was stopped.
// True does not mean that each file was extracted: skipped files and failed architectures leave a
// text in error while the answer stays true.
bool QVXSymbolExtractor::extractSymbols(std::string* error, std::int64_t* rc) {
  if (rc != nullptr) *rc = 0;
  {
    std::lock_guard lock(stopMutex_);
    // Clears the flag left raised by a previous run, which would otherwise halt this one at its
    // first dSYM architecture. A stop asked for before this point has no effect on the run.
    stop_ = false;
  }
  auto fail = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  };
  if (!QVXDeveloperTools::validateXCRun()) {
    return fail("ERROR Xcode command line tools are not installed");
  }
  const std::string tempDir = options_->tempDir().value_or("");
  // Must come before type detection, which inspects folders: from here on the input path names the
  // unpacked folder if a zip was given.
  options_->setInputPath(extractZipFileAtPathIfNeeded(options_->inputPath().value_or(""), tempDir));
  if (options_->inputType() == QVXInputType::NeedsResolving) {
    std::string subfolder;
    const QVXInputType type = determineInputTypeForPath(options_->inputPath().value_or(""), &subfolder);
    options_->setInputType(type);
    // For a collection found one level down, the input path moves to that subfolder, because path
    // listing looks at direct children of the input path.
    if (!subfolder.empty()) options_->setInputPath(subfolder);
    if (type == QVXInputType::UNKNOWN) {
      const std::string text = platform::format("Cannot determine type of symbols file: '%@'",
                                                options_->inputPath());
      QVX_DIAG_TEXT(FINE, Extract, text);
      return fail(text);
    }
  }
  const std::string inputPath = options_->inputPath().value_or("");
  QVX_DIAG(FINE, Extract, "Input directory: '%@' determined to contain %@", inputPath,
           QVXRuntimeOptions::inputTypeToString(options_->inputType()));
  QVX_DIAG(INFO, Extract, "Determining paths for extraction...");
  std::string listError;
  const auto paths = options_->inputType() == QVXInputType::systemFrameworkCollection
                         ? determinePathsForSysFrameworkExtraction(inputPath, &listError)
                         : determinePathsForDSYMExtraction(inputPath, options_->inputType(), &listError);
  if (!paths) {
    QVX_DIAG_TEXT(FINE, Extract, listError);
    return fail(listError);
  }
  {
    // Entries of an earlier run are discarded only now, so a run that fails while resolving its
    // input leaves the previous list as it was.
    std::lock_guard lock(extractsMutex_);
    extracts_.clear();
  }
  const bool result = processSymbolFilesAtPaths(*paths, error);
  // After processing ends, whatever its result, stopRequested() answers true until the next run
  // resets it. The early failures above return without touching the flag.
  stopExtract();
  return result;
}

// Problems with one file or architecture are logged, noted in error and passed over, so one bad
// dSYM does not cost the others their extracts. The sole false answer is a requested stop. A later
// problem overwrites the error text of an earlier one.
bool QVXSymbolExtractor::processSymbolFilesAtPaths(const std::vector<std::string>& paths,
                                                   std::string* error) {
  const bool systemFiles = options_->inputType() == QVXInputType::systemFrameworkCollection;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    QVX_DIAG(INFO, Extract, "Processing symbols file '%@'\t%ld of %ld",
             platform::abbreviatingWithTildeInPath(path), static_cast<long>(index + 1),
             static_cast<long>(paths.size()));
    // uploadEntry(), extractArchitecture() and dumpAndSave() read this member, so values of the
    // previous path must not linger; a system library, for one, sets no "name" and would inherit
    // the last one.
    properties_.clear();
    std::string symbolsFile = path;
    if (!systemFiles) {
      QVXDsymUtils utils(options_);
      std::string reason;
      if (!utils.getPListFromDsymPlistPath(path + "/Contents/Info.plist", &reason)) {
        QVX_DIAG(INFO, General,
                 "Unable to obtain properties for %@\n\tReason:%@\n\tBYPASSING extraction for this "
                 "dSYM...",
                 path, reason);
        if (error != nullptr) *error = reason;
        continue;
      }
      for (const auto& [key, value] : utils.results()) properties_[key] = value;
      QVX_DIAG(FINER, Extract, "Processing %@ for %@", property(properties_, "bundleIdentifier"), path);
      const auto dwarf = determineDwarfFileName(path);
      if (!dwarf) {
        QVX_DIAG(WARNING, Extract, "Unable to determine DWARF path for %@ -> Skipping", path);
        continue;
      }
      symbolsFile = *dwarf;
      const std::string name(platform::lastPathComponent(*dwarf));
      properties_["dwarfFileName"] = *dwarf;
      properties_["name"] = name;
      // The name compared is that of the DWARF file inside the bundle, not of the bundle folder. A
      // repeat is only warned about and still extracted; whether an architecture is skipped is
      // decided below, where the UUID counts too.
      if (std::find(seenDsymNames_.begin(), seenDsymNames_.end(), name) != seenDsymNames_.end()) {
        QVX_DIAG(WARNING, Extract,
                 "Found multiple (different) dSYM files for %@. This will impact correct "
                 "symbolication of crashes, as it is undefined which file will be used.",
                 name);
      }
      seenDsymNames_.push_back(name);
    } else {
      // A system library has no bundle property list to read, so fixed values fill the fields. Its
      // file name goes under "bundleName" rather than "name", which extractArchitecture() falls
      // back to.
      properties_["bundleName"] = std::string(platform::lastPathComponent(path));
      properties_["bundleIdentifier"] = "com.qvx.system.symbol";
      properties_["bundleVersion"] = "1.0";
      properties_["bundleShortVersionString"] = "1";
    }
    QVX_DIAG(FINER, Extract, "Archive PList Properties=%@", describeProperties(properties_));
    QVX_DIAG(FINE, Extract, "Symbolsfile Name: %@ %@ %@", optionalProperty(properties_, "name"),
             optionalProperty(properties_, "bundleShortVersionString"),
             optionalProperty(properties_, "bundleVersion"));

    std::string reason;
    const auto architectures = tools_.getArchitecturesOfSymbolsFile(symbolsFile, &reason);
    if (!architectures) {
      QVX_DIAG(FINE, Extract, "Could not parse architectures for file: '%@'\nReason:%@\nSkipping extraction...",
               path, reason);
      if (error != nullptr) *error = reason;
      continue;
    }
    // Counts successful saves of this symbols file and restarts for the next one.
    // extractArchitecture() uses zero as the sign that a shared archive has to be created.
    int savedArchitectures = 0;
    for (const auto& [arch, uuid] : *architectures) {
      // The flag is checked per architecture, and for dSYM input alone; a system library run goes
      // on to its end even after stopExtract().
      if (!systemFiles && stopRequested()) {
        const std::string text = "Extract halted prematurely, communications thread is not available.";
        QVX_DIAG_TEXT(INFO, General, text);
        if (error != nullptr) *error = text;
        return false;
      }
      auto entry = uploadEntry(arch, uuid);
      bool already = false;
      for (const auto& saved : extracts()) {
        // A duplicate must match in architecture, UUID and app name. Entries without an app name,
        // as system libraries have, never count as duplicates: the presence test keeps two absent
        // names from comparing as equal.
        if (saved->architecture() == entry->architecture() && saved->uuid() == entry->uuid() &&
            entry->appName() && saved->appName() == entry->appName()) {
          already = true;
        }
      }
      if (already) {
        QVX_DIAG(FINE, Extract, "Skipped architecture '%@' (Already Extracted)", arch);
        continue;
      }
      QVX_DIAG(FINER, Extract, "Archive PList Properties=%@", describeProperties(properties_));
      std::string archError;
      if (extractArchitecture(entry, symbolsFile, savedArchitectures, &archError)) {
        ++savedArchitectures;
        std::lock_guard lock(extractsMutex_);
        // The entry is published after its file is saved and its sizes are set, so a reader of
        // extracts() does not see a half-filled one.
        extracts_.push_back(entry);
      } else if (!archError.empty() && error != nullptr) {
        *error = platform::format("ERROR saving extract for architecture:%@ ==> description:%@",
                                  arch, archError);
      }
    }
  }
  return true;
}

std::shared_ptr<QVXSymbolUploadEntryIos> QVXSymbolExtractor::uploadEntry(const std::string& arch,
                                                                         const std::string& uuid) const {
  auto entry = std::make_shared<QVXSymbolUploadEntryIos>();
  entry->setOs(options_->os());
  // A system library has no dSYM name; its extract is named by the library's file name.
  entry->setAppName(optionalProperty(properties_, "name"));
  const auto identifier = optionalProperty(properties_, "bundleIdentifier");
  if (identifier) {
    static const std::string kPrefix = "com.apple.xcode.dsym.";
    // Keeps what follows the last occurrence of the prefix: "com.apple.xcode.dsym.org.example.App"
    // becomes "org.example.App". An identifier without the prefix is used whole.
    const std::size_t at = identifier->rfind(kPrefix);
    entry->setProcessedBundleIndentifier(
        at == std::string::npos ? *identifier : identifier->substr(at + kPrefix.size()));
  } else {
    entry->setProcessedBundleIndentifier(std::nullopt);
  }
  entry->setAppVersion(optionalProperty(properties_, "bundleVersion"));
  entry->setBundleShortVersion(optionalProperty(properties_, "bundleShortVersionString"));
  const auto date = platform::Date::parseDateTimeWithZone(property(properties_, "fileModificationDate"));
  // A missing or unparsable date gives 0, the start of 1970. System libraries end up here, as no
  // modification date is recorded for them.
  entry->setAppTimestampSince1970(date ? date->timeIntervalSince1970() : 0);
  entry->setArchitecture(arch);
  entry->setUuid(uuid);
  return entry;
}

// Settles the file names before dumping, since dumpAndSave() dereferences them without a check.
// The entry must already carry its architecture and UUID, which uploadEntry() sets.
bool QVXSymbolExtractor::extractArchitecture(const std::shared_ptr<QVXSymbolUploadEntryIos>& entry,
                                             const std::string& symbolsFile, int savedArchitectures,
                                             std::string* error) {
  const std::string tempDir = options_->tempDir().value_or("");
  std::string name = property(properties_, "name");
  if (name.empty()) name = property(properties_, "bundleName");
  const std::string zipName = QVXExtractFile::generateFilename(
      tempDir, name, property(properties_, "bundleShortVersionString"), *entry->architecture(),
      *entry->uuid());
  entry->setExtractFileName(zipName);
  // Drops the last four characters, so generateFilename() has to return a name ending in a
  // four-character suffix such as ".zip".
  entry->setExtractUncompressedFileName(zipName.substr(0, zipName.size() - 4));
  entry->setBypassUpload(true);
  entry->setAdditionalInfo(std::string("Will be bulk uploaded"));
  bool createZip = true;
  if (const auto& single = options_->extractZipFilename()) {
    entry->setExtractZipFileName(platform::format("%@/%@", tempDir, *single));
    // The one named archive gathers every architecture; a dSYM's first one starts it anew.
    createZip = savedArchitectures == 0;
  } else {
    entry->setExtractZipFileName(zipName);
  }
  return dumpAndSave(entry, symbolsFile, createZip, error);
}

// Reads the symbols, builds the content and saves it, filling in the sizes last. Both ways of
// failing before the save leave content empty and meet in one error exit, so nothing is written
// without complete content.
bool QVXSymbolExtractor::dumpAndSave(const std::shared_ptr<QVXSymbolUploadEntryIos>& entry,
                                     const std::string& symbolsFile, bool createZip,
                                     std::string* error) {
  const std::string arch = *entry->architecture();
  QVX_DIAG(FINE, Extract, "Processing Arch:%@", arch);
  std::optional<std::string> content;
  std::string reason;
  if (!reader_.extractSymbolsForArchitecture(arch, symbolsFile, &reason)) {
    reason = platform::format("Failed to get symbols for architecture:%@ ==> %@", arch, reason);
  } else {
    QVX_DIAG(FINE, Extract,
             "Symbol extraction completed for Arch:%@  Found => code symbols:%lu compile units "
             "symbols:%lu",
             arch, static_cast<unsigned long>(reader_.codeSymbols().size()),
             static_cast<unsigned long>(reader_.compileUnitsSymbols().size()));
    // The reader keeps the symbols of its latest extraction as its own state, so the content has
    // to be built from it before the next architecture is read.
    const auto meta = QVXExtractFile::buildMeta(arch, *entry->uuid(), properties_,
                                                tools_.getSlides(symbolsFile, arch));
    std::string jsonError;
    content = QVXExtractFile::contentData(meta, reader_.compileUnitsSymbols(), reader_.codeSymbols(),
                                          reader_.tables(), &jsonError);
    if (!content) {
      reason = platform::format("ERROR: Failed to create file: %@", jsonError);
      QVX_DIAG_TEXT(FINE, Extract, reason);
    }
  }
  if (!content) {
    QVX_DIAG(SEVERE, Extract, "Could not create file content. Error: %@", reason);
    if (error != nullptr) *error = reason;
    return false;
  }
  QVX_DIAG(FINE, Extract, "Compressing extract file for Arch:%@", arch);
  std::string saveError;
  const auto saved = QVXExtractFile::save(*entry->extractUncompressedFileName(),
                                          *entry->extractZipFileName(), *content, createZip,
                                          &saveError);
  if (!saved) {
    QVX_DIAG(SEVERE, Extract, "ERROR saving extract for architecture: '%@'", arch);
    if (error != nullptr) *error = saveError;
    return false;
  }
  entry->setSizeUncompressed(saved->uncompressedLength);
  entry->setSizeCompressed(saved->compressedLength);
  QVX_DIAG(FINE, Extract,
           "Compression complete for Arch:%@ Stats => uncompressed:%lu compressed:%lu %f%% reduction",
           arch, static_cast<unsigned long>(saved->uncompressedLength),
           static_cast<unsigned long>(saved->compressedLength),
           static_cast<double>(saved->compressionPct));
  QVX_DIAG(FINER, Extract, "%s: Compressed file from %lu KB to %lu KB", "dumpAndSave",
           static_cast<unsigned long>(saved->uncompressedLength / 1024),
           static_cast<unsigned long>(saved->compressedLength / 1024));
  return true;
}

// Answers the Mach-O file in the bundle's DWARF folder. The loop does not stop at a match, so with
// several the last in listing order wins, after a warning; with none the answer is empty and the
// caller skips the dSYM.
std::optional<std::string> QVXSymbolExtractor::determineDwarfFileName(const std::string& dsymPath) {
  const std::string folder = dsymPath + "/Contents/Resources/DWARF";
  bool isDirectory = false;
  if (!platform::HostFileManager::defaultManager().fileExistsAtPath(folder, &isDirectory)) {
    QVX_DIAG(WARNING, Extract, "Potential DWARF path doesn't exist in %@.", folder);
    return std::nullopt;
  }
  if (!isDirectory) {
    QVX_DIAG(WARNING, Extract, "Potential DWARF path isn't a directory in %@.", folder);
    return std::nullopt;
  }
  const auto names = platform::contentsOfDirectory(folder).value_or(std::vector<std::string>{});
  if (names.empty()) {
    QVX_DIAG(WARNING, Extract, "Found no potential DWARF file in %@.", folder);
  } else if (names.size() > 1) {
    QVX_DIAG(WARNING, Extract, "Found more than one (%d) potential DWARF files in %@.",
             static_cast<int>(names.size()), folder);
  }
  std::optional<std::string> result;
  for (const auto& name : names) {
    const std::string full = folder + "/" + name;
    if (QVXFileHelper::isMachOFile(full)) {
      result = full;
    } else {
      QVX_DIAG(INFO, Extract, "Found non Mach-O file in: %@", full);
    }
  }
  return result;
}

// ---- Input resolution -------------------------------------------------------------------------

std::string QVXSymbolExtractor::extractZipFileAtPathIfNeeded(const std::string& path,
                                                             const std::string& destination) {
  // Input that is not a zip comes back unchanged. Otherwise "/in/App.zip" with destination
  // "/tmp/w" unpacks to "/tmp/w/App.zip.qvxSymbolFile". A failed unpack is logged and the target
  // path is still returned, leaving it to the later stages to report an unusable input.
  if (!QVXFileHelper::isZipFile(path)) return path;
  const std::string target = platform::format("%@/%@.qvxSymbolFile", destination,
                                              std::string(platform::lastPathComponent(path)));
  QVX_DIAG(FINE, Extract, "Uncompressing symbolsFile:%@ to %@", path, target);
  std::string reason;
  if (!platform::unzipArchive(path, target, &reason)) {
    QVXDiagnostics::logError("Failed to uncompress dSYM zip '%@'", path);
  }
  return target;
}

QVXInputType QVXSymbolExtractor::determineInputTypeForPath(const std::string& path,
                                                           std::string* dsymFile) {
  // The tests run from most to least specific, and the order matters. An archive also has a
  // "dSYMs" child that would pass the subfolder search below, so it has to be recognised first.
  // Without its Info.plist, such a folder is instead taken as a collection located in the
  // subfolder.
  if (isFolder(path + "/Contents")) return QVXInputType::dsym;
  if (isFolder(path + "/dSYMs") && isFile(path + "/Info.plist")) return QVXInputType::xcarchive;
  if (checkPathForDSYMCollection(path)) return QVXInputType::dSYMsCollection;
  for (const auto& name : platform::contentsOfDirectory(path).value_or(std::vector<std::string>{})) {
    const std::string full = path + "/" + name;
    if (checkPathForDSYMCollection(full)) {
      if (dsymFile != nullptr) *dsymFile = full;
      return QVXInputType::dSYMsCollection;
    }
  }
  return QVXInputType::UNKNOWN;
}

bool QVXSymbolExtractor::checkPathForDSYMCollection(const std::string& folder) {
  // One child is enough: a folder with the extension "dSYM" that holds a "Contents" folder. A path
  // that cannot be listed counts as empty and answers false.
  for (const auto& name : platform::contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
    if (platform::pathExtension(name) == "dSYM" && isFolder(folder + "/" + name) &&
        isFolder(folder + "/" + name + "/Contents")) {
      return true;
    }
  }
  return false;
}

std::optional<std::vector<std::string>> QVXSymbolExtractor::getContentsOfPath(
    const std::string& folder, bool onlyDirectories) {
  // Answers bare names, not full paths. Nothing is returned if the folder cannot be listed, which
  // differs from an empty list for a folder without matching entries.
  auto names = platform::contentsOfDirectory(folder);
  if (!names || !onlyDirectories) return names;
  std::erase_if(*names, [&](const std::string& name) { return !isFolder(folder + "/" + name); });
  return names;
}

// A single dSYM is answered as it is, while archives and collections are searched one level deep.
// An empty result is a valid list, not an error, and makes the run succeed without extracts; the
// types not handled here end that way too.
std::optional<std::vector<std::string>> QVXSymbolExtractor::determinePathsForDSYMExtraction(
    const std::string& root, QVXInputType type, std::string* error) {
  std::vector<std::string> paths;
  std::string container;
  switch (type) {
    case QVXInputType::dsym:
      QVX_DIAG(FINER, Extract, "Detected dSYM directory:%@", root);
      return std::vector<std::string>{root};
    case QVXInputType::xcarchive: {
      const std::string plist = root + "/Info.plist";
      if (!isFile(plist)) {
        if (error != nullptr) *error = platform::format("Unable to locate app's Info.plist file: %@", plist);
        return std::nullopt;
      }
      container = root + "/dSYMs";
      if (!isFolder(container)) {
        if (error != nullptr) {
          *error = platform::format("Unable to locate app's dSYMs container path: %@", container);
        }
        return std::nullopt;
      }
      break;
    }
    case QVXInputType::dSYMsCollection:
      container = root;
      break;
    default:
      return paths;
  }
  for (const auto& name : getContentsOfPath(container, true).value_or(std::vector<std::string>{})) {
    const std::string dsym = container + "/" + name;
    const std::string plist = dsym + "/Contents/Info.plist";
    // Children are chosen by their bundle property list, not by their extension, because the
    // properties read later come from that file.
    if (!isFile(plist)) continue;
    const auto attributes = platform::fileAttributes(plist);
    QVX_DIAG(FINER, Extract, "Detected dSYM directory:%@ fileModDate:%@", root,
             (attributes ? attributes->modificationDate : platform::Date()).description());
    paths.push_back(dsym);
  }
  return paths;
}

// Walks the whole tree below root, unlike the dSYM search. Here an empty result is an error, so a
// wrong folder is reported instead of ending as a run with nothing to do.
std::optional<std::vector<std::string>> QVXSymbolExtractor::determinePathsForSysFrameworkExtraction(
    const std::string& root, std::string* error) {
  if (root.empty()) {
    if (error != nullptr) *error = platform::format("Root path '%@' is not a valid file path.", root);
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (const auto& full : platform::sortedSubpaths(root).value_or(std::vector<std::string>{})) {
    // The text is searched in the full path, so a root that itself lies below a
    // "PrivateFrameworks" folder yields no files.
    if (isFolder(full) || full.find("PrivateFramework") != std::string::npos) continue;
    const std::string parent(platform::lastPathComponent(platform::deletingLastPathComponent(full)));
    // Keeps dynamic libraries and files whose direct parent has an extension:
    // "UIKit.framework/UIKit" passes, "lib/README" does not. Other files beside a framework's
    // binary pass as well; the run skips those whose architectures cannot be read.
    if (platform::pathExtension(full) == "dylib" || !platform::pathExtension(parent).empty()) {
      paths.push_back(full);
    }
  }
  if (paths.empty()) {
    if (error != nullptr) {
      *error = platform::format("Could not find any valid files in the directory '%@'", root);
    }
    return std::nullopt;
  }
  return paths;
}

}  // namespace qvx::symbols
