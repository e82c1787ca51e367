#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/ios-core/Events/beacon_event.h"

namespace qvx {

class AppStateTrackerProtocol;
class CommunicationManagerProtocol;
class CrashReporting;
class DataPrivacyManagerInternalProtocol;
class DebuggerDetectorProtocol;
class DispatchingProtocol;
class EventEnricherProtocol;
class LineNumberMappingCache;
class LoggerProtocol;
class TimelineProtocol;
template <class T>
class JSONDataStoreProtocol;

// A hang as the detector hands it to the event handler.
struct ANRData {
  double timestamp = 0;  // seconds since 1970, agent clock
  std::string liveReport;
  double delay = 0;  // seconds the ping went unanswered
  std::optional<std::string> lineOffsets;
};

class ANRReportProviderProtocol {
 public:
  struct LiveReport {
    std::optional<std::string> report;
    std::optional<std::string> lineOffsets;
  };
  virtual ~ANRReportProviderProtocol() = default;
  virtual LiveReport provideLiveReport() = 0;
};

// A live report of all threads, rewritten to read as a hang of the calling thread.
class ANRReportProvider final : public ANRReportProviderProtocol {
 public:
  ANRReportProvider(std::shared_ptr<CrashReporting> crashReporting,
                    std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache);
  LiveReport provideLiveReport() override;
  // The rewrites of a report text (exception type and codes become ANR, no crashed thread).
  static std::string rewrittenAsHang(std::string text);

 private:
  std::shared_ptr<CrashReporting> crashReporting_;
  std::shared_ptr<LineNumberMappingCache> lineNumberMappingCache_;
};

class ANREventHandler {
 public:
  virtual ~ANREventHandler() = default;
  virtual bool isDataFileReachable() const = 0;
  virtual void handleEvent(const ANRData& data) = 0;
  virtual void sendEvent() = 0;
  virtual void clear() = 0;
};

// Makes the hang event, has it enriched and keeps it in "QVXCoreANRData.json" until the main thread
// answers again; sends it at the next start after an abnormal end. The detector clears after every
// answered ping: the file is removed only while it may be there (from an earlier run, or stored
// since the last clear).
class EnrichingANREventHandler final : public ANREventHandler,
                                       public std::enable_shared_from_this<EnrichingANREventHandler> {
 public:
  static constexpr const char* kFileName = "QVXCoreANRData.json";

  EnrichingANREventHandler(std::shared_ptr<CommunicationManagerProtocol> communicationManager,
                           std::shared_ptr<EventEnricherProtocol> eventEnricher,
                           std::shared_ptr<JSONDataStoreProtocol<BeaconEvent>> dataStore,
                           std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager,
                           std::shared_ptr<LoggerProtocol> logger);

  bool isDataFileReachable() const override;
  void handleEvent(const ANRData& data) override;
  void sendEvent() override;
  void clear() override;

 private:
  std::shared_ptr<CommunicationManagerProtocol> communicationManager_;
  std::shared_ptr<EventEnricherProtocol> eventEnricher_;
  std::shared_ptr<JSONDataStoreProtocol<BeaconEvent>> dataStore_;
  std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  // Set once an event has been stored; a clear that finds it unset has nothing to remove.
  std::atomic<bool> mayHoldEvent_{true};
};

class ANRDetectorProtocol {
 public:
  virtual ~ANRDetectorProtocol() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool isMonitoring() const = 0;
};

// Pings the main queue from a loop on a background thread; a ping unanswered within the time-out
// is a hang. One loop at a time: a start after a quick stop ends the earlier loop.
class ANRDetector final : public ANRDetectorProtocol, public std::enable_shared_from_this<ANRDetector> {
 public:
  static constexpr double kCheckInterval = 1.0;

  ANRDetector(std::shared_ptr<AppStateTrackerProtocol> appStateTracker,
              std::shared_ptr<ANRReportProviderProtocol> reportProvider,
              std::shared_ptr<DispatchingProtocol> mainDispatching,
              std::shared_ptr<DispatchingProtocol> backgroundDispatching, double timeoutInterval,
              std::shared_ptr<ANREventHandler> anrEventHandler,
              std::shared_ptr<DebuggerDetectorProtocol> debuggerDetector,
              std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<TimelineProtocol> timeline);

  void start() override;
  void stop() override;
  bool isMonitoring() const override { return isMonitoring_.load(); }
  double timeoutInterval() const { return timeoutInterval_; }

 private:
  void reportANRIfAvailable();
  void monitorMainThread();
  void loop(std::uint64_t generation);
  void detectANR(double delay);

  std::shared_ptr<AppStateTrackerProtocol> appStateTracker_;
  std::shared_ptr<ANRReportProviderProtocol> reportProvider_;
  std::shared_ptr<DispatchingProtocol> mainDispatching_;
  std::shared_ptr<DispatchingProtocol> backgroundDispatching_;
  double timeoutInterval_;
  std::shared_ptr<ANREventHandler> anrEventHandler_;
  std::shared_ptr<DebuggerDetectorProtocol> debuggerDetector_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<TimelineProtocol> timeline_;
  std::atomic<bool> isMonitoring_{false};
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace qvx
