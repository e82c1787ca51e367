/*
 * Declares a crash report processor that owns no data of its own, only shared references to the
 * collaborators it drives through a single public operation. Because its work ends in a callback
 * that holds it weakly, it has to be created and kept in a shared_ptr.
 */
#pragma once

#include <memory>

#include "agent/ios-core/CrashReporting/crash_reporting.h"

namespace qvx {

// Forward declarations are enough here, since the members are only shared pointers; the source
// file includes the full types it calls.
class AgentCrashDetector;
class CommunicationManagerProtocol;
class CrashEnriching;
class LineNumberMappingCache;
class LoggerProtocol;
class PropertyManagerAdvancedAccessProtocol;
class SelfMonitoring;

// Turns the previous run's crash report into one crash event with the context stored at crash
// time, purges the report and hands the finished event to the communication manager.
class LocalPendingCrashReportProcessor final
    : public PendingCrashReportProcessor,
      public std::enable_shared_from_this<LocalPendingCrashReportProcessor> {
 public:
  LocalPendingCrashReportProcessor(std::shared_ptr<CrashReporting> crashReporting,
                                   std::shared_ptr<LoggerProtocol> logger,
                                   std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache,
                                   std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager,
                                   std::shared_ptr<CommunicationManagerProtocol> communicationManager,
                                   std::shared_ptr<AgentCrashDetector> agentCrashDetector,
                                   std::shared_ptr<CrashEnriching> crashEnrichmentProcessor,
                                   std::shared_ptr<SelfMonitoring> selfMonitoring);

  // Does nothing when no report is pending. May return before the event is scheduled, since that
  // happens in the enrichment callback.
  void processPendingReport() override;

 private:
  std::shared_ptr<CrashReporting> crashReporting_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache_;
  std::shared_ptr<PropertyManagerAdvancedAccessProtocol> propertyManager_;
  std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  std::shared_ptr<AgentCrashDetector> agentCrashDetector_;
  std::shared_ptr<CrashEnriching> crashEnrichmentProcessor_;
  // May be null; its uses are guarded, unlike those of the other collaborators.
  std::shared_ptr<SelfMonitoring> selfMonitoring_;
};

}  // namespace qvx
