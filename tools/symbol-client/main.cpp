// QVXJyqClient: turns dSYM bundles into the symbol files that the server needs to symbolicate
// crash reports, and manages them on the server's symbolication service.

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/host/host_file_manager.h"
#include "platform/foundation/host/host_paths.h"
#include "platform/foundation/host/standard_output.h"
#include "platform/foundation/values/boolean_reading.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/foundation/values/text.h"
#include "platform/oslog/log_sink.h"
#include "tools/symbol-client/Sources/qvx_runtime_controller.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

namespace {

using platform::Value;
using platform::ValueDict;
using qvx::symbols::QVXRuntimeController;
using qvx::symbols::QVXRuntimeOptions;

constexpr const char* kVersion = "8.349.1.1007";
constexpr const char* kBuildDate = "2026-10-05";
// Serves both as the default config path and as the file name looked for when the config option
// names a folder.
constexpr const char* kConfigName = "QVXJyqClient.config";
// The parentheses matter: they select the constructor that repeats one character 146 times, while
// braces would be read as a list of characters.
const std::string kRule(146, '=');

std::string helpString() {
  std::string text;
  // Appends the item and its newline to the captured text, so the order of the calls below is the
  // order on screen.
  auto line = [&text](std::string_view item) { (text += item) += '\n'; };
  const char* bundleLine =
      "   bundleId=<CFBundleIdentifier/package> version=<CFBundleVersion/versionCode> "
      "versionStr=<CFBundleShortVersionString/versionName>";
  line("FLAGS: (only one flag per operation)");
  line("   -delete       Delete one or more mapping files, depending on criteria.");
  line("   -upload       Specify an xcarchive or dsym mapping file to upload.");
  line("   -decode       Create local mapping files.");
  line("   -help (-h)    Display this help screen.");
  line("");
  line("SYNOPSIS (Upload):");
  line("   QVXJyqClient -upload server=<serverURL> apitoken=<quorvaneAPIToken> "
       "appid=<quorvaneAppId>");
  line("   symbolsfile=<iOS filename or folder>|file=<android filename or folder> "
       "[os=ios|tvos|android]");
  line(bundleLine);
  line("   EXPERT LEVEL:");
  line("   [logLevel=ALL|SEVERE|WARNING|INFO|FINE|FINER|FINEST] [allowAnyCert=1] [extraInfo=1] "
       "[mangledNames=1]");
  line("");
  line("SYNOPSIS (Delete):");
  line("   QVXJyqClient -delete server=<serverURL> apitoken=<quorvaneAPIToken> "
       "appid=<quorvaneAppId>");
  line("   os=ios|tvos|android");
  line(bundleLine);
  line("   EXPERT LEVEL:");
  line("   [logLevel=ALL|SEVERE|WARNING|INFO|FINE|FINER|FINEST] [allowAnyCert=1]");
  line("");
  line("SYNOPSIS (Decode):");
  line("   QVXJyqClient -decode symbolsfile=<iOS filename or folder>|file=<android filename or "
       "folder> [outdir=<folder>] ");
  line("   EXPERT LEVEL:");
  line("   [logLevel=ALL|SEVERE|WARNING|INFO|FINE|FINER|FINEST] [extraInfo=1] [mangledNames=1]");
  line("");
  line("DESCRIPTION:");
  line("   The jyq-client utility provides the ability to upload and delete mapping files");
  line("   from the JYQ Symbolication Service.");
  line("");
  line("OPTIONS:");
  const std::pair<const char*, const char*> options[] = {
      {"os", "Either iOS, tvOS or Android (defaults to iOS on upload)."},
      {"version", "The CFBundleVersion (iOS) / versionCode (Android)."},
      {"versionStr", "The CFBundleShortVersionString (iOS) / versionName (Android)."},
      {"bundleId", "The CFBundleIdentifier (iOS) / package (Android) of the Application."},
      {"appid", "The Quorvane application id."},
      {"apitoken", "The Quorvane API token."},
      {"symbolsfile",
       "For uploading, the filename of the XCode iOS archive or iOS dSYM containing the symbol "
       "mappings."},
      {"file", "For uploading, the filename of the Android symbol mappings."},
      {"allowAnyCert",
       "1 for allowing communication to secure server that uses self-signed certificates. "
       "(WARNING: should not be used in production environments, because of security "
       "implications!)"},
      {"extraInfo",
       "1 for extra information to be added to the symbol mapping (use with caution, can double "
       "the size)."},
      {"mangledNames",
       "1 for the swift mangled names to be added to the symbol mapping (use with caution, can "
       "double the size)."},
      {"tempdir", "The folder where the temporary files will be placed."},
      {"outdir", "The folder where the results files will be placed (only for decode)."},
      {"logLevel", "Set how fine tuned the log level will be. Defaults to INFO."},
      {"maxSymbolSize",
       "Limits the maximum length (characters) of the demangled symbols. Can be disabled by "
       "setting it to 0. (Default 5000)"},
      {"excludeFiles",
       "The path to a file containing a list of filenames separated by newlines (without path "
       "prefix e.g \"FileToExclude.swift\", which should be excluded from dSYM parsing."},
  };
  // Names are padded to 14 characters so that the descriptions line up: "os" gets 12 blanks and
  // "maxSymbolSize", with 13 letters, gets one. A name of 14 or more would touch its description
  // or be cut by the resize, so a longer one needs a wider column.
  for (const auto& [name, description] : options) {
    std::string padded = name;
    padded.resize(14, ' ');
    line("   " + padded + description);
  }
  line("");
  line("EXAMPLES:");
  line("");
  const std::string common = "appid=aa-bb-cc-dd-ee apitoken=K-507bddf";
  const std::string bundle = "bundleId=com.example.app versionStr=1.0 version=1";
  const std::string server = "server=https://symbols.example.com ";
  const std::pair<std::string, std::string> examples[] = {
      {"display info", "-info " + common},
      {"display status", "-status " + common},
      {"delete iOS symbols for version", "-delete " + common + " os=ios " + bundle},
      {"upload iOS symbols from folder (all dSYMs in the folder will be processed)",
       "-upload " + common + " os=ios " + bundle + " symbolsfile=/usr/local/symbols"},
      {"upload ANDROID mapping file",
       "-upload " + common + " os=android " + bundle + " file=/usr/local/mapping.txt"},
  };
  for (std::size_t i = 0; i < std::size(examples); ++i) {
    line(examples[i].first);
    line("   QVXJyqClient " + examples[i].second + " " + server);
    // Blank lines go between examples only; printHelp adds the one that closes the text.
    if (i + 1 < std::size(examples)) line("");
  }
  return text;
}

void printHelp() {
  // The usage text ends with a newline; one more follows it.
  platform::printLine(helpString());
}

// Returns 1 so that callers can pass the result straight on as the failing status. An empty reason
// leaves only the general message, as when the options object itself is rejected.
int printConfigError(const std::string& reason) {
  if (!reason.empty()) platform::printLine(reason);
  platform::printLine("*** Invalid runtime options - program terminating ***");
  return 1;
}

bool argumentIsHelp(const char* argument) {
  return argument != nullptr &&
         (std::string_view(argument) == "-help" || std::string_view(argument) == "-h");
}

// The argument domain of the user defaults: "-name value", unless the value starts with "-".
ValueDict argumentDefaults(int argc, char** argv) {
  ValueDict defaults;
  // Stops one short of the end because a name needs a value after it. For "-a -b c", "-a" is
  // passed over since "-b" starts with a dash, and "b" is stored with "c". A repeated name keeps
  // its last value, and a lone "-" is no name.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view name(argv[i]);
    const std::string_view value(argv[i + 1]);
    if (name.size() > 1 && name[0] == '-' && !value.starts_with("-")) {
      defaults[std::string(name.substr(1))] = Value(value);
      ++i;
    }
  }
  return defaults;
}

std::string executableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the text is built from the returned length. An error
  // or an empty result gives an empty folder.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string text(path, static_cast<std::size_t>(length));
  // Cuts at the last slash, so "/opt/tool/client" gives "/opt/tool" without a trailing slash.
  return text.substr(0, text.rfind('/'));
}

// Settings come from three places, strongest first: the arguments main parsed, the "-name value"
// defaults, then the config file. The merged set must hold a command before the options are built
// and the controller runs. The result is the controller's response code, or 1 when the run stops
// earlier.
std::int64_t run(const ValueDict& arguments, const ValueDict& defaults) {
  platform::printLine(std::string("QVXJyqClient version ") + kVersion + " built on " + kBuildDate);
  ValueDict merged = defaults;
  // Assignment lets a parsed argument replace a default of the same name.
  for (const auto& [key, value] : arguments) merged[key] = value;

  std::string config = kConfigName;
  // Looked up before the file is read, so a "config" entry inside the file cannot redirect to
  // another file. A value that is not text leaves the default name in place.
  if (const Value* given = QVXRuntimeOptions::getOptionValue(merged, {"config"})) {
    if (const auto text = given->asString()) config = *text;
  }
  // A relative path is taken from the folder of the executable, not from the current directory, so
  // the tool finds the same file wherever it is started.
  if (config.empty() || config[0] != '/') {
    config = platform::appendingPathComponent(executableFolder(), config);
  }
  auto& files = platform::HostFileManager::defaultManager();
  bool isFolder = false;
  if (files.fileExistsAtPath(config, &isFolder) && isFolder) {
    config = platform::appendingPathComponent(config, kConfigName);
  }
  // Checked again because the path may just have changed from a folder to a file inside it; the
  // call also refreshes isFolder. A missing file is no error, and neither is one whose content is
  // not a dictionary: the run goes on without it.
  if (files.fileExistsAtPath(config, &isFolder) && !isFolder) {
    const auto list = platform::PropertyListSerialization::propertyListWithContentsOfFile(config);
    if (list && list->dictPtr() != nullptr) {
      // emplace leaves existing keys alone, which is what makes the config file the weakest
      // source.
      for (const auto& [key, value] : *list->dictPtr()) merged.emplace(key, value);
    }
  }

  // The check follows the merge, so the command may also come from the defaults or the config
  // file. Help shown for this reason returns 1, while help that was asked for returns 0.
  if (QVXRuntimeOptions::getOptionValue(merged, {"c", "cmd"}) == nullptr) {
    printHelp();
    return 1;
  }
  const auto options = QVXRuntimeOptions::initWithOptions(merged);
  if (!options || !options->isOptionsValid()) return printConfigError("");
  // "verbose" asks for the tool's notifications; none are posted.

  QVXRuntimeController controller(options);
  const auto results = controller.execute();
  platform::printLine(kRule);
  platform::printLine(results.formatResultsToString());
  platform::printLine(kRule);
  return results.responseCode();
}

// The process status: 0 only for success; a code whose low eight bits are 0 still fails.
int exitStatus(std::int64_t code) {
  if (code == 0) return 0;
  // The system keeps only the low eight bits of an exit status, so 256 or 512 would look like
  // success and becomes 1 instead. A code such as 404 is passed on and seen by the shell as 148.
  if ((code & 0xff) == 0) return 1;
  return static_cast<std::int32_t>(code);
}

}  // namespace

int main(int argc, char** argv) {
  platform::installLogSink(std::make_shared<platform::PrefixedStderrLogSink>("QVXJyqClient"));
  QVXRuntimeOptions::setDefaultBundleOrOptions(std::nullopt);
  // Reads the whole command line once for "-name value" pairs; the loop below goes over the same
  // arguments again for its own forms, and what it finds wins in run.
  const ValueDict defaults = argumentDefaults(argc, argv);
  ValueDict options;
  bool commandSeen = false;
  for (int i = 1; i < argc; ++i) {
    // Arguments are handled from left to right and the first return decides, so an invalid option
    // placed before "-help" ends the program with the error instead.
    if (argumentIsHelp(argv[i])) {
      printHelp();
      return 0;
    }
    const std::string_view argument(argv[i]);
    // Tested ahead of the "=" branch, so "verbose=1" is stored as true and not as the text "1".
    if (argument.starts_with("-verbose") || argument.starts_with("verbose")) {
      options["verbose"] = Value(true);
    } else if (argument.find('=') != std::string_view::npos) {
      std::vector<std::string_view> parts;
      std::size_t start = 0;
      // Splits at every "=" and leaves through the break once the tail is stored. "version=1"
      // gives two parts, "a=b=c" gives three and is refused below, and "key=" gives "key" and an
      // empty part.
      for (std::size_t eq = argument.find('='); ; eq = argument.find('=', start)) {
        parts.push_back(argument.substr(start, eq == std::string_view::npos ? eq : eq - start));
        if (eq == std::string_view::npos) break;
        start = eq + 1;
      }
      // Used only to find out whether the value holds anything but blanks; the value stored
      // further down keeps its blanks.
      std::string valueWithoutBlanks;
      if (parts.size() == 2) {
        for (const char c : parts[1]) {
          if (c != ' ') valueWithoutBlanks += c;
        }
      }
      if (parts.size() != 2 || valueWithoutBlanks.empty()) {
        const std::string key(argument.substr(0, argument.find('=')));
        // The token never reaches the output.
        const std::string shown = platform::lowercasedASCII(key) == "apitoken"
                                      ? key + "=********"
                                      : std::string(argument);
        return printConfigError("\nOption " + shown + " is invalid");
      }
      // A repeated name keeps the last value given, under the spelling that was typed.
      options[std::string(parts[0])] = Value(parts[1]);
    } else if (QVXRuntimeOptions::isCmd(argument)) {
      // One command per run: a second one is refused even when it repeats the first.
      if (commandSeen) {
        return printConfigError("\nConflicting commands specified: " + std::string(argument));
      }
      commandSeen = true;
      // Drops the first character, so "-upload" is stored as "upload". An argument that fits none
      // of these branches is passed over without an error, since it may be part of a "-name value"
      // pair read earlier.
      options["cmd"] = Value(argument.substr(1));
    }
  }
  return exitStatus(run(options, defaults));
}
