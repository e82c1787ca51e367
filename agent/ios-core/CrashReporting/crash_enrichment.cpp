/*
 * Prepares context for a crash before it happens and joins it to the crash event afterwards. In
 * the first half, triggers post an update that enriches an empty crash event and hands the
 * attributes, with the session's active flag, to the crash reporter. In the second half, process()
 * takes such stored data, drops the crash if the data rules it out, and otherwise merges,
 * validates and passes the event through the customer's modification step. The two halves share no
 * object state; CrashEnrichmentData is what connects them.
 */
#include "agent/ios-core/CrashReporting/crash_enrichment.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/Enrichment/error_event.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Events/event_validator.h"

namespace qvx {

CrashEnrichmentUpdater::CrashEnrichmentUpdater(
    std::shared_ptr<EventEnricherProtocol> enricher, std::shared_ptr<CrashReporting> crashReporting,
    std::shared_ptr<NetworkProtocolManager> networkMonitor,
    std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore,
    std::shared_ptr<GeolocationProvider> geolocationProvider,
    std::shared_ptr<ProxyViewContextChanged> viewContextProxy,
    std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor,
    std::shared_ptr<DispatchingProtocol> dispatching, std::shared_ptr<TimelineProtocol> timeline)
    : enricher_(std::move(enricher)),
      crashReporting_(std::move(crashReporting)),
      networkMonitor_(std::move(networkMonitor)),
      sessionConfigStore_(std::move(sessionConfigStore)),
      geolocationProvider_(std::move(geolocationProvider)),
      viewContextProxy_(std::move(viewContextProxy)),
      deviceStateMonitor_(std::move(deviceStateMonitor)),
      dispatching_(std::move(dispatching)),
      timeline_(std::move(timeline)) {}

// Posts a first update before registering, so there is data to hand over even if no trigger ever
// fires. Needs the object to be owned by a shared_ptr already, since shared_from_this() throws
// std::bad_weak_ptr otherwise; it therefore cannot be called from the constructor. A collaborator
// that is null is skipped, and its trigger is then not registered.
void CrashEnrichmentUpdater::start() {
  updateEnrichmentOnMainQueue();
  auto self = shared_from_this();
  if (viewContextProxy_) viewContextProxy_->addListener(self);
  if (networkMonitor_) networkMonitor_->setDelegate(self);
  if (geolocationProvider_) geolocationProvider_->setDelegate(self);
  if (deviceStateMonitor_) deviceStateMonitor_->stateChanges().addListener(self);
}

void CrashEnrichmentUpdater::stop() {
  if (deviceStateMonitor_) deviceStateMonitor_->stateChanges().removeListener(shared_from_this());
}

// Unlike the view, location, network and device-state triggers, this one is not registered in
// start().
void CrashEnrichmentUpdater::newSessionStarted() { updateEnrichmentOnMainQueue(); }
void CrashEnrichmentUpdater::viewContextChanged(const std::shared_ptr<const ViewContext::Context>&) {
  updateEnrichmentOnMainQueue();
}
void CrashEnrichmentUpdater::didUpdateLocation(GeolocationProvider&,
                                               const std::shared_ptr<platform::CLLocation>&) {
  updateEnrichmentOnMainQueue();
}
// Nothing in this build reports device-state or network changes; were they reported, they would
// change the context like the triggers above.
void CrashEnrichmentUpdater::didChangeOrientation(DeviceStateMonitor&, DeviceOrientation, bool) {
  updateEnrichmentOnMainQueue();
}
void CrashEnrichmentUpdater::didChangeBatteryState(DeviceStateMonitor&) { updateEnrichmentOnMainQueue(); }
void CrashEnrichmentUpdater::didUpdateNetworkConnectionType(NetworkProtocolManager&, NetworkConnectionType) {
  updateEnrichmentOnMainQueue();
}

void CrashEnrichmentUpdater::updateEnrichmentOnMainQueue() {
  // The queued block holds only a weak reference, so a pending update does not keep the updater
  // alive and does nothing once it is gone. Triggers are not merged: three in a row post three
  // updates.
  std::weak_ptr<CrashEnrichmentUpdater> weakSelf = weak_from_this();
  dispatching_->async([weakSelf] {
    if (auto self = weakSelf.lock()) self->updateCrashEnrichment();
  });
}

void CrashEnrichmentUpdater::updateCrashEnrichment() {
  // The event carries no crash of its own; it only gives the enricher something to attach the
  // current context to, stamped with the agent's time.
  auto event = makeEvent<ErrorEvent>(ErrorEvent::emptyCrashEvent(timeline_->agentTime()));
  std::weak_ptr<CrashEnrichmentUpdater> weakSelf = weak_from_this();
  // The result arrives through a callback, so the updater is looked up again here rather than
  // assumed to be still alive. The validated event is ignored, as only the attributes are stored.
  enricher_->autoEnrich(event, [weakSelf](platform::ValueDict attributes, ValidatedEvent) {
    auto self = weakSelf.lock();
    if (!self) return;
    CrashEnrichmentData data;
    data.attributes = std::move(attributes);
    // Read when the enrichment finishes, not when it was requested, so the flag is as recent as it
    // can be at the hand-over.
    data.isSessionActive = self->sessionConfigStore_->getSessionConfig()->isActive();
    self->crashReporting_->update(data);
  });
}

// ---------------------------------------------------------------------------------------------

const char* caseName(CrashEnriching::Dropped dropped) {
  switch (dropped) {
    case CrashEnriching::Dropped::discardedByCustomer: return "discardedByCustomer";
    case CrashEnriching::Dropped::sessionInactive: return "sessionInactive";
    case CrashEnriching::Dropped::noAttributes: return "noAttributes";
  }
  // Reached only for a value outside the enumeration. Without a default label, compilers that
  // check switches over enums can point out a newly added case.
  return "";
}

CrashEnrichmentProcessor::CrashEnrichmentProcessor(std::shared_ptr<EventEnricherProtocol> enricher,
                                                   std::shared_ptr<LoggerProtocol> logger)
    : enricher_(std::move(enricher)), logger_(std::move(logger)) {}

void CrashEnrichmentProcessor::process(const ErrorEvent& event, const CrashEnrichmentData& enrichment,
                                       Completion completion) {
  // Tested before the attributes, so a crash with both an inactive session and no attributes is
  // reported as sessionInactive.
  if (!enrichment.isSessionActive) {
    logger_->info(LogCategory::crash, __FILE__, __LINE__, "Discarding crash due to inactive session.");
    completion({std::nullopt, Dropped::sessionInactive});
    return;
  }
  if (enrichment.attributes.empty()) {
    completion({std::nullopt, Dropped::noAttributes});
    return;
  }
  platform::ValueDict attributes = event.attributes();
  // emplace does not overwrite: a crash with a=1 and stored data with a=9 and b=2 give a=1 and
  // b=2.
  for (const auto& [key, value] : enrichment.attributes) attributes.emplace(key, value);  // crash keys stay
  // Name, error type and custom attributes come from the crash event unchanged; the stored data
  // adds only to the attributes.
  const ErrorEvent merged =
      ErrorEvent::withAttributes(event.name(), event.errorType(), std::move(attributes), event.customAttributes());
  ValidatedEvent validated = EventValidator(50, logger_).validate(merged);
  // Copied in a statement of its own because the call below moves validated, and the order in
  // which arguments are evaluated is not fixed.
  platform::ValueDict combined = validated.combinedAttributes;
  enricher_->handleCustomerModification(
      std::move(combined), event.dispatchType(), std::move(validated),
      [completion = std::move(completion)](std::optional<BeaconEvent> finished) {
        // No finished event means the customer's step discarded it. The reason is filled in either
        // way and counts only when processed is empty. The callback captures just the completion,
        // not event or enrichment.
        completion({std::move(finished), Dropped::discardedByCustomer});
      });
}

}  // namespace qvx
