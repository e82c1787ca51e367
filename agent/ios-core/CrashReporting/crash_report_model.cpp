/*
 * Turns a parsed platform crash report into the agent's CrashReport and judges where the crash
 * happened. makeCrashReport drives the work: it refuses reports without signal or system data,
 * picks names, number, time and text, then fills two lists of (image name, address text) pairs.
 * Those lists are what selfReportString and firstIndexInStack read later, and AgentCrashDetector
 * builds its verdict on the latter. Gaps such as a missing crashed thread or image list are logged
 * and leave an empty list, so the rest of the report survives.
 */
#include "agent/ios-core/CrashReporting/crash_report_model.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <regex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {
namespace {

// Pads to sixteen digits, so 0x1a2b gives "0x0000000000001a2b"; with the prefix and the end byte
// that takes 19 of the 32 bytes.
std::string hexPadded(std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%016" PRIx64, value);
  return buffer;
}

std::string hexShort(std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIx64, value);
  return buffer;
}

// Takes the first thread marked as crashed and keeps its frames in report order, which
// firstIndexInStack relies on when it compares positions.
std::vector<std::pair<std::string, std::string>> crashedThreadStack(
    const platform::ParsedCrashReport& report, LoggerProtocol& logger) {
  const auto crashed = std::find_if(report.threads.begin(), report.threads.end(),
                                    [](const auto& thread) { return thread.crashed; });
  if (crashed == report.threads.end()) {
    logger.warning(LogCategory::crash, __FILE__, __LINE__, "Crashed thread stack frames are not available.");
    return {};
  }
  std::vector<std::pair<std::string, std::string>> stack;
  for (const std::uint64_t ip : crashed->frames) {
    const platform::CrashReportImage* image = report.imageContaining(ip);
    // A frame outside the known images still gets an entry, so list positions stay equal to frame
    // positions.
    stack.emplace_back(image ? image->name() : std::string("Image not found"), hexPadded(ip));
  }
  return stack;
}

// Matches whole image names against agentImageNames(), unlike the prefix match of
// firstIndexInStack.
std::vector<std::pair<std::string, std::string>> quorvaneBaseImages(
    const platform::ParsedCrashReport& report, LoggerProtocol& logger) {
  if (!report.images) {
    logger.warning(LogCategory::crash, __FILE__, __LINE__, "Base images are not available.");
    return {};
  }
  std::vector<std::pair<std::string, std::string>> images;
  const auto& names = agentImageNames();
  for (const auto& image : *report.images) {
    const std::string name = image.name();
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      images.emplace_back(name, hexShort(image.base));
    }
  }
  return images;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text would be found at every position and the loop would not end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" turns "a a" into "aa aa" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Gives, for example, "SIGSEGV Images:[libQuorvane.so:0x1000]
// Thread:[libQuorvane.so:0x0000000000001a2b]"; empty lists leave empty brackets.
std::string CrashReport::selfReportString() const {
  auto joined = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i) out += ",";
      out += pairs[i].first + ":" + pairs[i].second;
    }
    return out;
  };
  return exceptionName + " Images:[" + joined(quorvaneBaseImages) + "] Thread:[" +
         joined(crashedThreadStack) + "]";
}

std::optional<std::size_t> CrashReport::firstIndexInStack(
    const std::vector<std::string>& prefixes) const {
  // Frames form the outer loop, so the lowest frame index wins whatever the order of the prefixes.
  for (std::size_t i = 0; i < crashedThreadStack.size(); ++i) {
    for (const auto& prefix : prefixes) {
      // A name shorter than the prefix does not match, while an empty prefix matches the first
      // frame.
      if (crashedThreadStack[i].first.compare(0, prefix.size(), prefix) == 0) return i;
    }
  }
  return std::nullopt;
}

platform::Date getCorrectedTimestamp(std::optional<platform::Date> reportTimestamp,
                                     LoggerProtocol& logger, const TimelineProtocol& timeline) {
  if (reportTimestamp) {
    return platform::Date::withTimeIntervalSince1970(reportTimestamp->timeIntervalSince1970() - 1.0);
  }
  // The fallback is returned as it is, without the one-second shift.
  logger.warning(LogCategory::crash, __FILE__, __LINE__, "Defaulting crash timestamp to now.");
  return timeline.agentTime();
}

std::optional<CrashReport> makeCrashReport(const platform::ParsedCrashReport& report,
                                           CrashEnrichmentData enrichment, LoggerProtocol& logger,
                                           const TimelineProtocol& timeline) {
  if (!report.signal) {
    logger.warning(LogCategory::crash, __FILE__, __LINE__, "Signal info is nil.");
    return std::nullopt;
  }
  // The timestamp is read through this value further down, so the function has to leave here
  // without it; unlike the signal case, no line is logged.
  if (!report.system) return std::nullopt;
  CrashReport model;
  // The substitute name also feeds the exception fallbacks and the number lookup below, where it
  // is not in the table.
  model.signalName = report.signal->name.empty() ? "Unknown Signal" : report.signal->name;
  // A recorded exception wins. Without one, CrashDoctor supplies a readable reason, math errors
  // being tested first, and otherwise the signal name serves as both name and reason.
  if (report.exception) {
    model.exceptionName = report.exception->name;
    model.exceptionReason = report.exception->reason;
  } else if (CrashDoctor::isMathError(report)) {
    model.exceptionName = model.signalName;
    model.exceptionReason = "Math error (usually caused from division by 0)";
  } else if (CrashDoctor::isInvalidAddress(report)) {
    model.exceptionName = model.signalName;
    model.exceptionReason = "Invalid address error (usually caused from dereferencing a null pointer)";
  } else {
    model.exceptionName = model.exceptionReason = model.signalName;
  }
  // This value stays when the signal has no code or its name is not in the table. The code's
  // presence matters here, not its value: SIGSEGV with a code gives 11, without one -1000.
  model.signalNumber = -1000;
  if (report.signal->code) {
    if (auto number = SignalConverter::signalNumber(model.signalName, logger)) model.signalNumber = *number;
  }
  const std::optional<platform::Date> crashTime = report.system->timestamp;
  if (!crashTime) {
    logger.warning(LogCategory::crash, __FILE__, __LINE__,
                   "Timestamp in crash timestamp was nil: " + report.description(),
                   SelfMonitoringEventName::coreAgentCrashReporterNoTimestamp);
  }
  model.timestamp = getCorrectedTimestamp(crashTime, logger, timeline);
  std::optional<std::string> text = platform::formatCrashReportText(report);
  if (!text) {
    logger.severe(LogCategory::crash, __FILE__, __LINE__,
                  "Couldn't convert crash report to string: " + report.description(),
                  SelfMonitoringEventName::coreAgentCrashReporterConvertFailed);
    return std::nullopt;
  }
  // Keeps the text in step with the shifted timestamp: a crash time of 100 s is replaced, wherever
  // the text holds its description, by the description of 99 s. It must run after model.timestamp
  // is set and before the text is moved away.
  if (crashTime) replaceAll(*text, crashTime->description(), model.timestamp.description());
  model.reportText = std::move(*text);
  model.crashedThreadStack = crashedThreadStack(report, logger);
  model.quorvaneBaseImages = quorvaneBaseImages(report, logger);
  model.enrichment = std::move(enrichment);
  return model;
}

// The Mach exception type decides alone when present; the signal name is consulted just for
// reports without one.
bool CrashDoctor::isMathError(const platform::ParsedCrashReport& report) {
  if (report.machExceptionType) return *report.machExceptionType == 3;
  return report.signal && report.signal->name == "SIGILL";
}

// Same precedence as isMathError: type 3 with SIGSEGV is not an invalid address, while SIGSEGV
// without a type is.
bool CrashDoctor::isInvalidAddress(const platform::ParsedCrashReport& report) {
  if (report.machExceptionType) return *report.machExceptionType == 1;
  return report.signal && report.signal->name == "SIGSEGV";
}

std::optional<std::int32_t> SignalConverter::signalNumber(const std::string& name,
                                                          LoggerProtocol& logger) {
  // Never destroyed (as the pattern below): reports are read on queues that may still run while
  // the process exits.
  using Numbers = std::map<std::string, std::int32_t>;
  // Keys are upper case, as the lookup below expects. Two names may share a number, as SIGABRT and
  // SIGIOT do, so the table cannot be inverted one to one.
  static const Numbers& numbers = *new Numbers{
      {"SIGHUP", 1},   {"SIGINT", 2},    {"SIGQUIT", 3},   {"SIGILL", 4},    {"SIGTRAP", 5},
      {"SIGABRT", 6},  {"SIGIOT", 6},    {"SIGEMT", 7},    {"SIGFPE", 8},    {"SIGKILL", 9},
      {"SIGBUS", 10},  {"SIGSEGV", 11},  {"SIGSYS", 12},   {"SIGPIPE", 13},  {"SIGALRM", 14},
      {"SIGTERM", 15}, {"SIGURG", 16},   {"SIGSTOP", 17},  {"SIGTSTP", 18},  {"SIGCONT", 19},
      {"SIGCHLD", 20}, {"SIGTTIN", 21},  {"SIGTTOU", 22},  {"SIGIO", 23},    {"SIGXCPU", 24},
      {"SIGXFSZ", 25}, {"SIGVTALRM", 26}, {"SIGPROF", 27}, {"SIGWINCH", 28}, {"SIGINFO", 29},
      {"SIGUSR1", 30}, {"SIGUSR2", 31}};
  std::string upper = name;
  // Makes the lookup ignore case, so "sigsegv" finds 11. The unsigned char parameter matters
  // because toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto found = numbers.find(upper);
  if (found != numbers.end()) return found->second;
  logger.warning(LogCategory::crash, __FILE__, __LINE__, "Unknown signal name: " + name,
                 SelfMonitoringEventName::coreAgentCrashReporterUnknownSignalName);
  return std::nullopt;
}

SignalNameExtractor::Result SignalNameExtractor::extractSignalAndExceptionType(
    const std::string& text, LoggerProtocol& logger) {
  static constexpr const char* kPattern = R"(^(\w+) \((\w+)\))";
  try {
    // A constructor that throws leaves the static uninitialised, so the next call tries again and
    // the catch below handles it again.
    static const std::regex& expression = *new std::regex(kPattern);
    std::smatch match;
    // The flag ties the match to the very start of the text, while anything may follow the closing
    // parenthesis: "EXC_BAD_ACCESS (SIGSEGV) at 0x0" still splits.
    if (std::regex_search(text, match, expression, std::regex_constants::match_continuous)) {
      return {match[2].str(), match[1].str()};
    }
  } catch (const std::regex_error& e) {
    logger.warning(LogCategory::crash, __FILE__, __LINE__,
                   std::string("Could not extract symbol name due to invalid regex ") + e.what());
  }
  // Text of another shape is passed back whole as the signal, so "SIGSEGV" gives signal "SIGSEGV"
  // and no exception.
  return {text, std::nullopt};
}

AgentCrashDetector::AgentCrashDetector(std::shared_ptr<BasicDataProviderProtocol> dataProvider,
                                       std::shared_ptr<LoggerProtocol> logger)
    : dataProvider_(std::move(dataProvider)), logger_(std::move(logger)) {}

// Compares the first agent frame with the first app frame; the lower index is taken as the
// culprit. With frames libc, libQuorvane.so, app the indexes are 1 and 2, so the agent is blamed;
// with app, libQuorvane.so they are 1 and 0, so it is not.
bool AgentCrashDetector::isAgentCrash(const CrashReport& report) const {
  const auto agentIndex = report.firstIndexInStack(agentImageNames());
  if (!agentIndex) return false;
  const std::optional<std::string> executable = dataProvider_->executableName();
  // With no app name to compare against, an agent frame at any depth counts as an agent crash.
  if (!executable) return true;
  const auto appIndex = report.firstIndexInStack({*executable});
  return !appIndex || *agentIndex < *appIndex;
}

}  // namespace qvx
