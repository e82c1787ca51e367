/*
 * Takes a pending crash report, builds an error event from it and sends that event on through
 * enrichment. The report is purged before enrichment starts, so from then on the event and the
 * local copy of the report carry the data. The enrichment callback decides the outcome: an
 * enriched event is scheduled as such, one without attributes is scheduled plain, and one dropped
 * for another reason is only logged.
 */
#include "agent/ios-core/CrashReporting/pending_crash_report_processor.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/CrashReporting/crash_enrichment.h"
#include "agent/ios-core/CrashReporting/crash_report_model.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Enrichment/error_event.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/PropertyManager/property_manager_advanced_access_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"

namespace qvx {

LocalPendingCrashReportProcessor::LocalPendingCrashReportProcessor(
    std::shared_ptr<CrashReporting> crashReporting, std::shared_ptr<LoggerProtocol> logger,
    std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache,
    std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager,
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<AgentCrashDetector> agentCrashDetector,
    std::shared_ptr<CrashEnriching> crashEnrichmentProcessor, std::shared_ptr<SelfMonitoring> selfMonitoring)
    : crashReporting_(std::move(crashReporting)),
      logger_(std::move(logger)),
      lineNumberMappingCache_(std::move(lineNumberMappingCache)),
      propertyManager_(std::move(propertyManager)),
      communicationManager_(std::move(communicationManager)),
      agentCrashDetector_(std::move(agentCrashDetector)),
      crashEnrichmentProcessor_(std::move(crashEnrichmentProcessor)),
      selfMonitoring_(std::move(selfMonitoring)) {}

void LocalPendingCrashReportProcessor::processPendingReport() {
  const std::optional<CrashReport> report = crashReporting_->getPendingReport();
  if (!report) return;
  // An agent crash is additionally reported to self-monitoring; processing then goes on as for
  // other crashes. Self-monitoring is optional, hence the null check.
  if (agentCrashDetector_->isAgentCrash(*report) && selfMonitoring_) {
    selfMonitoring_->log(SelfMonitoringEventName::coreAgentCrashReporterAgentCrash, report->selfReportString());
  }
  // Both conditions are needed: the same text in a report from another flavor is still processed
  // as a native crash.
  if (propertyManager_->filteredFlavor() == "rn" &&
      report->reportText.find("Unhandled JS Exception") != std::string::npos) {
    logger_->info(LogCategory::crash, __FILE__, __LINE__,
                  "Skipping native crash report processing, because it's a React Native JavaScript "
                  "exception duplicate.");
    // The classic hand-off would read this report again at every start: it is purged.
    crashReporting_->purgePendingReport();
    return;
  }
  const SignalNameExtractor::Result signal =
      SignalNameExtractor::extractSignalAndExceptionType(report->signalName, *logger_);
  // The fields are filled by position, so their order must match the struct. The line mapping
  // travels as a field of its own, not appended to the report text, and may be absent.
  ErrorEvent::Crash crash{signal.signal,   signal.exception,        report->reportText,
                          report->timestamp, report->exceptionReason, lineNumberMappingCache_->lineMapping()};
  auto event =
      makeEvent<ErrorEvent>(std::nullopt, crash, platform::ValueDict{}, platform::ValueDict{});
  logger_->info(LogCategory::crash, __FILE__, __LINE__,
                "Enrichment fetched: " +
                    EventJson::toJson(report->enrichment.attributes, nullptr).value_or("nil"));
  // Purged before the callback can run, so a late or missing callback does not leave the report to
  // be processed again.
  crashReporting_->purgePendingReport();

  // The callback must not keep this processor alive, so it takes a weak pointer; if the processor
  // is gone when the result arrives, nothing is scheduled. This needs the object to be owned by a
  // shared_ptr.
  std::weak_ptr<LocalPendingCrashReportProcessor> weakSelf = weak_from_this();
  // The callback captures event as well, because the branch without attributes still has to
  // schedule the original.
  crashEnrichmentProcessor_->process(
      *event, report->enrichment, [weakSelf, event](CrashEnriching::ProcessingResult result) {
        if (result.processed) {
          if (auto self = weakSelf.lock()) self->communicationManager_->scheduleEnriched(*result.processed);
          return;
        }
        const CrashEnriching::Dropped dropped = result.dropped;
        // Missing attributes do not cost the crash: the event goes out unenriched through
        // schedule(), after a self-monitoring entry where that is available.
        if (dropped == CrashEnriching::Dropped::noAttributes) {
          auto self = weakSelf.lock();
          if (self && self->selfMonitoring_) {
            self->selfMonitoring_->log(SelfMonitoringEventName::coreAgentNoCustomAttributesForCrashReport,
                                       "No enrichment data found for crash event " +
                                           EventJson::toJson(event->attributes(), nullptr).value_or("nil"));
          }
          if (self) self->communicationManager_->schedule(event);
          return;
        }
        // For the remaining drop reasons the log line is the only trace left, as the report has
        // already been purged.
        if (auto self = weakSelf.lock()) {
          self->logger_->info(LogCategory::crash, __FILE__, __LINE__,
                              std::string("Not forwarding crash event due to ") + caseName(dropped));
        }
      });
}

}  // namespace qvx
