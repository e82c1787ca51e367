/*
 * Fakes for the parts around the event pipeline: configuration, synchronizer, scheduler, event
 * store, enricher, throttle and sender. They answer on the caller's thread from public fields that
 * the test sets, and count or keep the calls for it to inspect. Counters and most switches are
 * atomic and the lists have a mutex, so the test may read them through the accessors while other
 * threads call in. The plain fields, such as the scripted errors, are meant to be set before that.
 */
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Communication/Scheduler/scheduler.h"
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/EventThrottling/event_throttling.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "platform/foundation/transfer/url_transfer.h"

namespace qvx {

// The stored documents and both switches, set by the test.
class SwitchableConfiguration final : public ConfigurationManageable, public Gen3ConfigProvider {
 public:
  // Neither this nor persist touches the documents, so v3 and v4 change only by a test's
  // assignment or by the two removals.
  std::unique_ptr<BeaconResponse> process(const BeaconResponse&) override { return nullptr; }
  void persist(const BeaconResponse&) override {}
  void removeConfigV3() override { v3.reset(); }
  // Counts calls, not documents: a second removal is counted although v4 is already empty.
  void removeConfigV4() override {
    ++v4Removals;
    v4.reset();
  }
  // Only counted; v3 and v4 keep what they hold.
  void resetConfigToDefault() override { ++resets; }
  // Hands out a copy, so a later removal doesn't change what the caller already holds.
  std::optional<BeaconResponseV3> readConfigV3() const override { return v3; }
  std::optional<BeaconResponseV4> readConfigV4() const override { return v4; }
  bool didChangeEnvironment() const override { return environmentChanged; }
  bool captureOn() const override { return capture; }
  bool gen3Enabled() const override { return gen3; }
  // This and the interaction switches below are fixed to off; a test can't turn them on.
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override { return false; }
  bool isRotationUserInteractionEnabled() const override { return false; }
  bool isGestureUserInteractionEnabled() const override { return false; }

  std::atomic<bool> capture{true};
  std::atomic<bool> gen3{true};
  std::atomic<bool> environmentChanged{false};
  std::atomic<int> v4Removals{0};
  std::atomic<int> resets{0};
  std::optional<BeaconResponseV3> v3;
  // Present from the start with default values, unlike v3, so that readConfigV4 has an answer
  // until the document is removed.
  std::optional<BeaconResponseV4> v4 = BeaconResponseV4();
};

// A synchronizer whose configuration requests complete at once with a scripted outcome.
class ScriptedSynchronizer final : public SynchronizerProtocol {
 public:
  CommunicationState communicationState() const override { return state.load(); }
  // The counter goes up before the completion is stored, so reaching a count doesn't yet prove
  // that the completion is in held. Without hold the completion runs before this call returns.
  void sendGetRequest(Completion onComplete) override {
    ++requests;
    if (hold) {
      std::lock_guard guard(lock);
      held.push_back(std::move(onComplete));
      return;
    }
    complete(onComplete);
  }
  // Completes the requests held so far.
  void releaseHeld() {
    std::vector<Completion> completions;
    {
      std::lock_guard guard(lock);
      // The list is taken under the lock and run without it. A completion may then send another
      // request; with hold set that one locks the same mutex and waits for the next release.
      completions.swap(held);
    }
    for (auto& completion : completions) complete(completion);
  }
  // State and error are read now, not when the request was made: a request held while idle and
  // released after failWith was set ends with that error.
  void complete(const Completion& onComplete) {
    if (failWith) {
      onComplete(state.load(), CommunicationError(*failWith));
    } else {
      onComplete(state.load(), std::nullopt);
    }
  }
  void sync() override { ++syncs; }
  void flush() override { ++flushes; }

  std::atomic<CommunicationState> state{CommunicationState::idle};
  std::optional<platform::NSError> failWith;
  // Clearing this doesn't complete what is already held; that takes releaseHeld.
  bool hold = false;
  std::mutex lock;
  std::vector<Completion> held;
  std::atomic<int> requests{0};
  std::atomic<int> syncs{0};
  std::atomic<int> flushes{0};
};

// Counts timer starts and stops.
class CountingScheduler final : public SchedulerProtocol, public TimeIntervalUpdatedListener {
 public:
  bool isRunning() const override { return running.load(); }
  // There is no timer behind this, only a flag. Calls count even when it is already running:
  // start(false), restart(true) and stop() give two starts, one immediate fire and one stop.
  void start(bool fireNow) override {
    ++starts;
    if (fireNow) ++immediateFires;
    running = true;
  }
  void restart(bool fireNow) override { start(fireNow); }
  void stop() override {
    ++stops;
    running = false;
  }
  void timeIntervalUpdated(double) override {}

  std::atomic<bool> running{false};
  std::atomic<int> starts{0};
  std::atomic<int> immediateFires{0};
  std::atomic<int> stops{0};
};

// Keeps what is added, in order; records the environment removals.
class MemoryEventStore final : public EventsDataSourceProtocol {
 public:
  void start() override {}
  void stop() override {}
  void add(BeaconEvent& event) override { keep(event); }
  void add(std::shared_ptr<BeaconEvent> event, std::function<void(bool)> completion) override {
    // The lock is released again before the completion runs, so the completion may read the store.
    keep(*event);
    if (completion) completion(true);
  }
  std::vector<BeaconEvent> getAll() override { return events(); }
  // Returns the order of adding, whatever the priorities are.
  std::vector<BeaconEvent> getAllSortedByPriority() override { return events(); }
  // The removals leave the stored events in place, so a test sees everything that was ever added;
  // the two removals by "not equal" are written down instead.
  void remove(const BeaconEvent&) override {}
  bool remove(const std::vector<BeaconEvent>&) override { return true; }
  void removeAll() override {}
  void removeAllWhere(const std::optional<std::string>&) override {}
  void removeAllWhereNot(const std::optional<std::string>& beaconUrl) override {
    std::lock_guard guard(lock);
    // An absent URL and an empty one both read "url!=".
    removals.push_back("url!=" + beaconUrl.value_or(""));
  }
  void removeAllWhereNotApplicationId(const std::optional<std::string>& applicationId) override {
    std::lock_guard guard(lock);
    removals.push_back("app!=" + applicationId.value_or(""));
  }
  std::vector<BeaconEvent> events() const {
    std::lock_guard guard(lock);
    return stored;
  }
  // The "name" attribute of each stored event, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const BeaconEvent& event : events()) {
      const auto found = event.attributes().find("name");
      // An event without a usable name still gives an entry, "", so positions match those in
      // events().
      result.push_back(found == event.attributes().end() ? "" : found->second.asString().value_or(""));
    }
    return result;
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex lock;
  std::vector<BeaconEvent> stored;
  std::vector<std::string> removals;

 private:
  void keep(const BeaconEvent& event) {
    std::lock_guard guard(lock);
    stored.push_back(event);
  }
};

// Finishes each event at once on the caller's thread, marked as enriched.
class ImmediateEnricher final : public EventEnricherProtocol {
 public:
  void enrich(std::shared_ptr<const BeaconEventBuildable> event, Completion completion) override {
    // Works on a copy, as the source event is const. Address and application of the result are
    // fixed; only the attributes and the dispatch type come from the source.
    platform::ValueDict attributes = event->attributes();
    attributes["qv.rum.schema_version"] = platform::Value("1.0");
    completion(BeaconEvent(std::nullopt, std::nullopt, "https://store.example/mbeacon", "A",
                           event->dispatchType(), std::move(attributes)));
  }
  void enrich(std::shared_ptr<const BeaconEventBuildable> event,
              std::shared_ptr<WebRequestEventContext>, Completion completion) override {
    // The web request context is dropped; the result is the same as without it.
    enrich(std::move(event), std::move(completion));
  }
  // Never calls its completion, and neither does handleCustomerModification, so a test can't wait
  // for either.
  void autoEnrich(std::shared_ptr<const BeaconEventBuildable>, AutoCompletion) override {}
  void handleCustomerModification(platform::ValueDict, DispatchType, ValidatedEvent,
                                  Completion) override {}
};

// Gives the same answer for every event, whatever it holds, and allows them until the test says
// otherwise.
class SwitchableThrottle final : public StelkEventThrottling {
 public:
  bool canScheduleEvent(const BeaconEvent&) override { return allow.load(); }
  std::atomic<bool> allow{true};
};

// Records each request and answers it at once with success, or with the scripted error.
class RecordingSender final : public SendBeaconProtocol {
 public:
  void send(const BeaconRequest& request, SendSuccess onSuccess, SendFailure onError) override {
    {
      // The request is recorded before the callback, failed ones included, and the lock ends with
      // this block. A callback may therefore send again or call requests() without locking twice.
      std::lock_guard guard(lock);
      sent.push_back(request);
    }
    if (failWith) {
      onError(CommunicationError(*failWith));
    } else {
      onSuccess();
    }
  }
  void sendGetRequest(SendSuccess onSuccess, SendFailure onError) override {
    // Only counted: GET requests don't show up in requests().
    ++getRequests;
    if (failWith) {
      onError(CommunicationError(*failWith));
    } else {
      onSuccess();
    }
  }
  std::vector<BeaconRequest> requests() const {
    std::lock_guard guard(lock);
    return sent;
  }

  mutable std::mutex lock;
  std::vector<BeaconRequest> sent;
  // Applies to both kinds of request and isn't used up, so every request fails until it is reset.
  std::optional<platform::NSError> failWith;
  std::atomic<int> getRequests{0};
};

}  // namespace qvx
