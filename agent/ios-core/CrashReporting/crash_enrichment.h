/*
 * Declares the two ends of crash enrichment: an updater that keeps context ready while the app
 * runs, and a processor that applies that context to a crash event. The updater implements the
 * listener interfaces of its sources, so a change there reaches it as a direct call, and it must
 * be owned by a shared_ptr before start() is called. The processor keeps no state between crashes
 * and answers through a completion, with either a finished event or a reason for dropping it.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/ios-core/Context/proxy_view_context_changed.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Dispatching/dispatching_protocol.h"
#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Contracts/device_state_changes_listener.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

// Forward declarations are enough here because these types appear only as references and
// shared_ptr arguments; the source file includes their definitions.
class DeviceStateMonitorProtocol;
class ErrorEvent;
class EventEnricherProtocol;
class LoggerProtocol;
class SessionConfigStoreProtocol;

// Lets an owner run an updater without knowing what triggers it.
class EnrichmentUpdater {
 public:
  virtual ~EnrichmentUpdater() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Keeps the crash reporter's custom data current: on start, on every new session, view change and
// location update, the attributes of an empty crash event are enriched anew and handed over with
// the session's active flag. Every update starts on the main queue.
class CrashEnrichmentUpdater final : public EnrichmentUpdater,
                                     public NewSessionStartedListener,
                                     public ViewContextChangeListener,
                                     public GeolocationProviderDelegate,
                                     public DeviceStateChangesListener,
                                     public NetworkProtocolManagerDelegate,
                                     public std::enable_shared_from_this<CrashEnrichmentUpdater> {
 public:
  // Only stores its collaborators; nothing is registered or enriched until start(). The network
  // monitor, geolocation provider, view-context proxy and device-state monitor may be null. The
  // others are used without a check and must be set.
  CrashEnrichmentUpdater(std::shared_ptr<EventEnricherProtocol> enricher,
                         std::shared_ptr<CrashReporting> crashReporting,
                         std::shared_ptr<NetworkProtocolManager> networkMonitor,
                         std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore,
                         std::shared_ptr<GeolocationProvider> geolocationProvider,
                         std::shared_ptr<ProxyViewContextChanged> viewContextProxy,
                         std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor,
                         std::shared_ptr<DispatchingProtocol> dispatching,
                         std::shared_ptr<TimelineProtocol> timeline);

  void start() override;
  void stop() override;

  // This and the five callbacks below ignore their arguments and just request a fresh update,
  // which reads the current state itself.
  void newSessionStarted() override;
  void viewContextChanged(const std::shared_ptr<const ViewContext::Context>& context) override;
  void didUpdateLocation(GeolocationProvider& provider,
                         const std::shared_ptr<platform::CLLocation>& location) override;
  void didChangeOrientation(DeviceStateMonitor& monitor, DeviceOrientation orientation,
                            bool isStartupOrientation) override;
  void didChangeBatteryState(DeviceStateMonitor& monitor) override;
  void didUpdateNetworkConnectionType(NetworkProtocolManager& manager, NetworkConnectionType type) override;

 private:
  // Posts updateCrashEnrichment() through dispatching_ and returns without waiting for it.
  void updateEnrichmentOnMainQueue();
  // Runs one full round: makes the empty event, has it enriched and passes the result to
  // crashReporting_.
  void updateCrashEnrichment();

  std::shared_ptr<EventEnricherProtocol> enricher_;
  std::shared_ptr<CrashReporting> crashReporting_;
  std::shared_ptr<NetworkProtocolManager> networkMonitor_;
  std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore_;
  std::shared_ptr<GeolocationProvider> geolocationProvider_;
  std::shared_ptr<ProxyViewContextChanged> viewContextProxy_;
  std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor_;
  std::shared_ptr<DispatchingProtocol> dispatching_;
  std::shared_ptr<TimelineProtocol> timeline_;
};

// Merges the enrichment stored in a crash report into the crash event.
class CrashEnriching {
 public:
  // A new reason also needs a case in caseName(), which otherwise answers an empty string for it.
  enum class Dropped { discardedByCustomer, sessionInactive, noAttributes };
  // `processed` with the finished event, or why the event was dropped.
  struct ProcessingResult {
    std::optional<BeaconEvent> processed;
    // Meaningful only while processed is empty. A successful result carries the default value too,
    // so test processed first.
    Dropped dropped = Dropped::discardedByCustomer;
  };
  using Completion = std::function<void(ProcessingResult)>;

  virtual ~CrashEnriching() = default;
  // Calls completion with the outcome. Early drops call it before process() returns; otherwise it
  // is called from the enricher's callback, so callers should not rely on either timing.
  virtual void process(const ErrorEvent& event, const CrashEnrichmentData& enrichment,
                       Completion completion) = 0;
};

// Gives the enumerator's own spelling as a string literal, which the caller need not free.
const char* caseName(CrashEnriching::Dropped dropped);

// Drops crashes of inactive sessions and those without stored attributes; for the rest, the crash
// event's own values win over stored ones with the same key.
class CrashEnrichmentProcessor final : public CrashEnriching {
 public:
  CrashEnrichmentProcessor(std::shared_ptr<EventEnricherProtocol> enricher,
                           std::shared_ptr<LoggerProtocol> logger);
  void process(const ErrorEvent& event, const CrashEnrichmentData& enrichment,
               Completion completion) override;

 private:
  // Runs the customer's modification step, which may still discard the merged event.
  std::shared_ptr<EventEnricherProtocol> enricher_;
  // Receives the notice of an inactive session and is also handed to the validator; it is used
  // without a null check.
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
