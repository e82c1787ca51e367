/*
 * Checks a dictionary of raw option values and turns it into a QVXRuntimeOptions, or into nothing
 * plus a reason. initWithOptions clears the old reason, publishes the settings, starts the
 * diagnostics and hands over to a Builder, which trims the values and runs its numbered steps in a
 * fixed order. Later steps use what earlier ones stored, such as the command, the operating system
 * and the input paths. The first rejected value ends the build; its reason is kept in one
 * process-wide text that lastFailReason returns.
 */
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

#include <sys/stat.h>

#include "platform/foundation/host/host_file_manager.h"
#include "platform/foundation/host/host_paths.h"
#include "platform/foundation/values/boolean_reading.h"
#include "platform/foundation/values/number_reading.h"
#include "platform/foundation/values/text.h"
#include "platform/foundation/values/uuid.h"
#include "platform/text/regular_expression.h"
#include "platform/text/trimming.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_properties.h"
#include "tools/symbol-client/Sources/qvx_runtime_controller.h"

namespace qvx::symbols {
namespace {

using platform::Value;
using platform::ValueDict;

constexpr const char* kSampleServerHost = "symbols.example.com";
constexpr std::int64_t kDefaultMaxSymbolSize = 5000;
// Owner only: the folder holds the symbols of the app being processed.
constexpr mode_t kTempDirMode = 0700;

struct CommandEntry {
  QVXCommand command;
  std::vector<std::string> aliases;
};

const std::vector<CommandEntry>& commandTable() {
  // Allocated once and not destroyed, so it can still be read while other static objects are torn
  // down at exit.
  static const auto& table = *new std::vector<CommandEntry>{
      {QVXCommand::del, {"del", "delete"}},   {QVXCommand::info, {"i", "info"}},
      {QVXCommand::status, {"st", "status"}}, {QVXCommand::upload, {"up", "upload"}},
      {QVXCommand::decode, {"decode"}},
  };
  return table;
}

std::optional<QVXCommand> commandForAlias(std::string_view alias) {
  for (const auto& entry : commandTable()) {
    // The match is exact and case-sensitive: "up" and "upload" are found, "Upload" is not.
    if (QVXRuntimeOptions::equalsToSome(alias, entry.aliases)) return entry.command;
  }
  return std::nullopt;
}

std::string& failReason() {
  static std::string& reason = *new std::string;
  return reason;
}

bool isEmpty(const OptionalText& text) {
  return !text || text->empty();
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The name of an extract archive: "<name>#<version>#<platform>#<arch>.<uuid>_<rest>", found
// anywhere in the last path component.
bool looksLikeExtractArchive(std::string_view fileName) {
  // Lazy groups take the shortest piece up to each mark: "App#1.2#ios#arm64.AB12_sym.gz" splits
  // into App, 1.2, ios, arm64, AB12 and sym.gz, while "App.zip" has no # and fails. Compiled once;
  // if that failed, no name would match.
  static const auto pattern = platform::RegularExpression::compile(
      "(?s:.*?)(?:(.+?)#(.+?)#(.+?)#(.+?)\\.(.+?)_(.+))(?s:.*)");
  return pattern && pattern->matchesWhole(fileName);
}

// Which option supplied the input path. It stays none when "type" is used or no input is given,
// and the summary is then not logged.
enum class InputOption { none, xcarchive, dsym, symbolsfile, file };

// Good for a single build: the object filled in by build is the one returned, so a second call
// would change what the first caller holds.
class Builder {
 public:
  // Works on a trimmed copy; with no excluded keys, blanks and line breaks go from both ends of
  // each text.
  explicit Builder(const ValueDict& options)
      : options_(QVXRuntimeOptions::trimValuesOfDict(options, {})),
        result_(std::make_shared<QVXRuntimeOptions>()) {}

  std::shared_ptr<QVXRuntimeOptions> build();

 private:
  // Rejects the options with `reason`, which is logged as it stands.
  std::shared_ptr<QVXRuntimeOptions> fail(const std::string& reason) {
    failReason() = reason;
    QVX_DIAG_TEXT(QVXLogLevel::SEVERE, QVXLogCategory::Config, reason);
    return nullptr;
  }
  // For the steps that return bool; build then returns null without calling fail again, so the
  // reason stays.
  bool reject(const std::string& reason) {
    fail(reason);
    return false;
  }

  const Value* value(const std::vector<std::string>& keys) const {
    return QVXRuntimeOptions::getOptionValue(options_, keys);
  }
  // Asks whether there is a value, not what it says, so a flag read this way is on for any
  // non-empty value.
  bool present(const std::vector<std::string>& keys) const { return value(keys) != nullptr; }
  // A text, or a number as its decimal text; other kinds count as absent.
  OptionalText text(const std::vector<std::string>& keys) const {
    const Value* v = value(keys);
    if (v == nullptr) return std::nullopt;
    if (const std::string* s = v->stringPtr()) return *s;
    if (v->isNumber()) return v->description();
    return std::nullopt;
  }
  OptionalText expandedPath(const std::vector<std::string>& keys) const {
    const auto path = text(keys);
    if (!path) return std::nullopt;
    return platform::expandTildeInPath(*path);
  }

  bool checkInputsExist();
  bool chooseInput();
  bool checkTempDir();
  bool checkOutputDirectory();
  void logSummary() const;

  ValueDict options_;
  std::shared_ptr<QVXRuntimeOptions> result_;
  OptionalText xcarchive_, dsym_, symbolsfile_, file_;
  InputOption inputUsed_ = InputOption::none;
};

std::shared_ptr<QVXRuntimeOptions> Builder::build() {
  auto& o = *result_;
  // 1-2
  QVX_DIAG(QVXLogLevel::FINER, QVXLogCategory::Config, "init current directory: %@",
           platform::HostFileManager::defaultManager().currentDirectoryPath());
  o.setIsOptionsValid(false);
  // A symbolsfile, or no input, leaves this type as it is.
  o.setInputType(QVXInputType::NeedsResolving);

  // 3-4
  o.setIsVerbose(present({"verbose"}));
  const Value* anyCert = value({"allowAnyCert"});
  o.setAllowAnyCert(anyCert != nullptr && platform::boolValue(*anyCert));
  const auto command = text({"c", "cmd"});
  if (!command) {
    return fail("Please specify at least one operation: -help, -delete, -info, -status, -list, "
                "or -upload.");
  }
  const auto parsed = commandForAlias(*command);
  if (!parsed) return fail("-cmd specified is invalid");
  o.setCommmand(*parsed);
  const bool isDelete = o.commmand() == QVXCommand::del;

  // 5
  auto server = text({"server"});
  // Drops one slash: "host/" becomes "host". A lone "/" becomes empty and is then treated as no
  // server.
  if (server && !server->empty() && server->back() == '/') server->pop_back();
  // Decode makes no request, so it needs neither a server nor, further down, the application id
  // and token.
  if (isEmpty(server) && o.commmand() != QVXCommand::decode) {
    return fail(std::string("Please specify a server (e.g. ") + kSampleServerHost + ")");
  }
  o.setServer(server);

  // 6
  if (!checkInputsExist()) return nullptr;

  // 7
  if (const auto list = text({"excludeFiles"})) {
    std::string error;
    if (const auto contents =
            platform::HostFileManager::defaultManager().stringWithContentsOfFile(*list, &error)) {
      std::vector<std::string> names;
      std::size_t start = 0;
      // Splits at each line feed and keeps what follows the last one, so "a\nb\n" gives "a", "b"
      // and an empty name.
      for (;;) {
        const std::size_t lf = contents->find('\n', start);
        names.push_back(contents->substr(start, lf == std::string::npos ? lf : lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
      }
      o.setExcludeFiles(std::move(names));
    } else {
      // Not a reason to stop: the run goes on without excluded files.
      QVX_DIAG(QVXLogLevel::WARNING, QVXLogCategory::Config,
               "Failed to parse the list of excluded files: %@", error);
    }
  }

  // 8
  if (const auto os = text({"os"})) {
    const std::string lower = platform::lowercasedASCII(*os);
    if (lower == "ios") {
      o.setOs(QVXOperatingSystem::IOS);
    } else if (lower == "android") {
      o.setOs(QVXOperatingSystem::ANDROID);
    } else if (lower == "tvos") {
      o.setOs(QVXOperatingSystem::TVOS);
    } else {
      return fail("Please specify a valid operating system, either iOS, tvOS or Android");
    }
    if (isDelete) {
      const auto version = text({"ver", "version"});
      const auto olderThan = text({"versionsOlderThan"});
      if (version && olderThan) {
        return fail("version & versionsOlderThan are mutually exclusive ==> only one can be "
                    "specified");
      }
      if (!version && !olderThan) {
        return fail("The -delete flag requires either version or versionsOlderThan");
      }
      o.setVersionsOlderThan(olderThan);
    }
  } else if (isDelete) {
    return fail("Please specify a valid operating system, either iOS, tvOS or Android");
  } else if (o.commmand() == QVXCommand::upload) {
    // file_ was filled by checkInputsExist, so that step must come earlier. A plain file is taken
    // for Android, anything else for iOS.
    o.setOs(file_ ? QVXOperatingSystem::ANDROID : QVXOperatingSystem::IOS);
  } else {
    o.setOs(QVXOperatingSystem::NotSpecified);
  }

  // 9
  o.setBundleId(text({"bundleId"}));
  o.setVersion(text({"ver", "version"}));
  o.setVersionStr(text({"versionStr"}));
  // Each test adds 0 or 1. Bundle id and version without versionStr make 2 and are rejected; 0 and
  // 3 pass.
  const int given = !isEmpty(o.bundleId()) + !isEmpty(o.version()) + !isEmpty(o.versionStr());
  if (given != 0 && given != 3) {
    return fail("bundleId, version and versionStr parameters should be present together");
  }
  o.setBundleInfoProvided(given == 3);

  // 10
  o.setAppQVXId(text({"appid"}));
  o.setAppQVXToken(text({"apitoken"}));
  if (o.commmand() != QVXCommand::decode) {
    if (isEmpty(o.appQVXId())) return fail("quorvane application id not specified");
    if (isEmpty(o.appQVXToken())) return fail("quorvane application token not specified");
  }

  // 11
  const Value* mangled = value({"mangledNames"});
  const Value* extra = value({"extraInfo"});
  o.setAddMangledNamesInExtract(mangled != nullptr && platform::boolValue(*mangled));
  o.setAddExtraInfoInExtract(extra != nullptr && platform::boolValue(*extra));
  o.setAppName(text({"app", "appname"}));
  // Must follow steps 8 and 9, as it tests the operating system and the version.
  if (!chooseInput()) return nullptr;

  // 12
  if (const auto symbols = text({"symbols"})) {
    // Compared as written, so "Basic" is invalid; without the option the processing is by line.
    if (*symbols == "basic") {
      o.setSymbolProcessing(QVXSymbolProcessing::basic);
    } else if (*symbols == "line") {
      o.setSymbolProcessing(QVXSymbolProcessing::line);
    } else {
      return fail(platform::format("invalid option '%@' specified for symbols", *symbols));
    }
  } else {
    o.setSymbolProcessing(QVXSymbolProcessing::line);
  }

  // 13
  if (const auto printMap = text({"printmap"})) {
    const std::string lower = platform::lowercasedASCII(*printMap);
    // Other values, "1" among them, turn it off; without the option it is not touched.
    o.setPrintMap(lower == "yes" || lower == "true");
  }

  // 14-15
  if (!checkTempDir() || !checkOutputDirectory()) return nullptr;

  // 16
  o.setExtractZipFilename(std::nullopt);
  if (o.commmand() == QVXCommand::decode) {
    if (auto name = text({"extractFilename"})) {
      // "out" becomes "out.zip", "out.gz" stays. The test is case-sensitive, so "out.ZIP" becomes
      // "out.ZIP.zip".
      if (!hasSuffix(*name, ".zip") && !hasSuffix(*name, ".gz")) *name += ".zip";
      o.setExtractZipFilename(std::move(name));
    }
  }

  // 17
  o.setUsePlainArchitecture(present({"usePlainArch"}));
  if (const auto size = text({"maxSymbolSize"})) {
    // An explicit 0 turns the size check off, which is different from leaving the option out: that
    // gives 5000.
    o.setMaxSymbolSize(platform::longLongValue(*size));
    if (o.maxSymbolSize() == 0) {
      QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::Config,
               "%@ set to 0. Disabling maximum symbol size check.", "maxSymbolSize");
    }
  } else {
    o.setMaxSymbolSize(kDefaultMaxSymbolSize);
  }

  // 18-19
  if (o.isVerbose() && inputUsed_ != InputOption::none) logSummary();
  o.setIsOptionsValid(true);
  return result_;
}

// Besides checking, fills the four path members that build and chooseInput rely on.
bool Builder::checkInputsExist() {
  auto& files = platform::HostFileManager::defaultManager();
  xcarchive_ = expandedPath({"x", "xcarchive"});
  dsym_ = text({"d", "dsym"});
  symbolsfile_ = expandedPath({"s", "symfile", "symbolsfile", "symbolfile"});
  file_ = text({"f", "file"});
  const struct {
    const OptionalText& path;
    const char* message;
  } inputs[] = {
      {xcarchive_, "xcarchive file '%@' does not exist!"},
      {dsym_, "dsym file '%@' does not exist!"},
      {symbolsfile_, "symbolsfile '%@' does not exist!"},
      {file_, "file '%@' does not exist!"},
  };
  int count = 0;
  for (const auto& input : inputs) {
    if (!input.path) continue;
    ++count;
    // Existence is tested before the count, so with two inputs of which one is missing, the
    // missing file is what gets reported.
    if (!files.fileExistsAtPath(*input.path)) {
      return reject(platform::format(input.message, *input.path));
    }
  }
  if (count > 1) {
    return reject("symbolsfile, xcarchive, dsym and file are mutually exclusive - only one can be "
                "specified.");
  }
  return true;
}

// Decides by order: "type" outranks the four paths, and of those at most one is set by now.
bool Builder::chooseInput() {
  auto& o = *result_;
  const std::string commandText = QVXRuntimeOptions::cmdToString(o.commmand());
  const auto androidRefused = [&](const char* option) {
    return reject(platform::format("Android operating system is not valid for -%@ flag and %s "
                                   "option",
                                   commandText, option));
  };
  if (const auto type = text({"type"})) {
    if (*type == "sys_collection") {
      const auto dir = expandedPath({"inputdir"});
      if (!dir) {
        return reject(platform::format("If option '%@' is used, also option '%@' needs to be set",
                                       "type", "inputdir"));
      }
      o.setInputType(QVXInputType::systemFrameworkCollection);
      o.setInputPath(dir);
    } else {
      // Other types are no error; the input stays unresolved with an empty path.
      o.setInputType(QVXInputType::NeedsResolving);
      o.setInputPath(std::string());
    }
    return true;
  }
  const bool android = o.os() == QVXOperatingSystem::ANDROID;
  if (symbolsfile_) {
    if (android) return androidRefused("symbolsfile");
    o.setInputPath(symbolsfile_);
    inputUsed_ = InputOption::symbolsfile;
  } else if (xcarchive_) {
    if (android) return androidRefused("xcarchive");
    o.setInputPath(xcarchive_);
    o.setInputType(QVXInputType::xcarchive);
    inputUsed_ = InputOption::xcarchive;
  } else if (dsym_) {
    if (android) return androidRefused("dsym");
    o.setInputPath(dsym_);
    o.setInputType(QVXInputType::dsym);
    inputUsed_ = InputOption::dsym;
  } else if (file_) {
    // An extract archive for an Apple system has the version in its name, so just the other files
    // need the version option.
    const bool extractArchive =
        o.isAppleOS() && looksLikeExtractArchive(platform::lastPathComponent(*file_));
    if (!extractArchive && isEmpty(o.version())) {
      return reject(platform::format("Version is required for -%@ flag and file option",
                                     commandText));
    }
    o.setInputPath(file_);
    o.setInputType(QVXInputType::file);
    inputUsed_ = InputOption::file;
  } else if (o.commmand() == QVXCommand::upload || o.commmand() == QVXCommand::decode) {
    return reject(platform::format(
        "xcarchive, dsym or file not specified and is required for -%@ flag", commandText));
  }
  if (inputUsed_ != InputOption::none) o.setIsOptionsValid(true);
  return true;
}

bool Builder::checkTempDir() {
  auto& files = platform::HostFileManager::defaultManager();
  std::string dir;
  // A given folder must exist already; the default one is new for each run, named by a UUID under
  // the system's temporary folder.
  if (const auto given = expandedPath({"tempdir"})) {
    dir = *given;
  } else {
    dir = platform::appendingPathComponent(platform::hostTemporaryDirectory(),
                                           platform::makeUUIDString());
    // A failure shows in the checks below.
    files.createDirectoryAtPath(dir, true, kTempDirMode);
  }
  bool isDirectory = false;
  // The tests go from existence to access and stop at the first problem, so a missing folder is
  // not reported as one that cannot be written.
  const char* problem = nullptr;
  if (!files.fileExistsAtPath(dir, &isDirectory)) {
    problem = "tempdir directory '%@' does not exist!";
  } else if (!isDirectory) {
    problem = "tempdir directory '%@' is not a directory!";
  } else if (!files.isWritableFileAtPath(dir)) {
    problem = "tempdir directory '%@' is not writeable!";
  } else if (!files.isReadableFileAtPath(dir)) {
    problem = "tempdir directory '%@' is not readable!";
  }
  if (problem != nullptr) {
    return reject(platform::format(problem, dir));
  }
  result_->setTempDir(dir);
  return true;
}

bool Builder::checkOutputDirectory() {
  auto& files = platform::HostFileManager::defaultManager();
  if (const auto given = text({"outdir"})) {
    const auto real = platform::realPath(platform::expandTildeInPath(*given));
    bool isDirectory = false;
    if (!real || !files.fileExistsAtPath(*real, &isDirectory) || !isDirectory) {
      // Shows the path as given, because there may be no resolved one.
      return reject(platform::format("outputDirectory directory '%@' does not exist!", *given));
    }
    result_->setOutputDirectory(real);
    return true;
  }
  std::string dir = files.currentDirectoryPath();
  // PWD is the fallback when the current directory comes back empty.
  if (dir.empty()) dir = platform::hostEnvironmentValue("PWD").value_or("");
  if (dir.empty()) {
    return reject("could not determine current directory");
  }
  result_->setOutputDirectory(dir);
  return true;
}

void Builder::logSummary() const {
  const auto& o = *result_;
  std::string summary = "Program runtime options...";
  // The text so far goes in as an argument, not as the pattern, so a percent sign in a path is not
  // read as a placeholder. The application id and token are left out.
  summary = platform::format("%@\n\t-%@ server=%@", summary,
                             QVXRuntimeOptions::cmdToString(o.commmand()), o.server());
  if (o.commmand() == QVXCommand::del) {
    if (isEmpty(o.version())) {
      summary = platform::format("%@ appname=%@ versionsOlderThan=%@", summary, o.appName(),
                                 o.versionsOlderThan());
    } else {
      summary = platform::format("%@ appname=%@ version=%@", summary, o.appName(), o.version());
    }
  }
  switch (inputUsed_) {
    case InputOption::symbolsfile:
      summary = platform::format("%@\n\t\tsymbolsfile='%@'", summary, o.inputPath());
      break;
    case InputOption::xcarchive:
      summary = platform::format("%@\n\t\txcarchive='%@'", summary, o.inputPath());
      break;
    case InputOption::dsym:
      summary = platform::format("%@\n\t\tdsym='%@'", summary, o.inputPath());
      break;
    case InputOption::file:
    case InputOption::none:
      break;
  }
  summary = platform::format("%@\n\t\ttempDir='%@'", summary, o.tempDir());
  QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::Config, "%@", summary);
}

}  // namespace

std::shared_ptr<QVXRuntimeOptions> QVXRuntimeOptions::initWithOptions(const ValueDict& options) {
  // The order matters: the old reason goes first so that it cannot outlast this run, the settings
  // come before the diagnostics, which read their level from them, and the diagnostics before the
  // Builder, which logs.
  failReason().clear();
  setDefaultBundleOrOptions(options);
  QVXRuntimeController::initializeDiagnostics();
  return Builder(options).build();
}

// The order of the keys is their rank. An empty value does not stop the search: with "c" empty and
// "cmd" set to "info" the result is "info". The pointer is good while `options` is unchanged.
const Value* QVXRuntimeOptions::getOptionValue(const ValueDict& options,
                                               const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    const auto it = options.find(key);
    if (it == options.end() || it->second.isNone()) continue;
    const Value& v = it->second;
    if (const std::string* s = v.stringPtr(); s != nullptr && s->empty()) continue;
    if (const platform::Bytes* b = v.bytesPtr(); b != nullptr && b->empty()) continue;
    return &v;
  }
  return nullptr;
}

// Excluded keys lose line breaks but keep their blanks: " a " followed by a line break gives " a
// ", where other keys give "a". Values that are not texts are copied as they are.
ValueDict QVXRuntimeOptions::trimValuesOfDict(const ValueDict& options,
                                              const std::vector<std::string>& excludeKeys) {
  ValueDict trimmed;
  for (const auto& [key, v] : options) {
    const std::string* s = v.stringPtr();
    if (s == nullptr) {
      trimmed.emplace(key, v);
    } else if (equalsToSome(key, excludeKeys)) {
      trimmed.emplace(key, platform::trimmingNewlines(*s));
    } else {
      trimmed.emplace(key, platform::trimmingWhitespaceAndNewlines(*s));
    }
  }
  return trimmed;
}

bool QVXRuntimeOptions::equalsToSome(std::string_view text, const std::vector<std::string>& list) {
  for (const auto& entry : list) {
    if (text == entry) return true;
  }
  return false;
}

bool QVXRuntimeOptions::isCmd(std::string_view argument) {
  // One dash is taken off: "-up" is a command, while "--up" leaves "-up" and "-" leaves an empty
  // name, neither in the table.
  return !argument.empty() && argument[0] == '-' &&
         commandForAlias(argument.substr(1)).has_value();
}

std::optional<std::string> QVXRuntimeOptions::getLongestElement(
    const std::vector<std::string>& list) {
  const std::string* longest = nullptr;
  for (const auto& entry : list) {
    // Strictly longer, so the first of two equally long entries wins; {"i", "info"} gives "info".
    if (longest == nullptr || entry.size() > longest->size()) longest = &entry;
  }
  if (longest == nullptr) return std::nullopt;
  return *longest;
}

std::string QVXRuntimeOptions::cmdToString(QVXCommand command) {
  if (command == QVXCommand::none) return "*UNKNOWN*";
  for (const auto& entry : commandTable()) {
    // The dereference relies on the row having an alias, as an empty list gives nothing.
    if (entry.command == command) return *getLongestElement(entry.aliases);
  }
  return "???";
}

std::string QVXRuntimeOptions::inputTypeToString(QVXInputType type) {
  switch (type) {
    case QVXInputType::UNKNOWN: return "UNKNOWN";
    case QVXInputType::xcarchive: return "xcarchive";
    case QVXInputType::dsym: return "dsym";
    case QVXInputType::file: return "file";
    case QVXInputType::dSYMsCollection: return "dSYMsCollection";
    case QVXInputType::systemFrameworkCollection: return "systemFrameworkCollection";
    case QVXInputType::NeedsResolving: return "NeedsResolving";
  }
  // Reached by a number outside the enumeration. There is no default branch, so compilers can warn
  // when a new value lacks its case.
  return "???";
}

std::string QVXRuntimeOptions::osToString(QVXOperatingSystem os) {
  switch (os) {
    case QVXOperatingSystem::NotSpecified: return "NotSpecified";
    case QVXOperatingSystem::IOS: return "IOS";
    case QVXOperatingSystem::ANDROID: return "ANDROID";
    case QVXOperatingSystem::TVOS: return "TVOS";
  }
  return "Unknown";
}

// Replaces the source for the whole process; passing none takes the settings away again.
void QVXRuntimeOptions::setDefaultBundleOrOptions(std::optional<ValueDict> source) {
  setSettingsSource(std::move(source));
}

const std::optional<ValueDict>& QVXRuntimeOptions::getDefaultBundleOrOptions() {
  return settingsSource();
}

// Refers to the shared text, which the next initWithOptions clears; copy it to keep it. It is
// empty after a build that was not rejected.
const std::string& QVXRuntimeOptions::lastFailReason() {
  return failReason();
}

}  // namespace qvx::symbols
