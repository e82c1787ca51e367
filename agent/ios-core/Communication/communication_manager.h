#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "agent/ios-core/Communication/ErrorManager/communication_error.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Communication/communication_state.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/event_scheduler.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

class ConfigurationManageable;
class DataPrivacyManagerInternalProtocol;
class EventBuilderProtocol;
class EventEnricherProtocol;
class EventsDataSourceProtocol;
class Gen3ConfigProvider;
class LoggerProtocol;
class NetworkProtocolManager;
class PropertyManagerProtocol;
class PropertyManagerSimpleAccessProtocol;
class ProxyTimeIntervalUpdated;
class RetryManager;
class SchedulerProtocol;
class SendBeaconProtocol;
class SessionConfigStoreProtocol;
class StelkEventThrottling;
class SynchronizerProtocol;
class TimeIntervalUpdatedListener;

// The name of a state as logged ("stopped", "starting", "running").
std::string_view caseName(CommunicationManagerState state);

// The entry of the core module's event pipeline. It admits events, buffers them while the
// pipeline starts, has them enriched, checked and stored (or sends an `instant` one at once), and
// starts, stops and recovers the pipeline as configuration, sessions and environment change.
//
// State changes run on the communication queue; `state` and the synchronizer's state are atomics
// that producers read on their own threads. A runtime class: the classic core sends it
// `canScheduleEvents`, `isActive`, `isRunning`, `flush`, `newSessionStarted` and
// `sendGetRequestObjcOnComplete:`.
class CommunicationManager : public platform::NSObject,
                             public CommunicationManagerProtocol,
                             public ViewContextEventScheduler,
                             public NewSessionStartedListener,
                             public ReleasedEventSink,
                             public WebRequestGatewayEventScheduler {
  QVX_OBJECT(CommunicationManager)

 public:
  static constexpr const char* kQueueLabel = "com.quorvane.communication.queue";

  struct Collaborators {
    std::shared_ptr<EventsDataSourceProtocol> eventsDataSource;
    std::shared_ptr<SendBeaconProtocol> sendBeaconManager;
    std::shared_ptr<SynchronizerProtocol> synchronizer;
    std::shared_ptr<SchedulerProtocol> scheduler;
    std::shared_ptr<RetryManager> retryManager;
    std::shared_ptr<ConfigurationManageable> configManager;
    std::shared_ptr<Gen3ConfigProvider> gen3Config;
    std::shared_ptr<PropertyManagerProtocol> propertyManager;
    std::shared_ptr<PropertyManagerSimpleAccessProtocol> properties;
    std::shared_ptr<EventBuilderProtocol> eventBuilder;
    std::shared_ptr<EventEnricherProtocol> eventEnricher;
    std::shared_ptr<SessionConfigStoreProtocol> sessionConfigStore;
    std::shared_ptr<StelkEventThrottling> eventThrottler;
    std::shared_ptr<LoggerProtocol> logger;
    std::shared_ptr<NetworkProtocolManager> networkProtocolManager;
    std::shared_ptr<PreScheduleHandling> preScheduleHandler;
    std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager;
    // Where the retry manager's intervals go; the scheduler joins it at start.
    std::shared_ptr<ProxyTimeIntervalUpdated> timeIntervalUpdates;
  };

  // The only way to make one: with every collaborator.
  static std::shared_ptr<CommunicationManager> make(
      Collaborators collaborators,
      CommunicationManagerState state = CommunicationManagerState::stopped,
      std::optional<Dispatching> queue = std::nullopt);

  // ---- state ----
  CommunicationManagerState state() const override { return state_.load(); }
  bool isRunning() const { return state() == CommunicationManagerState::running; }
  bool isActive() const override { return state() != CommunicationManagerState::stopped; }
  bool canScheduleEvents() const override;
  bool configReceived() const { return configReceived_.load(); }
  // Whether the registry's communication manager takes events now: the classic core's question.
  static bool canScheduleEventsNow();

  // ---- events ----
  // The one road of events: defer or discard, delay for a user action, or enrich. Answers false
  // when the event was discarded (buffered counts as taken).
  bool schedule(std::shared_ptr<BeaconEventBuildable> beaconEvent) override;
  void scheduleEvent(std::shared_ptr<BeaconEventBuildable> event) override { schedule(std::move(event)); }
  void scheduleEnrichedEvent(const BeaconEvent& event) override { scheduleEnriched(event); }
  // The user-action controller, which holds events with a user interaction.
  std::shared_ptr<PreScheduleHandling> preScheduleHandler() const;
  void scheduleEnriched(const BeaconEvent& event) override;
  void scheduleWebRequestEvent(std::shared_ptr<const WebRequestEvent> event,
                               std::shared_ptr<const WebRequestEventContext> context) override;
  // A manually reported web request: scheduled as a web request event without context.
  void scheduleManualWebRequestEvent(std::shared_ptr<ManualWebRequestEventStelk> event) override;

  // ---- configuration requests ----
  using GetRequestCompletion = std::function<void(
      bool deactivated, std::optional<CommunicationError> error, platform::ValueDict config)>;
  void sendGetRequest(GetRequestCompletion onComplete = nullptr);
  // The classic core's form: the flag is true when the pipeline is deactivated.
  void sendGetRequestObjcOnComplete(ConfigurationCompletion completion) override;

  // ---- life cycle ----
  void start() override;
  void stop() override;
  void flush() override;
  void newSessionStarted() override;
  // The user-action controller's released taps and finished actions: enriched and scheduled
  // asynchronously, so the controller's queue never waits for the enrichment that calls it back.
  void takeReleasedEvent(std::shared_ptr<BeaconEventBuildable> event) override {
    enrichAndSchedule(std::move(event));
  }

  // Events buffered now (waits for the communication queue).
  std::size_t startingEventBufferCount() const;
  const Dispatching& queue() const { return *queue_; }

 protected:
  // For test doubles only: a manager made without collaborators takes no events and does
  // nothing.
  CommunicationManager() = default;

 private:
  void scheduleWebRequest(std::shared_ptr<const BeaconEventBuildable> event,
                          std::shared_ptr<WebRequestEventContext> context);
  bool inert() const { return !c_.logger; }
  std::shared_ptr<CommunicationManager> self();
  std::weak_ptr<CommunicationManager> weakSelf();

  // The decision of schedule() (see scheduleRoute): defer or discard, delay for a user action,
  // or enrich.
  bool decide(std::shared_ptr<BeaconEventBuildable> event);
  // Buffers the event while starting, otherwise discards it with the note. Answers whether the
  // event was buffered.
  bool deferOrDiscard(std::shared_ptr<BeaconEventBuildable> event);
  // Enriches the event asynchronously and hands the result to scheduleEnriched.
  void enrichAndSchedule(std::shared_ptr<BeaconEventBuildable> event);
  // The enricher's completion: an enriched event goes on to scheduleEnriched, none is logged with
  // the note.
  std::function<void(std::optional<BeaconEvent>)> enrichmentCompletion(const char* discardedNote);
  void discard(const BeaconEventBuildable& event);
  void bufferOnQueue(std::shared_ptr<BeaconEventBuildable> event);
  bool canScheduleWithDataCollectionLevel(const BeaconEvent& event) const;
  // scheduleEnriched for an event the caller lends (copied when stored) or hands over (moved).
  template <class Event>
  void scheduleFinished(Event&& event);
  bool canFlush() const;
  void setupListeners();
  void sendPriorityEvent(const BeaconEvent& event, std::string payload);
  void startImmediately();
  void recover();
  void onEnvironmentChanged();
  void stopOnQueue();
  void logCommunicationState() const;
  void logSessionMetrics();

  Collaborators c_;
  std::optional<Dispatching> queue_;
  std::atomic<bool> configReceived_{false};
  std::atomic<bool> listenersInstalled_{false};
  std::deque<std::shared_ptr<BeaconEventBuildable>> startingEventBuffer_;  // on queue_ only
  std::atomic<CommunicationManagerState> state_{CommunicationManagerState::stopped};
};

}  // namespace qvx
