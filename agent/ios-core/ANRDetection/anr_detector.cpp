/*
 * Notices when the main thread stops answering, keeps a report of the hang on disk and sends it at
 * a later start. The detector's loop runs on the background dispatcher, posts a ping to the main
 * one and waits for the answer. On a time-out it gets a live report from the report provider,
 * reworded as a hang, and hands it to the event handler, which enriches and stores it. An answered
 * ping clears the stored event, so one that survives an abnormal end belongs to a hang that was
 * not seen to recover.
 */
#include "agent/ios-core/ANRDetection/anr_detector.h"

#include <cstdio>
#include <regex>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/AppState/app_state_tracker_protocol.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Dispatching/dispatching_protocol.h"
#include "agent/ios-core/Enrichment/error_event.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Persistence/json_data_store.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/thread.h"
#include "platform/time/clock.h"

namespace qvx {
namespace {

// One pattern with its replacement text. The text is not owned, so it must outlive the list;
// string literals do.
struct Rewrite {
  std::regex pattern;
  const char* replacement;
};

// Never destroyed: the detector's thread may still rewrite a report while the process exits.
const std::vector<Rewrite>& hangRewrites() {
  // Compiled on the first call only. Threads that arrive during that call wait for the one build.
  static const std::vector<Rewrite>& rewrites = *new std::vector<Rewrite>([] {
    std::vector<Rewrite> list;
    // The rules run in this order on each line, and case matters. "Thread 0 Crashed:" becomes
    // "Thread 0:", while the last pattern has no "$" and keeps the rest: "Thread 3 crashed with X"
    // becomes "Thread 3 with X". A "Crashed Thread:" line becomes an empty line and is not
    // removed.
    const std::pair<const char*, const char*> table[] = {
        {R"(^(Exception Type:  )(\w+)$)", "$1ANR"},
        {R"(^(Exception Codes: )(\w+)( at )(\w+)$)", "$1ANR$3$4"},
        {R"(^Crashed Thread:  (\d+)$)", ""},
        {R"(^Thread (\d+) Crashed:$)", "Thread $1:"},
        {R"(^Thread (\d+) crashed)", "Thread $1"},
    };
    for (const auto& [pattern, replacement] : table) {
      try {
        list.push_back({std::regex(pattern), replacement});
      } catch (const std::regex_error&) {
        // A pattern that does not compile is skipped.
      }
    }
    return list;
  }());
  return rewrites;
}

}  // namespace

ANRReportProvider::ANRReportProvider(std::shared_ptr<CrashReporting> crashReporting,
                                     std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache)
    : crashReporting_(std::move(crashReporting)), lineNumberMappingCache_(std::move(lineNumberMappingCache)) {}

std::string ANRReportProvider::rewrittenAsHang(std::string text) {
  // "^" and "$" stand at line boundaries: each line is rewritten on its own.
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // The "<=" lets a text that ends in a newline yield one last empty line, so "a\n" comes out with
  // its newline kept. An empty text passes once and gives an empty result.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (const auto& rewrite : hangRewrites()) line = std::regex_replace(line, rewrite.pattern, rewrite.replacement);
    out += line;
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

ANRReportProviderProtocol::LiveReport ANRReportProvider::provideLiveReport() {
  const std::optional<CrashReport> report = crashReporting_->getLiveReport();
  // The empty result has no report set, which is what detectANR tests before it builds any data.
  if (!report) return {};
  return {rewrittenAsHang(report->reportText), lineNumberMappingCache_->lineMapping()};
}

// ---------------------------------------------------------------------------------------------

EnrichingANREventHandler::EnrichingANREventHandler(
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<EventEnricherProtocol> eventEnricher,
    std::shared_ptr<JSONDataStoreProtocol<BeaconEvent>> dataStore,
    std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager, std::shared_ptr<LoggerProtocol> logger)
    : communicationManager_(std::move(communicationManager)),
      eventEnricher_(std::move(eventEnricher)),
      dataStore_(std::move(dataStore)),
      privacyManager_(std::move(privacyManager)),
      logger_(std::move(logger)) {}

bool EnrichingANREventHandler::isDataFileReachable() const { return dataStore_->isDataFileReachable(); }
void EnrichingANREventHandler::clear() {
  // The exchange reads and resets the flag in one step, so of two clears at the same time only one
  // goes to the store.
  if (mayHoldEvent_.exchange(false)) dataStore_->clear();
}

void EnrichingANREventHandler::handleEvent(const ANRData& data) {
  char message[128];
  // The delay is in seconds: 5.25 reads as "at least 5250 ms".
  std::snprintf(message, sizeof message, "Application not responding for at least %.0f ms", data.delay * 1000);
  ErrorEvent::Anr anr{data.liveReport, message, platform::Date::withTimeIntervalSince1970(data.timestamp),
                      data.lineOffsets};
  auto event =
      makeEvent<ErrorEvent>(std::nullopt, anr, platform::ValueDict{}, platform::ValueDict{});
  logger_->info(LogCategory::anr, __FILE__, __LINE__, "ANR event created");
  // The enricher may answer later, so the callback must not keep the handler alive. If the handler
  // is gone by then, the event is dropped unstored.
  std::weak_ptr<EnrichingANREventHandler> weakSelf = weak_from_this();
  eventEnricher_->enrich(event, [weakSelf](std::optional<BeaconEvent> enriched) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (!enriched) {
      self->logger_->severe(LogCategory::anr, __FILE__, __LINE__, "could not enrich ANR event",
                            SelfMonitoringEventName::coreAgentANREventCouldNotBeEnriched);
      return;
    }
    self->logger_->info(LogCategory::anr, __FILE__, __LINE__, "ANR event enriched");
    self->dataStore_->persist(*enriched);
    // Set after the write: a clear that runs between the two leaves the file to the next clear.
    self->mayHoldEvent_.store(true);
  });
}

void EnrichingANREventHandler::sendEvent() {
  const std::optional<BeaconEvent> event = dataStore_->read();
  if (!event) {
    logger_->severe(LogCategory::anr, __FILE__, __LINE__,
                    "expecting to send ANR event, but could not find any in data store",
                    SelfMonitoringEventName::coreAgentANREventCouldNotBeFoundInDB);
    return;
  }
  // Consent is tested when sending, not when storing, so an event from the last run is judged by
  // the setting of this one. The file stays in place here; reportANRIfAvailable clears it
  // afterwards.
  if (!privacyManager_->isCrashReportingOptedIn()) {
    logger_->info(LogCategory::anr, __FILE__, __LINE__,
                  "Will not send ANR event due to missing opt in for crash reporting.");
    return;
  }
  logger_->info(LogCategory::anr, __FILE__, __LINE__, "sending ANR event to communication manager");
  communicationManager_->scheduleEnriched(*event);
}

// ---------------------------------------------------------------------------------------------

ANRDetector::ANRDetector(std::shared_ptr<AppStateTrackerProtocol> appStateTracker,
                         std::shared_ptr<ANRReportProviderProtocol> reportProvider,
                         std::shared_ptr<DispatchingProtocol> mainDispatching,
                         std::shared_ptr<DispatchingProtocol> backgroundDispatching, double timeoutInterval,
                         std::shared_ptr<ANREventHandler> anrEventHandler,
                         std::shared_ptr<DebuggerDetectorProtocol> debuggerDetector,
                         std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<TimelineProtocol> timeline)
    : appStateTracker_(std::move(appStateTracker)),
      reportProvider_(std::move(reportProvider)),
      mainDispatching_(std::move(mainDispatching)),
      backgroundDispatching_(std::move(backgroundDispatching)),
      timeoutInterval_(timeoutInterval),
      anrEventHandler_(std::move(anrEventHandler)),
      debuggerDetector_(std::move(debuggerDetector)),
      logger_(std::move(logger)),
      timeline_(std::move(timeline)) {}

void ANRDetector::start() {
  // A breakpoint halts the main thread and would look like a hang. This returns before
  // isMonitoring_ is set, so a later start can try again.
  if (debuggerDetector_->isDebuggerAttached()) {
    logger_->warning(LogCategory::crash, __FILE__, __LINE__,
                     "Debugger detected, disabling ANR detection for this run.");
    return;
  }
  // Only the call that turns the flag on goes further; a second start without a stop between does
  // nothing.
  if (isMonitoring_.exchange(true)) return;
  logger_->all(LogCategory::anr, __FILE__, __LINE__, "starting");
  // Must come before the loop starts, because its first answered ping clears the stored event.
  reportANRIfAvailable();
  appStateTracker_->trackAppState();
  monitorMainThread();
}

void ANRDetector::stop() {
  // Only lowers the flag. The loop looks at it between rounds, so a wait under way still finishes
  // and may still report a hang.
  if (isMonitoring_.exchange(false)) logger_->all(LogCategory::anr, __FILE__, __LINE__, "stopped");
}

void ANRDetector::reportANRIfAvailable() {
  const AppStartReason reason = appStateTracker_->appStartReason();
  // After any other start reason the stored event is not sent, and the first answered ping removes
  // it.
  if ((reason == AppStartReason::boom || reason == AppStartReason::foom) &&
      anrEventHandler_->isDataFileReachable()) {
    logger_->severe(LogCategory::anr, __FILE__, __LINE__, "ANR detected");
    anrEventHandler_->sendEvent();
    // Cleared whether or not the event was sent, so the next start does not take it up again.
    anrEventHandler_->clear();
  }
}

void ANRDetector::monitorMainThread() {
  logger_->all(LogCategory::anr, __FILE__, __LINE__, "starting to monitor main thread");
  // fetch_add returns the old value, so adding 1 gives this loop its own number: the first start
  // gets 1, the next 2.
  const std::uint64_t generation = generation_.fetch_add(1) + 1;
  std::weak_ptr<ANRDetector> weakSelf = weak_from_this();
  backgroundDispatching_->async([weakSelf, generation] {
    // The locked pointer is held for as long as the loop runs, so a monitoring detector stays
    // alive until stop ends its loop.
    if (auto self = weakSelf.lock()) self->loop(generation);
  });
}

void ANRDetector::loop(std::uint64_t generation) {
  // The flag alone is not enough: after a quick stop and start it is true again before the old
  // loop looks. That loop still has number 1 while generation_ is 2, and so it ends.
  while (isMonitoring_.load() && generation_.load() == generation) {
    // New for each round and shared with the ping. A ping that runs after its time-out signals its
    // own old semaphore and cannot pass for the answer to a later one.
    auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
    const double start = timeline_->agentTime().timeIntervalSince1970();
    // Taken before the ping is queued, so time spent waiting in the main queue counts towards the
    // time-out.
    const std::uint64_t startMachTime = platform::machTimeNow();
    mainDispatching_->async([semaphore] { semaphore->signal(); });
    const auto result = semaphore->wait(
        platform::DispatchTime{startMachTime + platform::secondsToMachTime(timeoutInterval_)});
    // On a time-out this is about timeoutInterval_, the length of this wait and not of the whole
    // hang.
    const double delay = timeline_->agentTime().timeIntervalSince1970() - start;
    if (result == platform::DispatchTimeoutResult::success) {
      anrEventHandler_->clear();
    } else {
      // A lasting hang is reported again each round: with a time-out of 5 s and the 1 s pause,
      // about every 6 s, each time with a fresh report.
      detectANR(delay);
    }
    appStateTracker_->trackAppState();
    platform::Thread::sleepForTimeInterval(kCheckInterval);
  }
}

void ANRDetector::detectANR(double delay) {
  logger_->warning(LogCategory::anr, __FILE__, __LINE__, "main thread delay detected");
  const ANRReportProviderProtocol::LiveReport live = reportProvider_->provideLiveReport();
  if (!live.report) {
    logger_->severe(LogCategory::anr, __FILE__, __LINE__,
                    "could not get live report, ANR data will not be persisted",
                    SelfMonitoringEventName::coreAgentANRDataCouldNotGetLiveReport);
    return;
  }
  // Taken after the live report, so it marks the detection and not the moment the main thread
  // stopped.
  const double timestamp = timeline_->agentTime().timeIntervalSince1970();
  logger_->info(LogCategory::anr, __FILE__, __LINE__, "ANR data generated");
  anrEventHandler_->handleEvent(ANRData{timestamp, *live.report, delay, live.lineOffsets});
}

}  // namespace qvx
