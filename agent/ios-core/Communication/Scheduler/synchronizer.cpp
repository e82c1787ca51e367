/*
 * Drains the event store to the server in a chain of passes on one serial queue. sync and flush
 * claim the chain by moving the state to inProgress; sendRequests then picks the events,
 * sendPayload posts one body, and a success leads to the next pass. The state stays inProgress
 * between passes, which keeps other callers out. Each way out of the chain must therefore store
 * another state first and then call handleCommunicationCompleted or endChain, which settle the
 * pending flush and its background task.
 */
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"

#include <utility>
#include <variant>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/communication_log_text.h"
#include "agent/ios-core/Communication/reachability_monitor.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "platform/uikit/ui_application.h"

namespace qvx {
namespace {

constexpr LogCategory kSynchronizerCategory = LogCategory::communication;

// The views point to string literals, so they stay valid for good. There is no default case, which
// lets the compiler warn about a new enumerator; the final return covers a value outside the enum.
std::string_view errorDescription(EventBuilderError error) {
  switch (error) {
    case EventBuilderError::conversionError:
      return "Failed to convert envelope to JSON";
    case EventBuilderError::beaconSizeValidationError:
      return "Final beacon size exceeds limit after validation";
    case EventBuilderError::noEventsInEnvelope:
      return "All events were discarded during validation (JSON serialization failure, size "
             "limits, or priority filtering)";
    case EventBuilderError::eventsMissingEnrichment:
      return "Events missing enrichment metadata";
  }
  return "";
}

}  // namespace

Synchronizer::Synchronizer(std::shared_ptr<EventsDataSourceProtocol> eventsDataSource,
                           std::shared_ptr<SendBeaconProtocol> sendBeaconManager,
                           std::shared_ptr<Reachability> reachability,
                           std::shared_ptr<RetryManager> retryManager,
                           std::shared_ptr<ConfigurationManageable> configManager,
                           std::shared_ptr<Gen3ConfigProvider> gen3Config,
                           std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
                           std::shared_ptr<EventBuilderProtocol> eventBuilder,
                           std::shared_ptr<TimelineProtocol> timeline,
                           std::shared_ptr<LoggerProtocol> logger)
    : eventsDataSource_(std::move(eventsDataSource)),
      sendBeaconManager_(std::move(sendBeaconManager)),
      reachability_(std::move(reachability)),
      retryManager_(std::move(retryManager)),
      configManager_(std::move(configManager)),
      gen3Config_(std::move(gen3Config)),
      propertyManager_(std::move(propertyManager)),
      eventBuilder_(std::move(eventBuilder)),
      timeline_(std::move(timeline)),
      logger_(std::move(logger)),
      queue_(Dispatching::serial(kQueueLabel)) {}

// ---- configuration request -----------------------------------------------------------------

void Synchronizer::sendGetRequest(Completion onComplete) {
  // Passing false marks this as a request from outside a pass, so a failure cannot take the state
  // away from a running batch. The classified flag is dropped, as outside callers have no use for
  // it.
  requestConfiguration(false, [onComplete = std::move(onComplete)](
                                  CommunicationState state, std::optional<CommunicationError> error,
                                  bool) {
    if (onComplete) onComplete(state, std::move(error));
  });
}

void Synchronizer::requestConfiguration(bool ofPass, RequestCompletion onComplete) {
  // Without a network the completion runs before this method returns, with the current state
  // unchanged. classified is false because the retry manager never saw this error, so it does not
  // count as a failed attempt.
  if (!reachability_->isConnectedToAnyNetwork()) {
    onComplete(communicationState_.load(),
               CommunicationError(platform::NSError(platform::NSURLErrorDomain,
                                                    kNotConnectedToInternet)),
               false);
    return;
  }
  // Both callbacks hold the synchronizer weakly. If it is gone when the answer comes, they return
  // without calling onComplete.
  std::weak_ptr<Synchronizer> weakSelf = weak_from_this();
  sendBeaconManager_->sendGetRequest(
      [weakSelf, onComplete] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__, "GET request was sent successfully.");
        self->retryManager_->clearRetryCount();
        onComplete(self->communicationState_.load(), std::nullopt, false);
      },
      [weakSelf, onComplete, ofPass](const CommunicationError& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        // The retry manager turns the error into the next state. The same verdict is applied and
        // then handed to the completion, so the state is settled before the caller continues.
        const CommunicationState verdict =
            self->retryManager_->handle(error, self->propertyManager_->beaconUrl());
        self->applyVerdict(verdict, ofPass);
        onComplete(verdict, error, true);
      });
}

// Stores the retry manager's verdict and its side effects. The store may be skipped for an outside
// request, but the configuration check and the deactivation below apply in either case.
void Synchronizer::applyVerdict(CommunicationState verdict, bool ofPass) {
  if (ofPass) {
    communicationState_.store(verdict);
  } else {
    // A request of the communication manager may fail while a batch is in flight: the pass
    // alone leaves `inProgress`, or a tick could start a second pass over the same events.
    CommunicationState current = communicationState_.load();
    // If a pass claims the state between the load and the exchange, the exchange fails, current
    // becomes inProgress and the loop ends without storing. The weak form may also fail for no
    // reason, which the loop simply retries.
    while (current != CommunicationState::inProgress &&
           !communicationState_.compare_exchange_weak(current, verdict)) {
    }
  }
  // After any judged failure the next sync asks for the configuration before it posts events.
  fetchCaptureStateBeforeSync_.store(true);
  // Deactivation also drops what is stored: the configuration returns to its defaults and the
  // waiting events are deleted, not kept for a later attempt.
  if (verdict == CommunicationState::deactivated) {
    configManager_->resetConfigToDefault();
    eventsDataSource_->removeAll();
  }
}

// ---- sync and flush --------------------------------------------------------------------------

void Synchronizer::sync() {
  std::weak_ptr<Synchronizer> weakSelf = weak_from_this();
  // The caller only queues the work, so a timer tick on the main thread returns quickly. The
  // connectivity and state checks run on the queue, in order with the passes.
  queue_.async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__, "synchronizer triggered");
    if (!self->reachability_->isConnectedToAnyNetwork()) {
      self->logger_->severe(kSynchronizerCategory, __FILE__, __LINE__,
                            "Cannot synchronize Beacons as there is no network connectivity.");
      return;
    }
    // Claims the chain from any state except inProgress, so a tick can also resume after a failure
    // verdict. When the exchange fails, current holds the fresh value and the check runs again.
    CommunicationState current = self->communicationState_.load();
    do {
      if (current == CommunicationState::inProgress) {
        self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__,
                            "Cannot synchronize Beacons as the sync is already in progress.");
        return;
      }
    } while (!self->communicationState_.compare_exchange_weak(current,
                                                              CommunicationState::inProgress));
    if (!self->fetchCaptureStateBeforeSync_.load()) {
      self->sendRequests();
      return;
    }
    // The state stays inProgress while the configuration is on its way, so ticks that arrive
    // meanwhile are turned away.
    self->requestConfiguration(true, [weakSelf](CommunicationState,
                                                std::optional<CommunicationError> error,
                                                bool classified) {
      auto self = weakSelf.lock();
      if (!self) return;
      if (!error && self->configManager_->captureOn() && self->gen3Config_->gen3Enabled()) {
        // The completion may run on another thread, so the pass goes back through the queue
        // instead of starting here.
        self->enqueuePass();
        return;
      }
      self->logger_->severe(kSynchronizerCategory, __FILE__, __LINE__,
                            "Cannot synchronize Beacons as config request failed");
      // A judged failure already had its verdict stored by applyVerdict, and idle would overwrite
      // it. The other cases, no connectivity or a good answer with capture or Gen3 off, still have
      // inProgress here and would block later syncs if it stayed.
      if (!classified) self->communicationState_.store(CommunicationState::idle);
      self->endChain();
    });
  });
}

// Asks for an immediate send and for time to finish it in the background. If the chain is busy,
// the wish is only noted, and the running chain picks it up when it runs out of events.
void Synchronizer::flush() {
  if (!reachability_->isConnectedToAnyNetwork()) {
    logger_->severe(kSynchronizerCategory, __FILE__, __LINE__,
                    "Cannot flush as there is no network connectivity.");
    return;
  }
  // Begun before the work is queued, so the background time already covers the wait for the queue.
  startBackgroundTask();
  std::weak_ptr<Synchronizer> weakSelf = weak_from_this();
  queue_.async([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    CommunicationState expected = CommunicationState::idle;
    // Only idle will do here, unlike in sync, so a flush does not override a failure verdict. The
    // strong form is needed because there is no retry: a spurious failure would be taken for a
    // busy chain.
    if (!self->communicationState_.compare_exchange_strong(expected,
                                                           CommunicationState::inProgress)) {
      self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__,
                          "Communication is in progress, will flush when completed.");
      self->flushRequested_.store(true);
      return;
    }
    self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__, "Flushing events...");
    // This pass serves the request, so the flag is cleared; otherwise the end of the pass would
    // start one more flush.
    self->flushRequested_.store(false);
    self->sendRequests();
  });
}

void Synchronizer::startBackgroundTask() {
  // One background task covers overlapping flushes. This is a quick way out; the exchange below
  // settles the case where two threads get past it.
  if (backgroundTask_.load() != platform::UIApplication::UIBackgroundTaskInvalid) return;
  std::weak_ptr<Synchronizer> weakSelf = weak_from_this();
  // UIKit expects the task to be ended once its time expires, which the handler does. It only ends
  // the task; the state and the chain stay as they are.
  const unsigned long task =
      platform::UIApplication::sharedApplication()->beginBackgroundTaskWithExpirationHandler(
          [weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__,
                                "The allowed time for the flush background task is about to run "
                                "out, stopping the task.");
            self->endBackgroundTask();
          });
  unsigned long none = platform::UIApplication::UIBackgroundTaskInvalid;
  // Two flushes at once: the second task is not needed.
  if (!backgroundTask_.compare_exchange_strong(none, task)) {
    platform::UIApplication::sharedApplication()->endBackgroundTask(task);
  }
}

void Synchronizer::endBackgroundTask() {
  const unsigned long task =
      backgroundTask_.exchange(platform::UIApplication::UIBackgroundTaskInvalid);
  if (task != platform::UIApplication::UIBackgroundTaskInvalid) {
    platform::UIApplication::sharedApplication()->endBackgroundTask(task);
  }
}

void Synchronizer::handleCommunicationCompleted() {
  // The state must be idle before this runs, because flush claims the chain only from idle. The
  // background task is left open for the new flush, which ends it when its own chain is done.
  if (flushRequested_.load()) {
    flush();
    return;
  }
  if (backgroundTask_.load() != platform::UIApplication::UIBackgroundTaskInvalid) {
    logger_->info(kSynchronizerCategory, __FILE__, __LINE__, "Flushing completed");
    endBackgroundTask();
  }
}

void Synchronizer::endChain() {
  // A flush noted during a failed chain is dropped too, so it does not start a new attempt right
  // after the error.
  flushRequested_.store(false);
  endBackgroundTask();
}

// ---- one pass --------------------------------------------------------------------------------

void Synchronizer::enqueuePass() {
  // The state is not touched: it stays inProgress while the pass waits in the queue, so no sync or
  // flush can claim the chain in between.
  std::weak_ptr<Synchronizer> weakSelf = weak_from_this();
  queue_.async([weakSelf] {
    if (auto self = weakSelf.lock()) self->sendRequests();
  });
}

// Reads every stored event by priority, deletes the outdated ones from the store and returns the
// rest.
std::vector<BeaconEvent> Synchronizer::getFilteredEvents() {
  auto [kept, removed] = EventSanitizer::filterOldEvents(eventsDataSource_->getAllSortedByPriority(),
                                                         *timeline_, logger_.get());
  if (!removed.empty()) {
    // Building the text walks over all removed events, so it is skipped when nobody would see the
    // line.
    if (logger_->wouldLog(LogLevel::info)) {
      logger_->info(LogCategory::general, __FILE__, __LINE__,
                    "Removing outdated events " + logText(removed));
    }
    eventsDataSource_->remove(removed);
  }
  // A structured binding is not moved implicitly on return; without std::move the whole vector
  // would be copied.
  return std::move(kept);
}

// One pass. It expects to run on the queue with the state already inProgress, and either posts a
// body, queues another pass or ends the chain.
void Synchronizer::sendRequests() {
  // Checked in each pass, so capture switched off between two batches stops the chain before the
  // next post.
  if (!configManager_->captureOn()) {
    communicationState_.store(CommunicationState::idle);
    endChain();
    return;
  }
  // The lines of a pass that name every stored event are info lines: without them, the pass
  // reads the events a page at a time.
  if (!logger_->wouldLog(LogLevel::info)) {
    if (auto pass = eventsDataSource_->beginSendPass()) {
      try {
        sendPage(*pass);
        return;
      } catch (const SQLiteManagerError&) {
        // The read of every event below meets the failure again and reports it.
      }
    }
  }
  std::vector<BeaconEvent> events = getFilteredEvents();
  if (events.empty()) {
    noEventsToSend();
    return;
  }
  // Unenriched events stop this pass before a body is built. They are deleted and a new pass reads
  // the store again.
  const std::vector<BeaconEvent> unenriched = eventBuilder_->nonEnrichedEvents(events);
  if (!unenriched.empty()) {
    removeUnenriched(unenriched);
    return;
  }
  EventPayloadResult result = eventBuilder_->payload(events);
  // The lambda refers to a local, which works because sendPayload calls it only before returning
  // and does not keep it in its callbacks.
  sendPayload(result, [&] { return events; });
}

void Synchronizer::sendPage(EventSendPass& pass) {
  // The limit is taken once and used for both the read and the delete. A second reading of the
  // timeline could give another limit and delete events that were never checked.
  const std::int64_t oldestKept = EventSanitizer::oldestKeptStartTime(*timeline_);
  const std::vector<BeaconEvent> outdated = pass.outdatedEvents(oldestKept);
  if (!outdated.empty()) {
    // The filter's own warnings for events without a start time; all of them are outdated.
    (void)EventSanitizer::filterOldEvents(outdated, *timeline_, logger_.get());
    pass.removeOutdated(oldestKept);
  }
  // Asked only after the outdated events are gone, so a store that held nothing else ends here as
  // empty.
  if (!pass.beaconType()) {
    noEventsToSend();
    return;
  }
  const std::vector<BeaconEvent> unenriched = pass.unenrichedEvents();
  if (!unenriched.empty()) {
    removeUnenriched(unenriched);
    return;
  }
  EventPayloadResult result = eventBuilder_->payload(pass);
  // The full list is read only if a log line needs it, which keeps the normal paged route from
  // loading every event.
  sendPayload(result, [&] { return pass.allEvents(); });
}

void Synchronizer::noEventsToSend() {
  logger_->info(kSynchronizerCategory, __FILE__, __LINE__, "No events to send.");
  // Idle must come first: a waiting flush started by the next call could not claim the chain
  // otherwise.
  communicationState_.store(CommunicationState::idle);
  handleCommunicationCompleted();
}

void Synchronizer::removeUnenriched(const std::vector<BeaconEvent>& unenriched) {
  logger_->severe(kSynchronizerCategory, __FILE__, __LINE__,
                  "Tried to send unenriched events " + logText(unenriched) + " - removing them.",
                  SelfMonitoringEventName::coreAgentNonEnrichedEventsNotEmpty);
  // If the delete fails, the next pass would find the same events and come back here without end,
  // so the chain stops instead.
  if (!eventsDataSource_->remove(unenriched)) {
    communicationState_.store(CommunicationState::idle);
    endChain();
    return;
  }
  enqueuePass();
}

// Has three outcomes: a builder error and a body without events both end the chain with a log
// line, and anything else is posted. The callbacks of the post then decide how the chain goes on.
void Synchronizer::sendPayload(EventPayloadResult& result,
                               const std::function<std::vector<BeaconEvent>()>& passEvents) {
  if (const auto* error = std::get_if<EventBuilderError>(&result)) {
    logger_->severe(kSynchronizerCategory, __FILE__, __LINE__,
                    "Failed to create payload from events with EventBuilderError: " +
                        std::string(caseName(*error)) + ". Error description: " +
                        std::string(errorDescription(*error)) + " Events: " +
                        logText(passEvents()),
                    SelfMonitoringEventName::coreAgentFailedToCreatePayload);
    communicationState_.store(CommunicationState::idle);
    endChain();
    return;
  }
  EventPayload& payload = std::get<EventPayload>(result);
  // With no included events there would be nothing to delete after a successful post, and the
  // following pass would meet the same store again.
  if (payload.includedEvents.empty()) {
    const std::vector<BeaconEvent> events = passEvents();
    logger_->severe(kSynchronizerCategory, __FILE__, __LINE__,
                    "Payload created but contains no events. Events: " + logText(events) +
                        " Events count: " + std::to_string(events.size()),
                    SelfMonitoringEventName::coreAgentFailedToCreatePayload);
    communicationState_.store(CommunicationState::idle);
    endChain();
    return;
  }
  // The first included event supplies the dispatch type, URL and application for the whole body.
  const BeaconEvent& first = payload.includedEvents.front();
  // Shared because the two callbacks and the blocks they queue use the request after this method
  // has returned.
  auto request = std::make_shared<const BeaconRequest>(BeaconRequest{
      HTTPMethod::POST, platform::Bytes(payload.data.begin(), payload.data.end()),
      first.dispatchType(), first.beaconUrl(), first.applicationId()});
  if (logger_->wouldLog(LogLevel::info)) {
    logger_->info(kSynchronizerCategory, __FILE__, __LINE__,
                  "Found events ready to send: " + logText(passEvents()) + ", sending: " +
                      logText(*request));
  }
  // Only events that are in the body are kept for deletion. With 50 stored and 20 included, 20 are
  // removed after success and the next pass works on the other 30.
  auto included = std::make_shared<const std::vector<BeaconEvent>>(std::move(payload.includedEvents));
  std::weak_ptr<Synchronizer> weakSelf = weak_from_this();
  sendBeaconManager_->send(
      *request,
      [weakSelf, request, included] {
        auto self = weakSelf.lock();
        if (!self) return;
        // The answer is handled on the synchronizer queue, so the store and the chain are not
        // touched from the sender's thread.
        self->queue_.async([weakSelf, request, included] {
          auto self = weakSelf.lock();
          if (!self) return;
          if (self->logger_->wouldLog(LogLevel::info)) {
            self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__,
                                "Request (" + logText(*request) + ") was sent successfully.");
          }
          // A delivered batch ends the row of failures, so a later error is judged from a fresh
          // count.
          self->retryManager_->clearRetryCount();
          // The next batch is read while the store deletes this one, which no read shows
          // meanwhile.
          self->eventsDataSource_->removeSent(*included, [weakSelf](bool removed) {
            if (removed) return;
            if (auto self = weakSelf.lock()) self->removeFailed_.store(true);
          });
          // Exchange reads and clears the flag in one step, so one failed delete stops one chain
          // and does not block the next sync.
          if (self->removeFailed_.exchange(false)) {
            // A failed batch stays stored: going on would post it again and again.
            self->communicationState_.store(CommunicationState::idle);
            self->endChain();
            return;
          }
          // Called directly because this block already runs on the queue. The post returned long
          // before, so batches do not pile up on the stack.
          self->sendRequests();
        });
      },
      [weakSelf, request](const CommunicationError& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->queue_.async([weakSelf, request, error] {
          auto self = weakSelf.lock();
          if (!self) return;
          if (self->logger_->wouldLog(LogLevel::info)) {
            self->logger_->info(kSynchronizerCategory, __FILE__, __LINE__,
                                "Request (" + logText(*request) +
                                    ") failed to send with error: " + error.errorDescription());
          }
          // Uses the URL the request was posted to, not the one the property manager holds now,
          // which may have changed since.
          const CommunicationState verdict =
              self->retryManager_->handle(error, request->beaconUrl);
          // This is the pass's own failure, so the verdict replaces inProgress. The batch is not
          // removed here; unless the verdict is deactivated, it stays stored for a later sync.
          self->applyVerdict(verdict, true);
          self->endChain();
        });
      });
}

}  // namespace qvx
