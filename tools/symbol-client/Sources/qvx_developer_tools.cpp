/*
 * Runs two command-line tools as child processes and turns their printed listings into values. The
 * UUID path goes through runDwarfdump, which sorts out launch, timeout, exit and encoding
 * failures, and getArchitecturesOfSymbolsFile then matches its text line by line. The slide path
 * runs the load-command listing in getSlides and leaves the reading to parseSlides, which needs no
 * process and can be fed plain text. Both kinds of run take their time limit from waitSeconds_.
 */
#include "tools/symbol-client/Sources/qvx_developer_tools.h"

#include <unistd.h>

#include "platform/foundation/host/host_directory.h"
#include "platform/foundation/values/text.h"
#include "platform/text/regular_expression.h"
#include "platform/text/trimming.h"
#include "platform/time/clock.h"
#include "platform/xcode/child_process.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

namespace qvx::symbols {
namespace {

bool isASCII(const std::string& text) {
  for (const unsigned char c : text) {
    if (c > 0x7f) return false;
  }
  return true;
}

// A carriage return is cut at the end only, so "__TEXT\r" from a listing with CRLF line ends still
// equals "__TEXT".
std::string trimmedBlanks(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

}  // namespace

bool QVXDeveloperTools::validateXCRun() {
  return platform::findExecutableInPath(kDwarfdump).has_value() &&
         platform::findExecutableInPath(kOtool).has_value();
}

std::optional<std::vector<QVXArchitecture>> QVXDeveloperTools::getArchitecturesOfSymbolsFile(
    const std::string& path, std::string* error) const {
  if (error != nullptr) error->clear();
  std::string runError;
  const auto output = runDwarfdump(std::nullopt, path, &runError);
  // Both tests are needed: a run that wrote only to standard error and exited normally returns an
  // empty text, not nullopt, and is known as a failure just by its error text.
  if (!output || !runError.empty()) {
    if (error != nullptr) *error = runError;
    return std::nullopt;
  }
  // Compiled once and shared by later calls. For "UUID: 4C4C443C-5555-3144-A15A-155BC8D4CDCD
  // (arm64) /a/b" the groups are the dashed UUID, arm64 and the path; the list gets arm64 with
  // 4c4c443c55553144a15a155bc8d4cdcd.
  static const auto expression = platform::RegularExpression::compileCaseInsensitive(
      "UUID:\\s(\\w+-\\w+-\\w+-\\w+-\\w+)\\s\\((\\w+)\\)\\s+(.*)");
  std::vector<QVXArchitecture> list;
  std::size_t start = 0;
  // With <= an empty output or a final line feed yields one more empty line, which matches
  // nothing; start then moves past the size and the loop ends.
  while (start <= output->size()) {
    std::size_t end = output->find('\n', start);
    if (end == std::string::npos) end = output->size();
    // Each line is searched alone because \s also matches a line feed, so a match over the whole
    // text could run into the next entry.
    for (const auto& match : expression->allMatches(std::string_view(*output).substr(start, end - start))) {
      if (match.size() < 4 || !match[1] || !match[2]) continue;
      std::string uuid;
      for (const char c : *match[1]) {
        if (c != '-') uuid.push_back(c);
      }
      list.push_back({*match[2], platform::lowercasedASCII(uuid)});
    }
    start = end + 1;
  }
  return list;
}

// The architecture appears only in error texts; the command itself gets just the path, so the
// listing is not narrowed to it.
std::optional<std::string> QVXDeveloperTools::runDwarfdump(
    const std::optional<std::string>& architecture, const std::string& path, std::string* error,
    int* terminationStatus) const {
  auto fail = [&](std::string text) -> std::optional<std::string> {
    if (error != nullptr) *error = std::move(text);
    return std::nullopt;
  };
  char cwd[4096];
  QVX_DIAG(QVXLogLevel::FINER, QVXLogCategory::Config, "dwarf task directory: %@",
           ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string("(null)"));
  QVX_DIAG(QVXLogLevel::FINE, QVXLogCategory::Extract,
           "Launching dwarfdump for extracting architectures");
  // The limit is a point in time, not a duration, so it is worked out anew for each run.
  const auto result = platform::runChildProcess(
      {kDwarfdump, "-u", path},
      platform::machTimeNow() + platform::secondsToMachTime(waitSeconds_));
  if (!result.launchError.empty()) return fail(result.launchError);

  if (result.standardOutput.empty()) {
    if (result.standardError.empty() && !result.timedOut) {
      return fail(platform::format("Unknown error occured executing dwarfdump Architecture:%@ dSYM:%@",
                                   orNull(architecture), path));
    }
    // Not final yet: a timeout or a bad exit below replaces this text, while a normal exit leaves
    // it set beside the empty output.
    if (error != nullptr) *error = result.standardError;
  }
  // Output printed before the time ran out is dropped, since a cut listing could lack
  // architectures.
  if (result.timedOut) {
    return fail("dwarfdump task did not complete and wait time has been exceeded");
  }
  QVX_DIAG(QVXLogLevel::FINE, QVXLogCategory::Extract,
           "dwarfdump complete for extracting architectures");
  // Written for failed exits too, but left untouched after a launch error, a timeout or a run that
  // printed nothing at all.
  if (terminationStatus != nullptr) *terminationStatus = result.terminationStatus;
  if (result.terminationReason == 1 && result.terminationStatus == 0) {
    if (platform::isValidUTF8(result.standardOutput) || isASCII(result.standardOutput)) {
      return result.standardOutput;
    }
    return fail(platform::format(
        "Failed to produce any data executing dwarfdump Architecture:%@ dSYM:%@",
        orNull(architecture), path));
  }
  const std::string text = platform::format(
      "dwarfdump task for debug-info for extracting architectures failed with error ==> "
      "termination status:%i reason:%ld",
      result.terminationStatus, static_cast<long>(result.terminationReason));
  QVX_DIAG_TEXT(QVXLogLevel::SEVERE, QVXLogCategory::General, text);
  return fail(text);
}

// Gathers the fields of one load command at a time and judges them when the next header or the end
// of the text arrives. A command with "cmd LC_SEGMENT_64", "segname __TEXT" and "vmaddr
// 0x100000000" yields the entry LC_SEGMENT_64 -> 0x100000000.
std::map<std::string, std::string> QVXDeveloperTools::parseSlides(const std::string& listing) {
  std::map<std::string, std::string> slides;
  std::optional<std::string> cmd, segname, vmaddr;
  auto finish = [&] {
    // The prefix test takes both LC_SEGMENT and LC_SEGMENT_64. If two matching commands share a
    // name, the later address replaces the earlier one.
    if (cmd && cmd->starts_with("LC_SEGMENT") && segname == "__TEXT" && vmaddr) {
      slides[*cmd] = *vmaddr;
    }
    // Without the reset, a command lacking a segname or vmaddr would inherit the previous
    // command's value.
    cmd.reset();
    segname.reset();
    vmaddr.reset();
  };
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = trimmedBlanks(listing.substr(start, end - start));
    start = end + 1;
    if (line.starts_with("Load command")) {
      finish();
      continue;
    }
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string key = line.substr(0, blank);
    const std::string value = trimmedBlanks(line.substr(blank + 1));
    // Only the load command's own fields: its sections come later and repeat "segname".
    if (key == "cmd" && !cmd) cmd = value;
    else if (key == "segname" && !segname) segname = value;
    else if (key == "vmaddr" && !vmaddr) vmaddr = value;
  }
  // No header follows the last command, so it has to be closed here.
  finish();
  return slides;
}

std::optional<std::map<std::string, std::string>> QVXDeveloperTools::getSlides(
    const std::string& path, const std::string& arch) const {
  const auto result = platform::runChildProcess(
      {kOtool, "-l", "-arch", arch, platform::standardizingPath(path)},
      platform::machTimeNow() + platform::secondsToMachTime(waitSeconds_));
  std::string reason;
  if (!result.launchError.empty()) reason = result.launchError;
  else if (result.timedOut) reason = "otool task did not complete and wait time has been exceeded";
  if (!reason.empty()) {
    QVX_DIAG(QVXLogLevel::SEVERE, QVXLogCategory::Extract, "Failed to extract slides: \n%@", reason);
    return std::nullopt;
  }
  auto slides = parseSlides(result.standardOutput);
  // An empty map becomes nothing without a log line, unlike a launch error or a timeout, which are
  // logged above.
  if (slides.empty()) return std::nullopt;
  return slides;
}

}  // namespace qvx::symbols
