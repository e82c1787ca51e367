/*
 * Admits events to the pipeline and moves it between starting, running and stopped. An event is
 * routed by decide(), enriched, and checked again in scheduleFinished(), which stores it or, when
 * instant, sends it at once. After construction, state changes run on queue_, and
 * startingEventBuffer_ is touched only there; state_ is atomic, so admission can read it from
 * other threads. start() requests the configuration, and a good answer leads to
 * startImmediately(), which starts the scheduler and drains the buffer. Callbacks hold the manager
 * weakly, so a late one does nothing once it is gone.
 */
#include "agent/ios-core/Communication/communication_manager.h"

#include <utility>
#include <variant>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/Scheduler/scheduler.h"
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"
#include "agent/ios-core/Communication/communication_log_text.h"
#include "agent/ios-core/Communication/schedule_route.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/EventThrottling/event_throttling.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Events/event_road_limits.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/PropertyManager/property_manager_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "agent/ios-core/WebRequests/web_request_event_context.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/runtime/message_send.h"

namespace qvx {
namespace {

constexpr LogCategory kManagerCategory = LogCategory::communication;

const char* text(bool value) { return value ? "true" : "false"; }

// The error as the classic core takes it: the transport's own error, else one carrying the
// text and, for an answer, its status code.
platform::NSError classicError(const CommunicationError& error) {
  if (const auto* transport = error.transportError()) return *transport;
  // With neither a transport error nor an answer the code is -1, so it cannot be mistaken for an
  // HTTP status.
  const auto answer = error.apiResponseError();
  platform::ValueDict info;
  info.emplace(platform::NSLocalizedDescriptionKey, platform::Value(error.errorDescription()));
  return platform::NSError("QuorvaneCore.CommunicationError",
                           answer ? answer->statusCode() : -1, std::move(info));
}

}  // namespace

// Writes an INFO line of the Communication category; the text is built only when it is logged.
#define QVX_COMM_INFO(logger, expr) QVX_LOG_LAZY(logger, info, kManagerCategory, expr)

std::string_view caseName(CommunicationManagerState state) {
  switch (state) {
    case CommunicationManagerState::starting:
      return "starting";
    case CommunicationManagerState::running:
      return "running";
    case CommunicationManagerState::stopped:
      break;
  }
  // Stands after the switch so that a value outside the enum also gets a text.
  return "stopped";
}

// These selector strings are what runtime callers send, so they must stay as they are even when a
// C++ method is renamed.
QVX_DEFINE_CLASS(CommunicationManager, "CommunicationManager", platform::NSObject) {
  builder.method("canScheduleEvents",
                 [](CommunicationManager& self) { return self.canScheduleEvents(); });
  builder.method("isActive", [](CommunicationManager& self) { return self.isActive(); });
  builder.method("isRunning", [](CommunicationManager& self) { return self.isRunning(); });
  builder.method("flush", [](CommunicationManager& self) { self.flush(); });
  builder.method("newSessionStarted", [](CommunicationManager& self) { self.newSessionStarted(); });
  builder.method("sendGetRequestObjcOnComplete:",
                 [](CommunicationManager& self, ConfigurationCompletion completion) {
                   self.sendGetRequestObjcOnComplete(std::move(completion));
                 });
}

std::shared_ptr<CommunicationManager> CommunicationManager::make(Collaborators collaborators,
                                                                 CommunicationManagerState state,
                                                                 std::optional<Dispatching> queue) {
  auto manager = platform::create<CommunicationManager>();
  manager->c_ = std::move(collaborators);
  // The buffer has no lock of its own and relies on blocks running one at a time and in order, so
  // a queue passed in must be serial like the default one.
  manager->queue_ = queue ? std::move(queue) : Dispatching::serial(kQueueLabel);
  manager->state_.store(state);
  return manager;
}

// shared_from_this() yields a pointer to a base class, hence the cast down through NSObject. The
// object must already be owned by a shared_ptr, as one from make() is.
std::shared_ptr<CommunicationManager> CommunicationManager::self() {
  return std::static_pointer_cast<CommunicationManager>(
      std::static_pointer_cast<platform::NSObject>(
          std::const_pointer_cast<platform::Object>(shared_from_this())));
}

std::weak_ptr<CommunicationManager> CommunicationManager::weakSelf() { return self(); }

// ---- admission -------------------------------------------------------------------------------

bool CommunicationManager::canScheduleEvents() const {
  if (inert()) return false;
  const auto session = c_.sessionConfigStore->getSessionConfig();
  if (!session->isCapturing() || !session->isActive()) return false;
  if (!c_.configManager->captureOn()) return false;
  // Read once, so that both tests below judge the same state.
  const CommunicationManagerState current = state();
  // Without gen3 only a running manager admits events. With gen3 a starting one does too, unless
  // the synchronizer is deactivated. So during startup the same event is admitted with gen3 on and
  // refused with gen3 off.
  if (!c_.gen3Config->gen3Enabled()) return current == CommunicationManagerState::running;
  return current != CommunicationManagerState::stopped &&
         c_.synchronizer->communicationState() != CommunicationState::deactivated;
}

std::shared_ptr<PreScheduleHandling> CommunicationManager::preScheduleHandler() const {
  return c_.preScheduleHandler;
}

// True means that the event was taken over, not that it will be sent: enrichment, a full startup
// buffer, privacy settings or throttling can still drop it later.
bool CommunicationManager::schedule(std::shared_ptr<BeaconEventBuildable> beaconEvent) {
  if (!beaconEvent || inert()) return false;
  return decide(std::move(beaconEvent));
}

// Used for new events and again for buffered ones, so a buffered event is judged by the conditions
// at the time of draining. The delay route uses the handler without a null test, so
// scheduleRoute() must choose it only when there is one.
bool CommunicationManager::decide(std::shared_ptr<BeaconEventBuildable> event) {
  switch (scheduleRoute(canScheduleEvents(), c_.preScheduleHandler.get(), *event)) {
    case ScheduleRoute::deferOrDiscard:
      return deferOrDiscard(std::move(event));
    case ScheduleRoute::delay:
      c_.preScheduleHandler->delay(std::move(event));
      return true;
    case ScheduleRoute::enrich:
      break;
  }
  enrichAndSchedule(std::move(event));
  return true;
}

void CommunicationManager::discard(const BeaconEventBuildable& event) {
  QVX_COMM_INFO(c_.logger, "Discarded the event " + EventJson::keyList(event.attributes()) + ".");
  logCommunicationState();
}

// Takes the events that admission refused. While the manager is starting the refusal may be
// temporary, so the event goes to the buffer; in another state it is dropped and the caller gets
// false.
bool CommunicationManager::deferOrDiscard(std::shared_ptr<BeaconEventBuildable> event) {
  if (state() != CommunicationManagerState::starting) {
    discard(*event);
    return false;
  }
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  // The buffer belongs to queue_, and the caller may be on another thread.
  queue_->async([weak, event = std::move(event)]() mutable {
    if (auto manager = weak.lock()) manager->bufferOnQueue(std::move(event));
  });
  return true;
}

void CommunicationManager::bufferOnQueue(std::shared_ptr<BeaconEventBuildable> event) {
  if (state() != CommunicationManagerState::starting) {
    // The pipeline started (or stopped) since the event was deferred: decide now, so that the
    // event is not left in a buffer nobody drains.
    decide(std::move(event));
    // The result of decide() is not needed, since schedule() has already answered true. An event
    // refused again is discarded, or queued once more if the state has gone back to starting.
    return;
  }
  // Bounds the memory held while the configuration is awaited. At the limit the newest event is
  // dropped and the earlier ones stay.
  if (startingEventBuffer_.size() >= kEventRoadLimits.startingBufferEvents) {
    discard(*event);
    return;
  }
  QVX_COMM_INFO(c_.logger, "Buffered event " + EventJson::keyList(event->attributes()) +
                               " during startup, will dispatch when ready.");
  startingEventBuffer_.push_back(std::move(event));
}

std::size_t CommunicationManager::startingEventBufferCount() const {
  if (inert()) return 0;
  // Waits its turn on queue_, so events deferred before this call are already counted.
  return queue_->syncReturning([this] { return startingEventBuffer_.size(); });
}

// Returns without knowing whether the event survives; the enricher reports that to the completion,
// which carries on with scheduleFinished().
void CommunicationManager::enrichAndSchedule(std::shared_ptr<BeaconEventBuildable> event) {
  if (!event || inert()) return;
  QVX_COMM_INFO(c_.logger, "scheduling event " + EventJson::keyList(event->attributes()) +
                               ". Priority: " + std::string(dispatchTypeName(event->dispatchType())));
  c_.eventEnricher->enrich(std::move(event),
                           enrichmentCompletion("Event was discarded after enrichment with context"));
}

// The note is kept as a bare pointer until enrichment ends, so it must outlive this call; both
// callers pass string literals. An empty optional means that the enricher dropped the event.
std::function<void(std::optional<BeaconEvent>)> CommunicationManager::enrichmentCompletion(
    const char* discardedNote) {
  return [weak = weakSelf(), discardedNote](std::optional<BeaconEvent> enriched) {
    auto manager = weak.lock();
    if (!manager) return;
    if (enriched) {
      manager->scheduleFinished(std::move(*enriched));
    } else {
      manager->c_.logger->info(kManagerCategory, __FILE__, __LINE__, discardedNote);
    }
  };
}

void CommunicationManager::scheduleWebRequestEvent(
    std::shared_ptr<const WebRequestEvent> event,
    std::shared_ptr<const WebRequestEventContext> context) {
  if (!event || inert()) return;
  // The const is cast away because the context travels on to the enricher through a non-const
  // parameter.
  scheduleWebRequest(std::move(event), std::const_pointer_cast<WebRequestEventContext>(context));
}

void CommunicationManager::scheduleManualWebRequestEvent(
    std::shared_ptr<ManualWebRequestEventStelk> event) {
  if (!event || inert()) return;
  // A manually reported request has no context, so null goes to the enricher in its place.
  scheduleWebRequest(std::move(event), nullptr);
}

// Web requests pass neither the pre-schedule handler nor the startup buffer: one refused by
// canScheduleEvents() is dropped at once, even while the manager is starting.
void CommunicationManager::scheduleWebRequest(std::shared_ptr<const BeaconEventBuildable> event,
                                              std::shared_ptr<WebRequestEventContext> context) {
  if (!canScheduleEvents()) {
    QVX_COMM_INFO(c_.logger,
                  "Discarded the web request event " + EventJson::keyList(event->attributes()) + ".");
    logCommunicationState();
    return;
  }
  QVX_COMM_INFO(c_.logger, "scheduling web request " + EventJson::keyList(event->attributes()) +
                               ". Priority: " + std::string(dispatchTypeName(event->dispatchType())));
  c_.eventEnricher->enrich(
      std::move(event), std::move(context),
      enrichmentCompletion("Web request event was discarded after enrichment with context"));
}

// A crash event is judged by the crash opt-in alone, every other event by the general reporting
// setting. A crash can therefore pass while ordinary events are held back, and the other way
// round.
bool CommunicationManager::canScheduleWithDataCollectionLevel(const BeaconEvent& event) const {
  if (EventJson::isTrue(event.attributes(), "characteristics.has_crash")) {
    return c_.privacyManager->isCrashReportingOptedIn();
  }
  return c_.privacyManager->shouldAllowEventsReporting();
}

void CommunicationManager::scheduleEnriched(const BeaconEvent& event) {
  scheduleFinished(event);
}

// A template so that an event coming from enrichment is moved into the store, while one from
// scheduleEnriched(), a const reference, is copied.
template <class Event>
void CommunicationManager::scheduleFinished(Event&& event) {
  if (inert()) return;
  // Asked a second time because the state, the session or the configuration may have changed while
  // the event was being enriched.
  if (!canScheduleEvents()) {
    QVX_COMM_INFO(c_.logger, "Discarded the event " + logText(event) + ".");
    logCommunicationState();
    return;
  }
  // Comes before the throttler, so an event the user has not agreed to never reaches it.
  if (!canScheduleWithDataCollectionLevel(event)) {
    c_.logger->all(kManagerCategory, __FILE__, __LINE__,
                   "Discarding event due to data collection level or crash opt-in.");
    return;
  }
  if (!c_.eventThrottler->canScheduleEvent(event)) {
    c_.logger->all(kManagerCategory, __FILE__, __LINE__, "Discarding event due to throttling.");
    return;
  }
  // Events that are not instant end here and leave the store with a later send. The forward may
  // empty the event, so nothing after it in this branch may read it.
  if (event.dispatchType() != DispatchType::instant) {
    // Returns at once: the store commits the adds waiting for it in one group, and reports a
    // failure itself.
    c_.eventsDataSource->add(makeEvent<BeaconEvent>(std::forward<Event>(event)), nullptr);
    return;
  }
  // An instant event is built as a list of one, so its payload holds no other events.
  EventPayloadResult result = c_.eventBuilder->payload({event});
  if (auto* payload = std::get_if<EventPayload>(&result)) {
    sendPriorityEvent(event, std::move(payload->data));
    return;
  }
  // The event is lost at this point, hence the severe level and the self-monitoring name.
  c_.logger->severe(LogCategory::measurement, __FILE__, __LINE__,
                    "couldn't create event (" + logText(event) + ") with error: " +
                        std::string(caseName(std::get<EventBuilderError>(result))),
                    SelfMonitoringEventName::coreAgentUnableToCreateEvent);
}

// Beacon URL and application id are read at the time of sending, not taken from the event. Both
// callbacks do no more than log the outcome.
void CommunicationManager::sendPriorityEvent(const BeaconEvent& event, std::string payload) {
  BeaconRequest request{HTTPMethod::POST, platform::Bytes(payload.begin(), payload.end()),
                        event.dispatchType(), c_.properties->beaconUrl(),
                        c_.properties->applicationId()};
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  // Built now because the event is only borrowed and may be gone when a callback runs; both
  // callbacks share the one string.
  auto description = std::make_shared<const std::string>(logText(event));
  c_.sendBeaconManager->send(
      request,
      [weak, description] {
        if (auto manager = weak.lock()) {
          QVX_COMM_INFO(manager->c_.logger, "instant send successful for " + *description);
        }
      },
      [weak, description](const CommunicationError& error) {
        if (auto manager = weak.lock()) {
          QVX_COMM_INFO(manager->c_.logger, "instant send failed for " + *description +
                                                " failed with error: " + error.errorDescription());
        }
      });
}

// ---- configuration requests ------------------------------------------------------------------

void CommunicationManager::sendGetRequest(GetRequestCompletion onComplete) {
  if (inert()) return;
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  c_.synchronizer->sendGetRequest([weak, onComplete = std::move(onComplete)](
                                      CommunicationState state,
                                      std::optional<CommunicationError> error) {
    auto manager = weak.lock();
    if (!manager) return;
    // Moves the answer to queue_, which orders it with start, stop and buffering. onComplete
    // therefore runs on queue_ as well, and not at all when the manager is gone.
    manager->queue_->async([weak, onComplete, state, error = std::move(error)] {
      auto manager = weak.lock();
      if (!manager) return;
      const auto& c = manager->c_;
      // Set after a failed request too. newSessionStarted() shuts a manager without gen3 down only
      // once this is true, so it does not stop one still waiting for its first answer.
      manager->configReceived_.store(true);
      const bool gen3 = c.gen3Config->gen3Enabled();
      // Disabled gen3 is looked at before the error: the version 4 configuration is removed, and
      // the stop itself is left to newSessionStarted(). With gen3, an error leaves the state as it
      // is, and a good answer starts the pipeline only if it is still starting and capture is on.
      if (!gen3) {
        c.logger->warning(kManagerCategory, __FILE__, __LINE__,
                          "bpv4 is disabled, shutting down the communication manager on the "
                          "next session");
        c.configManager->removeConfigV4();
      } else if (error) {
        c.logger->severe(kManagerCategory, __FILE__, __LINE__,
                         std::string("failed to get config, bp4: ") + text(gen3) +
                             ", error: " + error->errorDescription() + ". Will retry later.");
      } else if (manager->state() == CommunicationManagerState::starting &&
                 c.configManager->captureOn()) {
        manager->startImmediately();
      }
      platform::ValueDict config;
      // Handed over whatever the outcome above; without a version 3 configuration the dictionary
      // is empty.
      if (const auto v3 = c.configManager->readConfigV3()) {
        if (auto dictionary = v3->asDictionary()) config = std::move(*dictionary);
      }
      if (onComplete) onComplete(state == CommunicationState::deactivated, error, std::move(config));
    });
  });
}

void CommunicationManager::sendGetRequestObjcOnComplete(ConfigurationCompletion completion) {
  if (inert()) return;
  // Without a callback no request is sent at all.
  if (!completion) {
    c_.logger->warning(kManagerCategory, __FILE__, __LINE__, "onComplete callback is nil");
    return;
  }
  sendGetRequest([completion = std::move(completion)](bool deactivated,
                                                      std::optional<CommunicationError> error,
                                                      platform::ValueDict config) {
    // Stays empty on success, which is how the classic callback sees that there was no error.
    std::optional<platform::NSError> classic;
    if (error) classic = classicError(*error);
    completion(deactivated, std::move(classic), std::move(config));
  });
}

// ---- life cycle ------------------------------------------------------------------------------

void CommunicationManager::start() {
  if (inert()) return;
  const bool gen3 = c_.gen3Config->gen3Enabled();
  const bool startup = c_.properties->startupWithStelkEnabled();
  // Either flag is enough. With gen3 off and the startup flag on, the configuration is still
  // requested, and the answer may bring gen3. When both are off, no listeners are installed
  // either.
  if (!gen3 && !startup) {
    c_.logger->info(kManagerCategory, __FILE__, __LINE__,
                    std::string("Communication manager cannot auto start, gen3Enabled: ") +
                        text(gen3) + ", startupWithStelkEnabled: " + text(startup));
    return;
  }
  setupListeners();
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  queue_->async([weak] {
    auto manager = weak.lock();
    if (!manager) return;
    manager->state_.store(CommunicationManagerState::starting);
    manager->c_.logger->info(kManagerCategory, __FILE__, __LINE__, "starting communication manager");
    // Follows the state change in the same block, because the answer starts the pipeline only if
    // it finds the state starting.
    manager->sendGetRequest();
  });
}

void CommunicationManager::setupListeners() {
  // The exchange lets only the first caller through, even when two call at once, so a repeated
  // start() adds no duplicates. stop() leaves the listeners in place, which lets a returning
  // connection recover a stopped manager.
  if (listenersInstalled_.exchange(true)) return;
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  for (const char* key : {"QVXBeaconURL", "QVXApplicationID"}) {
    c_.propertyManager->addPropertyChangeListener(key, [weak](const std::string&) {
      if (auto manager = weak.lock()) manager->onEnvironmentChanged();
    });
  }
  if (c_.timeIntervalUpdates) {
    // The scheduler is registered only if it also implements the listener interface.
    if (auto listener = std::dynamic_pointer_cast<TimeIntervalUpdatedListener>(c_.scheduler)) {
      c_.timeIntervalUpdates->addListener(listener);
    }
  }
  c_.networkProtocolManager->addConnectivityChangeListener([weak](bool connected) {
    auto manager = weak.lock();
    if (!manager || !connected || !manager->c_.properties->enableOfflineRecovery()) return;
    // recover() reads and changes the state in two steps, so it runs on queue_ where no other
    // change can come between them.
    manager->queue_->async([weak] {
      if (auto manager = weak.lock()) manager->recover();
    });
  });
}

void CommunicationManager::stop() {
  if (inert()) return;
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  queue_->async([weak] {
    if (auto manager = weak.lock()) manager->stopOnQueue();
  });
}

void CommunicationManager::stopOnQueue() {
  // Set first, so that events judged on other threads from now on are refused; the buffered ones
  // are then dropped without being sent.
  state_.store(CommunicationManagerState::stopped);
  startingEventBuffer_.clear();
  c_.logger->info(kManagerCategory, __FILE__, __LINE__, "stopping communication manager");
  c_.scheduler->stop();
}

void CommunicationManager::startImmediately() {
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  // A separate block even though sendGetRequest() is already on queue_, so its completion callback
  // runs before the pipeline starts.
  queue_->async([weak] {
    auto manager = weak.lock();
    if (!manager) return;
    manager->c_.scheduler->start(true);
    // Must precede the drain: decide() would otherwise still see starting and, without gen3, send
    // the events straight back to the buffer.
    manager->state_.store(CommunicationManagerState::running);
    auto buffered = std::move(manager->startingEventBuffer_);
    // A moved-from vector is valid but its content is unspecified; clear() makes it certainly
    // empty. The local events are then decided in the order in which they were buffered.
    manager->startingEventBuffer_.clear();
    for (auto& event : buffered) manager->decide(std::move(event));
  });
}

void CommunicationManager::newSessionStarted() {
  if (inert()) return;
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  queue_->async([weak] {
    auto manager = weak.lock();
    if (!manager) return;
    const bool gen3 = manager->c_.gen3Config->gen3Enabled();
    const CommunicationManagerState current = manager->state();
    // With gen3 a stopped manager goes back to starting, which is enough for canScheduleEvents()
    // to admit events again. Without gen3 the manager is stopped, but only after a configuration
    // request has been answered.
    if (gen3 && current != CommunicationManagerState::running) {
      manager->c_.logger->info(kManagerCategory, __FILE__, __LINE__,
                               "New session start detected, starting CommunicationManager");
      manager->state_.store(CommunicationManagerState::starting);
    } else if (!gen3 && current != CommunicationManagerState::stopped &&
               manager->configReceived_.load()) {
      manager->c_.logger->info(kManagerCategory, __FILE__, __LINE__,
                               "New session start detected, with communication disabled, "
                               "stopping CommunicationManager");
      // Queues a block of its own, so the stop happens after this block has ended.
      manager->stop();
    }
  });
  // Runs on the caller's thread and does not wait for the block above.
  logSessionMetrics();
}

void CommunicationManager::logSessionMetrics() {
  const auto session = c_.sessionConfigStore->getSessionConfig();
  c_.logger->all(kManagerCategory, __FILE__, __LINE__,
                 "🧮📊 Collected metrics for the previous session: sent " +
                     std::to_string(session->bytesSent()) + " bytes, received " +
                     std::to_string(session->bytesReceived()) + " bytes.");
  // Comes after the log line, which would otherwise show zeros. Persisting right after the reset
  // keeps the previous session's bytes from being loaded again and counted for the new one.
  session->resetMetrics();
  c_.sessionConfigStore->persist();
}

// Runs on queue_ when the connection returns, and touches only a stopped manager, so a running or
// starting one is not set back. It requires gen3, with which the starting state already admits
// events.
void CommunicationManager::recover() {
  if (state() != CommunicationManagerState::stopped) return;
  const bool gen3 = c_.gen3Config->gen3Enabled();
  const bool captureOn = c_.configManager->captureOn();
  if (gen3 && captureOn) {
    state_.store(CommunicationManagerState::starting);
    return;
  }
  c_.logger->info(kManagerCategory, __FILE__, __LINE__,
                  std::string("Communication manager won't restart, gen3enabled ") + text(gen3) +
                      ", captureOn " + text(captureOn));
}

void CommunicationManager::onEnvironmentChanged() {
  // Called for a change of either property; a call that leaves the environment as it was must not
  // clear the store or stop the pipeline.
  if (!c_.configManager->didChangeEnvironment()) {
    c_.logger->info(kManagerCategory, __FILE__, __LINE__,
                    "Environment change triggered, but there was no actual change in the "
                    "environment. -> Skipping update.");
    return;
  }
  const std::string beaconUrl = c_.properties->beaconUrl();
  const std::string applicationId = c_.properties->applicationId();
  c_.logger->info(kManagerCategory, __FILE__, __LINE__,
                  "Detected changes in environment config. New beaconUrl=" + beaconUrl +
                      " and new applicationId=" + applicationId);
  // The two removals together leave only events that match both the new URL and the new
  // application id. An event with the right URL but the old id survives the first and falls to the
  // second.
  c_.eventsDataSource->removeAllWhereNot(beaconUrl);
  c_.eventsDataSource->removeAllWhereNotApplicationId(applicationId);
  // The version 4 configuration came from the previous environment, so it goes as well. The
  // manager then stays stopped until a start, a new session or a recovery sets it to starting.
  c_.configManager->removeConfigV4();
  stop();
}

bool CommunicationManager::canFlush() const {
  if (c_.synchronizer->communicationState() == CommunicationState::deactivated) {
    c_.logger->info(kManagerCategory, __FILE__, __LINE__, "Cannot flush events, the agent is deactivated.");
    return false;
  }
  // HTTP 429 means too many requests; a flush would add to the load the server has asked to
  // reduce.
  if (c_.retryManager->errorCode() == 429) {
    c_.logger->info(kManagerCategory, __FILE__, __LINE__,
                    "Cannot flush events, 429 was previously received.");
    return false;
  }
  return true;
}

void CommunicationManager::flush() {
  if (inert()) return;
  // Tested on the caller's thread, so a refused flush queues nothing.
  if (!canFlush()) return;
  std::weak_ptr<CommunicationManager> weak = weakSelf();
  queue_->async([weak] {
    auto manager = weak.lock();
    if (!manager) return;
    const auto& c = manager->c_;
    // Either version of the configuration is enough to flush at once. With neither, it is fetched
    // first and the flush continues from the success callback.
    if (c.configManager->readConfigV3() || c.configManager->readConfigV4()) {
      c.synchronizer->flush();
      return;
    }
    c.logger->info(kManagerCategory, __FILE__, __LINE__, "Fetching config before flushing...");
    c.sendBeaconManager->sendGetRequest(
        [weak] {
          auto manager = weak.lock();
          // Checked again because the fetch takes time, and its answer may have deactivated the
          // agent or brought a 429.
          if (manager && manager->canFlush()) manager->c_.synchronizer->flush();
        },
        [weak](const CommunicationError&) {
          if (auto manager = weak.lock()) {
            manager->c_.logger->warning(kManagerCategory, __FILE__, __LINE__,
                                        "Can't flush events, error occured");
          }
        });
  });
}

void CommunicationManager::logCommunicationState() const {
  // Saves reading the session and building the text when the line would not be written.
  if (!c_.logger->wouldLog(LogLevel::info)) return;
  const auto session = c_.sessionConfigStore->getSessionConfig();
  c_.logger->info(
      kManagerCategory, __FILE__, __LINE__,
      std::string("Capture: ") + text(session->isCapturing()) + "," + "session active: " +
          text(session->isActive()) + ", " + "gen3enabled: " + text(c_.gen3Config->gen3Enabled()) +
          ", " + "comm manager state: " + std::string(caseName(state())) + ", " +
          "synchroniser deactived: " +
          text(c_.synchronizer->communicationState() == CommunicationState::deactivated) + ".");
}

}  // namespace qvx
