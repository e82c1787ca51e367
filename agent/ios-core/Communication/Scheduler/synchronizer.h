#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agent/ios-core/Communication/ErrorManager/communication_error.h"
#include "agent/ios-core/Communication/communication_state.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Enrichment/event_builder.h"

namespace qvx {

class ConfigurationManageable;
class EventBuilderProtocol;
class EventSendPass;
class EventsDataSourceProtocol;
class Gen3ConfigProvider;
class LoggerProtocol;
class PropertyManagerSimpleAccessProtocol;
class Reachability;
class RetryManager;
class SendBeaconProtocol;
class TimelineProtocol;

// Moves stored events to the server, one batch at a time.
class SynchronizerProtocol {
 public:
  using Completion = std::function<void(CommunicationState, std::optional<CommunicationError>)>;

  virtual ~SynchronizerProtocol() = default;
  virtual CommunicationState communicationState() const = 0;
  // The configuration request. Completes on the main thread, or at once on the caller's thread
  // without connectivity.
  virtual void sendGetRequest(Completion onComplete) = 0;
  virtual void sync() = 0;
  virtual void flush() = 0;
};

// One pass takes the stored events, drops the outdated and the unenriched ones, posts one body,
// removes what the server took and goes on with the next body until nothing is left; failures go
// to the retry manager, whose verdict decides whether the pipeline waits or deactivates itself.
//
// Passes run on the synchronizer queue and never overlap: only a pass moves the state out of
// `inProgress`, and each following pass is enqueued, never nested.
class Synchronizer final : public SynchronizerProtocol,
                           public std::enable_shared_from_this<Synchronizer> {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.synchronizer.queue";
  static constexpr std::int64_t kNotConnectedToInternet = -1009;

  Synchronizer(std::shared_ptr<EventsDataSourceProtocol> eventsDataSource,
               std::shared_ptr<SendBeaconProtocol> sendBeaconManager,
               std::shared_ptr<Reachability> reachability,
               std::shared_ptr<RetryManager> retryManager,
               std::shared_ptr<ConfigurationManageable> configManager,
               std::shared_ptr<Gen3ConfigProvider> gen3Config,
               std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
               std::shared_ptr<EventBuilderProtocol> eventBuilder,
               std::shared_ptr<TimelineProtocol> timeline, std::shared_ptr<LoggerProtocol> logger);

  CommunicationState communicationState() const override { return communicationState_.load(); }
  void sendGetRequest(Completion onComplete) override;
  void sync() override;
  void flush() override;

  bool fetchCaptureStateBeforeSync() const { return fetchCaptureStateBeforeSync_.load(); }
  bool flushRequested() const { return flushRequested_.load(); }
  const Dispatching& queue() const { return queue_; }

 private:
  // The configuration request. A pass's own request (`ofPass`) sets the state to the retry
  // manager's verdict on failure; any other request leaves a running pass in `inProgress`.
  // `classified` tells the completion whether the retry manager judged a failure.
  using RequestCompletion = std::function<void(CommunicationState, std::optional<CommunicationError>,
                                               bool classified)>;
  void requestConfiguration(bool ofPass, RequestCompletion onComplete);
  void applyVerdict(CommunicationState verdict, bool ofPass);

  void sendRequests();
  // The pass over stored events read a page at a time.
  void sendPage(EventSendPass& pass);
  void noEventsToSend();
  void removeUnenriched(const std::vector<BeaconEvent>& unenriched);
  // Sends the body, or logs why there is none; `passEvents` gives the pass's events for a line
  // that names them.
  void sendPayload(EventPayloadResult& result,
                   const std::function<std::vector<BeaconEvent>()>& passEvents);
  std::vector<BeaconEvent> getFilteredEvents();
  void startBackgroundTask();
  void endBackgroundTask();
  // A pass ended with nothing left to send: a flush asked for meanwhile runs now, else the flush's
  // background task ends.
  void handleCommunicationCompleted();
  // A pass ended on an error: the chain ends, and with it the flush's background task.
  void endChain();
  void enqueuePass();

  std::shared_ptr<EventsDataSourceProtocol> eventsDataSource_;
  std::shared_ptr<SendBeaconProtocol> sendBeaconManager_;
  std::shared_ptr<Reachability> reachability_;
  std::shared_ptr<RetryManager> retryManager_;
  std::shared_ptr<ConfigurationManageable> configManager_;
  std::shared_ptr<Gen3ConfigProvider> gen3Config_;
  std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  std::shared_ptr<EventBuilderProtocol> eventBuilder_;
  std::shared_ptr<TimelineProtocol> timeline_;
  std::shared_ptr<LoggerProtocol> logger_;
  Dispatching queue_;

  std::atomic<bool> flushRequested_{false};
  // The delete of a sent batch failed after the chain went on: the chain ends at its next batch.
  std::atomic<bool> removeFailed_{false};
  std::atomic<unsigned long> backgroundTask_{0};
  std::atomic<bool> fetchCaptureStateBeforeSync_{false};
  std::atomic<CommunicationState> communicationState_{CommunicationState::idle};
};

}  // namespace qvx
