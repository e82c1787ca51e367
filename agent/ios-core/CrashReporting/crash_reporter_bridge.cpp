/*
 * Connects the agent to the platform crash reporter: it arms the reporter, hands it the current
 * enrichment as custom data, and turns its raw reports into CrashReport models. Pending and live
 * reports take the same path: bytes are parsed, the custom data is decoded, and makeCrashReport
 * builds the model. What update() encodes during one run is thus what getPendingReport() may
 * decode in the next. Reading a pending report does not delete it; purgePendingReport() is a
 * separate call. Failures are logged and come back as empty results or defaults.
 */
#include "agent/ios-core/CrashReporting/crash_reporter_bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/CrashReporting/crash_report_model.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/values/base64.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"
#include "platform/text/characters.h"
#include "platform/kernel/process_facts.h"

namespace qvx {
namespace {

// A line of the crash category; its text is built only when the line would be written.
#define QVX_LOG(level, text) QVX_LOG_LAZY(logger_, level, LogCategory::crash, text)

// Writes the bytes whole into a new file beside the target (0600) and renames it over the target.
std::optional<std::string> writeReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The temporary file sits in the target's directory, so the rename stays within one file system
  // and replaces the target in a single step; a reader finds the old file or the new one, not a
  // half-written one.
  const std::string temporary = path + ".writing";
  // O_TRUNC clears what an interrupted earlier write left behind, and O_NOFOLLOW makes the open
  // fail if the name is a symbolic link. The mode given here applies just to a newly created file,
  // so fchmod sets it for a leftover one too.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::string("open \"") + temporary + "\" failed: " + std::strerror(errno);
  ::fchmod(fd, 0600);
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may accept fewer bytes than offered: if 4096 of 10000 are taken, the next round
    // starts at offset 4096 with 5904 left.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal that arrives before anything is written is no failure; the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written also ends the loop, which would otherwise spin without progress.
    if (n <= 0) {
      // The reason is built before close and unlink, because either may overwrite errno.
      const std::string reason = std::string("write \"") + temporary + "\" failed: " + std::strerror(errno);
      ::close(fd);
      ::unlink(temporary.c_str());
      return reason;
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Until this succeeds the previous target is untouched; on failure the temporary file is removed
  // so that nothing is left beside it.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = std::string("rename to \"") + path + "\" failed: " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return reason;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> CrashEnrichmentData::encoded() const {
  platform::ValueDict doc;
  doc["isSessionActive"] = platform::Value(isSessionActive);
  // The attributes travel as text inside text: the JSON {"a":1} becomes the Base64 string
  // "eyJhIjoxfQ==" within the outer JSON object.
  const std::optional<std::string> json = EventJson::toJson(attributes, nullptr);
  doc["attributes"] = json ? platform::Value(platform::base64Encoded(platform::Bytes(json->begin(), json->end())))
                           : platform::Value::null();
  const auto text = platform::JSONSerialization::dataWithJSONObject(doc);
  if (!text.ok()) return std::nullopt;
  return std::vector<std::uint8_t>(text.value().begin(), text.value().end());
}

// Strict about the outer object and lenient about the attributes' content. A missing key, a wrong
// type or bad Base64 gives a reason and no data, while attributes that decode but cannot be read
// become an empty dictionary.
CrashEnrichmentData::Decoded CrashEnrichmentData::decode(const std::vector<std::uint8_t>& bytes) {
  const auto parsed =
      platform::JSONSerialization::jsonObjectWithData(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed.ok()) return {std::nullopt, "The data couldn't be read because it isn't in the correct format."};
  // Valid JSON whose top level is not an object, such as [1], is refused here.
  const platform::ValueDict* doc = parsed.value().dictPtr();
  if (!doc) return {std::nullopt, "The data couldn't be read because it isn't in the correct format."};
  const auto active = doc->find("isSessionActive");
  const auto attributes = doc->find("attributes");
  if (active == doc->end() || attributes == doc->end()) {
    return {std::nullopt, "The data couldn't be read because it is missing."};
  }
  const std::optional<bool> flag = active->second.asBool();
  if (!flag) return {std::nullopt, "The data couldn't be read because \"isSessionActive\" is not a boolean."};
  const std::optional<std::string> encoded = attributes->second.asString();
  if (!encoded) return {std::nullopt, "The data couldn't be read because \"attributes\" is not Base64 text."};
  const auto raw = platform::base64Decoded(*encoded);
  if (!raw) return {std::nullopt, "The data couldn't be read because \"attributes\" is not valid Base64."};
  std::string text(raw->begin(), raw->end());
  // Undecodable text costs the attributes but not the session flag, which has been read by now and
  // is still returned.
  if (!platform::isValidUTF8(text)) text.clear();
  CrashEnrichmentData data;
  data.isSessionActive = *flag;
  data.attributes = EventJson::fromJson(text, nullptr).value_or(platform::ValueDict{});
  return {std::move(data), {}};
}

// Prints "nil" for attributes without JSON text, so update() can still log an enrichment that
// could not be encoded.
std::string CrashEnrichmentData::description() const {
  return std::string("CrashEnrichmentData(isSessionActive: ") + (isSessionActive ? "true" : "false") +
         ", attributes: " + EventJson::toJson(attributes, nullptr).value_or("nil") + ")";
}

// ---------------------------------------------------------------------------------------------

DebuggerDetector::DebuggerDetector(std::shared_ptr<SelfMonitoring> selfMonitoring,
                                   std::shared_ptr<LoggerProtocol> logger)
    : selfMonitoring_(std::move(selfMonitoring)), logger_(std::move(logger)) {}

// A failed read answers false, so start() goes on to enable crash detection. Self-monitoring may
// be null; the logger must not be.
bool DebuggerDetector::isDebuggerAttached() {
  const std::optional<bool> traced = platform::readTracedFlag();
  if (!traced) {
    if (selfMonitoring_) selfMonitoring_->log(SelfMonitoringEventName::coreAgentDebuggerSysctlFailed, "sysctl failed");
    logger_->warning(LogCategory::general, __FILE__, __LINE__, "sysctl failed");
    return false;
  }
  return *traced;
}

// ---------------------------------------------------------------------------------------------

CrashReporterBridge::CrashReporterBridge(std::shared_ptr<platform::CrashReporter> crashReporter,
                                         std::shared_ptr<LoggerProtocol> logger,
                                         std::shared_ptr<DebuggerDetectorProtocol> debuggerDetector,
                                         std::shared_ptr<TimelineProtocol> timeline, bool cacheCrashReport)
    : crashReporter_(std::move(crashReporter)),
      logger_(std::move(logger)),
      debuggerDetector_(std::move(debuggerDetector)),
      timeline_(std::move(timeline)),
      cacheCrashReport_(cacheCrashReport) {}

void CrashReporterBridge::start() {
  // Checked before the flag is set, so a call refused because of a debugger leaves isStarted()
  // false and does not block a later start.
  if (debuggerDetector_->isDebuggerAttached()) {
    QVX_LOG(warning, "Debugger detected, disabling crash detection for this run.");
    return;
  }
  // The atomic exchange lets a single caller through even when several threads call start() at
  // once. The flag is set before enable() runs, so it records the attempt rather than its outcome.
  if (isStarted_.exchange(true)) {
    QVX_LOG(info, "Crash reporter is already initialized.");
    return;
  }
  QVX_LOG(info, "Starting crash reporter.");
  // Crashes are stamped on the agent's clock, as sessions are, so that a crash never stands
  // before the session it ended when the wall clock differs from the agent's.
  crashReporter_->alignTimeLine(timeline_->agentTime().timeIntervalSince1970());
  // Comes after the alignment above, so the reporter is enabled with its time line already on the
  // agent's clock. A returned text means failure.
  if (const std::optional<std::string> error = crashReporter_->enable()) {
    logger_->severe(LogCategory::crash, __FILE__, __LINE__, "Could not enable crash reporter: " + *error,
                    SelfMonitoringEventName::coreAgentCrashReporterStartFailed);
    return;
  }
  QVX_LOG(info, "Started crash reporter successfully.");
}

bool CrashReporterBridge::hasPendingReport() { return crashReporter_->hasPendingReport(); }

// An empty result has three causes: no report is waiting, loading or parsing failed (logged as
// severe), or makeCrashReport refused the parsed report. The pending report stays in place in all
// three, as it does on success.
std::optional<CrashReport> CrashReporterBridge::getPendingReport() {
  if (!crashReporter_->hasPendingReport()) {
    QVX_LOG(info, "No pending crash report found.");
    return std::nullopt;
  }
  QVX_LOG(info, "Loading pending crash report from disk.");
  const auto loaded = crashReporter_->loadPendingReport();
  std::string error;
  if (loaded.bytes) {
    // The copy is made before parsing, so the bytes of a report that cannot be parsed are kept as
    // well.
    save(*loaded.bytes);
    QVX_LOG(info, "Parsing crash report from disk.");
    const auto parsed = crashReporter_->parse(*loaded.bytes);
    if (parsed.report) {
      QVX_LOG(info, "Extracting meta data from crash report.");
      CrashEnrichmentData enrichment = crashEnrichmentData(parsed.report->customData);
      std::optional<CrashReport> model =
          makeCrashReport(*parsed.report, std::move(enrichment), *logger_, *timeline_);
      // The model can be empty although parsing succeeded; the line then shows "nil" and the empty
      // result is returned without the severe event below.
      QVX_LOG(info, "Found pending crash report:\n" + (model ? model->reportText : std::string("nil")));
      return model;
    }
    error = parsed.error;
  } else {
    error = loaded.error.description();
  }
  // Load and parse failures meet here and share one event; the error text tells them apart.
  logger_->severe(LogCategory::crash, __FILE__, __LINE__,
                  "Crash reporter failed to load and parse with error: " + error,
                  SelfMonitoringEventName::coreAgentCrashReporterParseFailed);
  return std::nullopt;
}

// Works on a best-effort basis: a disabled cache, no cache directory or a failed write does not
// stop getPendingReport(). The file name is fixed, so a new copy replaces the last one.
void CrashReporterBridge::save(const std::vector<std::uint8_t>& crashReportData) {
  if (!cacheCrashReport_) return;
  const std::optional<platform::URL> target = PathHelper::getCacheDirectory("pending_crash.qvxcrash", logger_);
  if (!target) return;
  if (const auto error = writeReplacing(target->path(), crashReportData)) {
    QVX_LOG(warning, "Couldn't save the pending crash report " + *error + ".");
  }
}

// Yields usable data in every case, so a report is not lost over its custom data. The default is
// an active session with no attributes, which a reader of the model cannot tell from real data of
// that content.
CrashEnrichmentData CrashReporterBridge::crashEnrichmentData(
    const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) {
    QVX_LOG(info, "No data to build crash enrichment data. Falling back to default.");
    return {};
  }
  CrashEnrichmentData::Decoded decoded = CrashEnrichmentData::decode(*bytes);
  if (!decoded.data) {
    QVX_LOG(warning, "Could not decode crash enrichment data due to error " + decoded.error + ".");
    return {};
  }
  return std::move(*decoded.data);
}

void CrashReporterBridge::purgePendingReport() {
  if (!crashReporter_->hasPendingReport()) {
    QVX_LOG(info, "purgePendingReport called but No pending crash report found.");
    return;
  }
  // The file may vanish between the check above and this call, so the outcome is judged by the
  // returned error.
  const std::optional<platform::FileError> error = crashReporter_->purgePendingReport();
  if (!error) return;
  // An absent file is what the caller wanted, so this is logged as information and raises no
  // event.
  if (error->code == ENOENT) {
    QVX_LOG(info, "Crash report file was already removed: " + error->description());
    return;
  }
  logger_->severe(LogCategory::crash, __FILE__, __LINE__,
                  "Crash reporter couldn't purge report. Error: " + error->description(),
                  SelfMonitoringEventName::coreAgentCrashReporterPurgeFailed);
}

// Follows the pending path from parsing onwards, but leaves the pending report alone and writes no
// cache copy. Its three failures, no data, no parse and no model, are logged under separate
// events.
std::optional<CrashReport> CrashReporterBridge::getLiveReport() {
  QVX_LOG(info, "Generating live report.");
  const std::optional<std::vector<std::uint8_t>> bytes = crashReporter_->liveReport();
  if (!bytes) {
    logger_->severe(LogCategory::crash, __FILE__, __LINE__, "Live report data could not be loaded.",
                    SelfMonitoringEventName::coreAgentCrashReporterLiveReportDataLoadFailed);
    return std::nullopt;
  }
  QVX_LOG(info, "Successfully loaded live report data.");
  const auto parsed = crashReporter_->parse(*bytes);
  if (!parsed.report) {
    const std::string text(bytes->begin(), bytes->end());
    // Readable bytes are quoted, cut to their first 50 characters to keep the line short; for
    // other bytes the parser's error is given instead.
    const std::string message =
        platform::isValidUTF8(text)
            ? "Failed to parse loaded data. Report: " + platform::characterPrefix(text, 50)
            : "Failed to parse loaded data. Error: " + parsed.error;
    logger_->severe(LogCategory::crash, __FILE__, __LINE__, message,
                    SelfMonitoringEventName::coreAgentCrashReporterLiveReportParseFailed);
    return std::nullopt;
  }
  CrashEnrichmentData enrichment = crashEnrichmentData(parsed.report->customData);
  std::optional<CrashReport> model = makeCrashReport(*parsed.report, std::move(enrichment), *logger_, *timeline_);
  // Unlike in getPendingReport(), a refused model raises a severe event here.
  if (!model) {
    logger_->severe(LogCategory::crash, __FILE__, __LINE__, "Failed to convert parsed live report",
                    SelfMonitoringEventName::coreAgentCrashReporterLiveReportConvertFailed);
    return std::nullopt;
  }
  QVX_LOG(info, "Successfully generated live report.");
  return model;
}

// Encodes first and touches the reporter afterwards, so when encoding fails this call leaves the
// custom data set earlier in force.
void CrashReporterBridge::update(const CrashEnrichmentData& enrichment) {
  const std::optional<std::vector<std::uint8_t>> bytes = enrichment.encoded();
  if (!bytes) {
    logger_->severe(LogCategory::crash, __FILE__, __LINE__, "Couldn't update enrichment " + enrichment.description(),
                    SelfMonitoringEventName::coreAgentFailedToUpdateCrashEventEnrichment);
    return;
  }
  // Replaces the whole custom data rather than merging, so the caller has to pass the complete
  // enrichment.
  crashReporter_->setCustomData(*bytes);
  QVX_LOG(info, std::string("Set current enrichment: Session Active: ") +
                    (enrichment.isSessionActive ? "true" : "false") + ", attributes: " +
                    EventJson::toJson(enrichment.attributes, nullptr).value_or("nil"));
}

}  // namespace qvx
