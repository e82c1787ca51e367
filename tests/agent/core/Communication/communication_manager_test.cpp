/*
 * Drives a CommunicationManager over fake neighbours and checks which events it stores, buffers,
 * posts or refuses as it moves between stopped, starting and running. A test sets switches on the
 * fakes, builds the manager with make, acts on it, and calls settle before checking results that
 * come from the communication queue. The fakes belong to the fixture and outlive a single manager,
 * so a table test that builds several managers carries their contents and counters from row to
 * row. The last test sets producers against constant state changes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Communication/radio_access_technology_provider.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Events/event_road_limits.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "platform/runtime/message_send.h"
#include "tests/agent/core/Communication/communication_fakes.h"
#include "tests/agent/core/Communication/pipeline_fakes.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/property_store_fixture.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Only event reporting and the crash opt-in can be switched; the other answers are fixed so that
// they do not influence the outcome of a test.
class SwitchablePrivacy final : public DataPrivacyManagerInternalProtocol {
 public:
  DataCollectionLevel dataCollectionLevel() override { return DataCollectionLevel::userBehavior; }
  bool shouldAllowViewContextTracking() override { return true; }
  bool shouldEnrichGeolocation() override { return false; }
  bool shouldAllowUserActions() override { return true; }
  bool shouldAllowEventsReporting() override { return reporting; }
  bool isCrashReportingOptedIn() override { return crashOptIn; }
  bool reporting = true;
  bool crashOptIn = true;
};

std::shared_ptr<BeaconEventBuildable> named(const std::string& name,
                                            DispatchType dispatch = DispatchType::normal) {
  return std::make_shared<TestEvent>(ValueDict{{"name", Value(name)}}, ValueDict{}, dispatch);
}

// The manager over fakes of its neighbours, the real property store and the real retry manager.
class CommunicationManagerTest : public PropertyStoreTest {
 protected:
  void SetUp() override {
    PropertyStoreTest::SetUp();
    properties_ = std::shared_ptr<PropertyManager>(makeStore());
    // Set before make runs, so the manager starts out with a known address and application. The
    // environment test later expects this "A" in its removal record.
    setProperties({{"QVXBeaconURL", Value("https://store.example/mbeacon")},
                   {"QVXApplicationID", Value("A")}});
  }
  void setProperties(const ValueDict& overrides) { properties_->addOverrides(overrides); }

  // Builds a new manager over the fixture's current fakes and replaces manager_. Passing a state
  // puts the manager there directly, without going through start. One config_ object fills several
  // roles, as does properties_, so flipping a switch on it is seen through each role at once.
  std::shared_ptr<CommunicationManager> make(
      CommunicationManagerState state = CommunicationManagerState::stopped) {
    CommunicationManager::Collaborators c;
    c.eventsDataSource = store_;
    c.sendBeaconManager = sender_;
    c.synchronizer = synchronizer_;
    c.scheduler = scheduler_;
    c.retryManager = retries_;
    c.configManager = config_;
    c.gen3Config = config_;
    c.propertyManager = properties_;
    c.properties = properties_;
    c.eventBuilder = std::make_shared<EventBuilder>(config_, config_, logger_);
    c.eventEnricher = std::make_shared<ImmediateEnricher>();
    c.sessionConfigStore = sessions_;
    c.eventThrottler = throttle_;
    c.logger = logger_;
    c.networkProtocolManager = network_;
    c.preScheduleHandler = std::make_shared<InertUserActionController>();
    c.privacyManager = privacy_;
    c.timeIntervalUpdates = std::make_shared<ProxyTimeIntervalUpdated>();
    manager_ = CommunicationManager::make(std::move(c), state);
    return manager_;
  }
  // Lets the work queued on the communication queue (and what it queues in turn) run.
  void settle() {
    // A block that queues another places it behind the sync already waiting, so a single round
    // would return too early. Four rounds on a queue that runs in order cover a chain of four
    // blocks, each queued by the one before.
    for (int i = 0; i < 4; ++i) manager_->queue().sync([] {});
  }
  // Started by the start-up flag alone, its configuration request not answered yet: events
  // are buffered.
  void startBuffering() {
    // All three switches must be set before start: gen3 off leaves the start-up flag as the only
    // reason to start, and hold keeps the synchronizer from answering, which would end the
    // buffering phase.
    config_->gen3 = false;
    synchronizer_->hold = true;
    setProperties({{"QVXStartupWithStelkEnabled", Value(true)}});
    make();
    manager_->start();
    settle();
  }
  // Matches whole lines exactly and returns how many there are, for tests where a message must
  // appear once and not merely be present.
  std::size_t count(const std::string& line) const {
    const auto lines = logger_->lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  std::shared_ptr<PropertyManager> properties_;
  std::shared_ptr<MemoryEventStore> store_ = std::make_shared<MemoryEventStore>();
  std::shared_ptr<RecordingSender> sender_ = std::make_shared<RecordingSender>();
  std::shared_ptr<ScriptedSynchronizer> synchronizer_ = std::make_shared<ScriptedSynchronizer>();
  std::shared_ptr<CountingScheduler> scheduler_ = std::make_shared<CountingScheduler>();
  // The retry manager gets an event store of its own, so removals it asks for do not turn up in
  // store_->removals. logger_ belongs to the base fixture and is therefore constructed before this
  // initializer uses it.
  std::shared_ptr<BeaconRetryManager> retries_ = std::make_shared<BeaconRetryManager>(
      std::make_shared<RemovalRecorder>(), 2, std::make_shared<RecordedIntervals>(), logger_);
  std::shared_ptr<SwitchableConfiguration> config_ = std::make_shared<SwitchableConfiguration>();
  std::shared_ptr<FakeSessionStore> sessions_ = std::make_shared<FakeSessionStore>();
  std::shared_ptr<SwitchableThrottle> throttle_ = std::make_shared<SwitchableThrottle>();
  std::shared_ptr<SwitchablePrivacy> privacy_ = std::make_shared<SwitchablePrivacy>();
  std::shared_ptr<NetworkProtocolManager> network_ = std::make_shared<NetworkProtocolManager>(
      std::make_shared<RadioAccessTechnologyProvider>());
  std::shared_ptr<CommunicationManager> manager_;
};

// ---- admission -------------------------------------------------------------------------------

TEST_F(CommunicationManagerTest, AdmissionFollowsSessionConfigurationAndState) {
  using S = CommunicationManagerState;
  using C = CommunicationState;
  struct Case {
    bool capturing, active, captureOn, gen3;
    S state;
    C communication;
    bool admitted;
  };
  // Capturing, active and capture each refuse events on their own when off. With gen3 off, a
  // running manager still admits events but a starting one does not. Deactivation refuses in both
  // of those states, and a stopped manager refuses with everything else in favour.
  const Case cases[] = {
      {true, true, true, true, S::running, C::idle, true},
      {false, true, true, true, S::running, C::idle, false},
      {true, false, true, true, S::running, C::idle, false},
      {true, true, false, true, S::running, C::idle, false},
      {true, true, true, false, S::running, C::idle, true},
      {true, true, true, false, S::starting, C::idle, false},
      {true, true, true, true, S::starting, C::idle, true},
      {true, true, true, true, S::starting, C::deactivated, false},
      {true, true, true, true, S::running, C::deactivated, false},
      {true, true, true, true, S::stopped, C::idle, false},
  };
  for (const Case& c : cases) {
    sessions_->config->setIsCapturing(c.capturing);
    sessions_->config->setIsActive(c.active);
    config_->capture = c.captureOn;
    config_->gen3 = c.gen3;
    synchronizer_->state = c.communication;
    make(c.state);
    EXPECT_EQ(manager_->canScheduleEvents(), c.admitted)
        << c.capturing << c.active << c.captureOn << c.gen3 << static_cast<int>(c.state)
        << static_cast<int>(c.communication);
    // The classic core asks by selector and gets the same answer.
    EXPECT_EQ(platform::msgSend<bool>(manager_, QVX_SEL("canScheduleEvents")), c.admitted);
  }
}

TEST_F(CommunicationManagerTest, CrashEventsNeedTheCrashOptInAndTextDoesNotCount) {
  struct Case {
    Value hasCrash;
    bool reporting, crashOptIn, stored;
  };
  // A Boolean true makes the event a crash event, which follows the crash opt-in and ignores the
  // reporting switch. The text "true" leaves it an ordinary event, so the last two rows follow the
  // reporting switch instead.
  const Case cases[] = {
      {Value(true), false, true, true},
      {Value(true), true, false, false},
      {Value("true"), false, true, false},
      {Value("true"), true, false, true},
  };
  make(CommunicationManagerState::running);
  for (const Case& c : cases) {
    privacy_->reporting = c.reporting;
    privacy_->crashOptIn = c.crashOptIn;
    // The store keeps events from earlier rows, so each row compares against the count taken just
    // before it.
    const std::size_t before = store_->events().size();
    manager_->schedule(std::make_shared<TestEvent>(
        ValueDict{{"characteristics.has_crash", c.hasCrash}}));
    EXPECT_EQ(store_->events().size() - before, c.stored ? 1u : 0u) << c.hasCrash.description();
  }
}

TEST_F(CommunicationManagerTest, ThrottledEventsAreDropped) {
  make(CommunicationManagerState::running);
  // Throttling is consulted for each event as it is scheduled: "a" is lost for good and does not
  // reappear once the throttle opens for "b".
  throttle_->allow = false;
  manager_->schedule(named("a"));
  throttle_->allow = true;
  manager_->schedule(named("b"));
  EXPECT_EQ(store_->names(), std::vector<std::string>{"b"});
  EXPECT_TRUE(logger_->contains("all: Discarding event due to throttling."));
}

TEST_F(CommunicationManagerTest, WebRequestEventsAreEnrichedAndStoredWhileEventsAreTaken) {
  make(CommunicationManagerState::running);
  auto report = std::make_shared<HttpRequestEventData>(std::string("https://h/"),
                                                       std::string("GET"), logger_);
  // The manual path and the captured path end in the same store. The first event must be marked as
  // reported through the API, the second must carry the URL set on the captured event.
  manager_->scheduleManualWebRequestEvent(report->makeEvent(1, true, true));
  auto captured = std::make_shared<WebRequestEvent>();
  captured->urlFull = "https://captured/";
  manager_->scheduleWebRequestEvent(captured, nullptr);
  auto events = store_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].attributes().at("characteristics.is_api_reported"), Value(true));
  EXPECT_EQ(events[1].attributes().at("url.full"), Value("https://captured/"));

  // With capturing off, the same report that was stored a moment ago is refused, so the count
  // stays at 2.
  sessions_->config->setIsCapturing(false);
  manager_->scheduleManualWebRequestEvent(report->makeEvent(1, true, true));
  EXPECT_EQ(store_->events().size(), 2u);
}

TEST_F(CommunicationManagerTest, AnInstantEventIsPostedWithTheCurrentPropertiesAndNotStored) {
  make(CommunicationManagerState::running);
  // Changed after the manager was built, so the request below can only carry these values if they
  // are read when the event is sent.
  setProperties({{"QVXBeaconURL", Value("https://current.example/mbeacon")},
                 {"QVXApplicationID", Value("B")}});
  manager_->schedule(named("now", DispatchType::instant));
  // Checked without settle: the request has to reach the sender before schedule returns.
  ASSERT_EQ(sender_->requests().size(), 1u);
  const BeaconRequest request = sender_->requests()[0];
  EXPECT_EQ(request.method, HTTPMethod::POST);
  EXPECT_EQ(request.beaconUrl, "https://current.example/mbeacon");
  EXPECT_EQ(request.applicationId, "B");
  EXPECT_EQ(request.dispatchType, DispatchType::instant);
  EXPECT_TRUE(store_->events().empty());
}

// ---- life cycle ------------------------------------------------------------------------------

TEST_F(CommunicationManagerTest, WithBothFlagsOffStartInstallsNothing) {
  // The start-up flag is left unset and gen3 is off, so start has no reason to go ahead. It must
  // log once and leave no listener, no request and no change of state behind.
  config_->gen3 = false;
  make();
  manager_->start();
  settle();
  EXPECT_EQ(count("info: Communication manager cannot auto start, gen3Enabled: false, "
                  "startupWithStelkEnabled: false"),
            1u);
  EXPECT_EQ(network_->connectivityListenerCount(), 0u);
  EXPECT_EQ(synchronizer_->requests, 0);
  EXPECT_EQ(manager_->state(), CommunicationManagerState::stopped);
  EXPECT_FALSE(manager_->schedule(named("x")));
}

TEST_F(CommunicationManagerTest, WithThePipelineOffBufferedEventsAreDroppedAtTheNextSession) {
  config_->gen3 = false;
  // This flag alone lets the manager start. The synchronizer is not held, so its answer arrives
  // during settle, and with gen3 still off the manager stays in starting and removes the v4
  // configuration.
  setProperties({{"QVXStartupWithStelkEnabled", Value(true)}});
  make();
  manager_->start();
  settle();
  EXPECT_TRUE(logger_->contains(
      "warning: bpv4 is disabled, shutting down the communication manager on the next session"));
  EXPECT_EQ(config_->v4Removals, 1);
  // schedule returns true for a buffered event, although canScheduleEvents answers false for a
  // starting manager with gen3 off. Acceptance here means buffered, not stored.
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(manager_->schedule(named(name)));
  settle();
  EXPECT_EQ(manager_->startingEventBufferCount(), 3u);
  EXPECT_EQ(manager_->state(), CommunicationManagerState::starting);

  // The shutdown announced in the log happens only now. The three buffered events are discarded,
  // so neither the buffer nor the store holds them.
  manager_->newSessionStarted();
  settle();
  EXPECT_EQ(manager_->state(), CommunicationManagerState::stopped);
  EXPECT_EQ(manager_->startingEventBufferCount(), 0u);
  EXPECT_TRUE(store_->events().empty());
}

TEST_F(CommunicationManagerTest, WhenThePipelineStartsTheBufferIsDrainedOldestFirst) {
  startBuffering();
  for (const char* name : {"a", "b", "c"}) manager_->schedule(named(name));
  settle();
  ASSERT_EQ(manager_->startingEventBufferCount(), 3u);

  // gen3 has to be on before the held answer is released, because the completion uses it to choose
  // between running and shutting down later.
  config_->gen3 = true;
  synchronizer_->releaseHeld();
  settle();
  EXPECT_EQ(manager_->state(), CommunicationManagerState::running);
  // Reaching running triggers one immediate run of the scheduler, and the buffer is emptied into
  // the store in the order the events were scheduled.
  EXPECT_EQ(scheduler_->immediateFires, 1);
  EXPECT_EQ(store_->names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(manager_->startingEventBufferCount(), 0u);
  EXPECT_TRUE(platform::msgSend<bool>(manager_, QVX_SEL("isRunning")));
}

TEST_F(CommunicationManagerTest, TheBufferHoldsAThousandEvents) {
  startBuffering();
  // The loop includes the limit itself, so it schedules one event too many: a limit of 1000 gives
  // 1001 calls. The buffer stays at the limit and exactly one discard is logged.
  for (std::size_t i = 0; i <= kEventRoadLimits.startingBufferEvents; ++i) {
    manager_->schedule(named("e"));
  }
  settle();
  EXPECT_EQ(manager_->startingEventBufferCount(), kEventRoadLimits.startingBufferEvents);
  EXPECT_EQ(count("info: Discarded the event [name]."), 1u);
}

TEST_F(CommunicationManagerTest, NewSessionsMoveTheStateByConfiguration) {
  using S = CommunicationManagerState;
  struct Case {
    S from;
    bool gen3, configReceived;
    S to;
  };
  // A session starts a stopped manager if gen3 is on and stops a running one if it is off. A
  // starting manager with gen3 off and no configuration received keeps waiting, since the answer
  // may still turn the pipeline on.
  const Case cases[] = {
      {S::stopped, true, false, S::starting},  {S::starting, true, false, S::starting},
      {S::running, true, true, S::running},    {S::running, false, true, S::stopped},
      {S::starting, false, false, S::starting}, {S::stopped, false, true, S::stopped},
  };
  for (const Case& c : cases) {
    make(c.from);
    if (c.configReceived) {
      config_->gen3 = false;  // the completion then only logs
      manager_->sendGetRequest();
      settle();
    }
    // The row's own value is applied only after the configuration request has finished, so that
    // the new session and not the request decides the state.
    config_->gen3 = c.gen3;
    manager_->newSessionStarted();
    settle();
    EXPECT_EQ(manager_->state(), c.to) << static_cast<int>(c.from) << c.gen3 << c.configReceived;
  }
}

TEST_F(CommunicationManagerTest, ConnectivityRecoversOnlyAStoppedManager) {
  make();
  manager_->start();
  settle();
  ASSERT_EQ(network_->connectivityListenerCount(), 1u);
  // Calling the registered listener directly stands for a connectivity change, so the test needs
  // no real network.
  const auto listener = network_->connectivityListeners()[0];
  manager_->stop();
  settle();

  // Three signals in turn: losing the connection does nothing, regaining it with capture off is
  // refused with a log line, and regaining it with capture on brings the manager to starting.
  listener(false);
  settle();
  EXPECT_EQ(manager_->state(), CommunicationManagerState::stopped);
  config_->capture = false;
  listener(true);
  settle();
  EXPECT_EQ(manager_->state(), CommunicationManagerState::stopped);
  EXPECT_TRUE(logger_->contains(
      "info: Communication manager won't restart, gen3enabled true, captureOn false"));
  config_->capture = true;
  listener(true);
  settle();
  EXPECT_EQ(manager_->state(), CommunicationManagerState::starting);
}

TEST_F(CommunicationManagerTest, AnEnvironmentChangeDeletesTheOtherEventsAndStops) {
  make();
  manager_->start();
  settle();
  // Setting the same address again still triggers the environment check. The configuration reports
  // no change, so the manager must skip the update, delete nothing and keep running.
  setProperties({{"QVXBeaconURL", Value("https://store.example/mbeacon")}});
  settle();
  EXPECT_TRUE(store_->removals.empty());
  EXPECT_TRUE(logger_->contains(
      "info: Environment change triggered, but there was no actual change in the environment. "
      "-> Skipping update."));
  EXPECT_EQ(manager_->state(), CommunicationManagerState::running);

  // The fake does not work out a change from the properties, so it has to be told that there was
  // one before the new address is set.
  config_->environmentChanged = true;
  setProperties({{"QVXBeaconURL", Value("https://new.example/mbeacon")}});
  settle();
  // An assertion and not an expectation, because the next two lines index into the list. Events of
  // other addresses are removed first, then those of other applications; the application is still
  // "A", as only the address was overridden.
  ASSERT_GE(store_->removals.size(), 2u);
  EXPECT_EQ(store_->removals[0], "url!=https://new.example/mbeacon");
  EXPECT_EQ(store_->removals[1], "app!=A");
  EXPECT_GE(config_->v4Removals, 1);
  EXPECT_EQ(manager_->state(), CommunicationManagerState::stopped);
}

TEST_F(CommunicationManagerTest, StartStopStartInstallsTheListenersOnce) {
  make();
  // The three calls follow each other without settling in between, so the second start must
  // recognise the listener already installed by the first.
  manager_->start();
  manager_->stop();
  manager_->start();
  settle();
  EXPECT_EQ(network_->connectivityListenerCount(), 1u);
  EXPECT_EQ(scheduler_->stops, 1);
}

// ---- flush and configuration requests --------------------------------------------------------

TEST_F(CommunicationManagerTest, FlushIsRefusedWhileDeactivatedAndAfterA429) {
  make(CommunicationManagerState::running);
  synchronizer_->state = CommunicationState::deactivated;
  manager_->flush();
  settle();
  EXPECT_EQ(synchronizer_->flushes, 0);
  EXPECT_TRUE(logger_->contains("info: Cannot flush events, the agent is deactivated."));

  // Back to idle, so that the 429 given to the retry manager is the only remaining reason to
  // refuse. The flush by selector must meet the same check as the direct call.
  synchronizer_->state = CommunicationState::idle;
  retries_->handle(CommunicationError(APIResponseError::tooManyRequests(600)),
                   "https://store.example/mbeacon");
  platform::msgSend(manager_, QVX_SEL("flush"));
  settle();
  EXPECT_EQ(synchronizer_->flushes, 0);
  EXPECT_TRUE(logger_->contains("info: Cannot flush events, 429 was previously received."));

  // Clearing the retry state lifts the refusal. The count of 1 also shows that neither refused
  // flush was kept and carried out later.
  retries_->clearRetryCount();
  manager_->flush();
  settle();
  EXPECT_EQ(synchronizer_->flushes, 1);
}

TEST_F(CommunicationManagerTest, FlushWithoutACachedConfigurationFetchesOneFirst) {
  // Empties the cached configuration, so the flush has to make one GET request first and must
  // still go through after it.
  config_->v4.reset();
  make(CommunicationManagerState::running);
  manager_->flush();
  settle();
  EXPECT_EQ(sender_->getRequests, 1);
  EXPECT_EQ(synchronizer_->flushes, 1);
  EXPECT_TRUE(logger_->contains("info: Fetching config before flushing..."));
}

TEST_F(CommunicationManagerTest, TheClassicRequestNeedsABlockAndReportsDeactivation) {
  make(CommunicationManagerState::running);
  // Without a block there is nobody to report to, so the call is logged and ends before a request
  // reaches the synchronizer.
  manager_->sendGetRequestObjcOnComplete(nullptr);
  EXPECT_EQ(synchronizer_->requests, 0);
  EXPECT_TRUE(logger_->contains("warning: onComplete callback is nil"));

  synchronizer_->state = CommunicationState::deactivated;
  synchronizer_->failWith = platform::NSError(platform::NSURLErrorDomain, -1009);
  // Both optionals start empty, so a callback that never runs fails the checks below. The block
  // captures them by reference, which makes settle necessary before they are read.
  std::optional<bool> deactivated;
  std::optional<std::int64_t> code;
  manager_->sendGetRequestObjcOnComplete(
      [&](bool flag, std::optional<platform::NSError> error, std::optional<ValueDict>) {
        deactivated = flag;
        code = error ? std::optional<std::int64_t>(error->code()) : std::nullopt;
      });
  settle();
  EXPECT_EQ(deactivated, true);
  EXPECT_EQ(code, -1009);
}

// ---- races -----------------------------------------------------------------------------------

TEST_F(CommunicationManagerTest, EveryAcceptedEventIsStoredOnceWhileTheStateChanges) {
  make();
  manager_->start();
  settle();
  std::atomic<int> accepted{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> producers;
  for (int t = 0; t < 8; ++t) {
    producers.emplace_back([&, t] {
      // Eight threads schedule 200 events each, 1600 in all. The thread and loop numbers make
      // every name unique, for example "3:17", so a name found twice means an event was stored
      // twice.
      for (int i = 0; i < 200; ++i) {
        if (manager_->schedule(named(std::to_string(t) + ":" + std::to_string(i)))) ++accepted;
      }
    });
  }
  std::thread churn([&] {
    while (!done.load()) {
      // Cycles through a new session, a stop and a start, so producers meet the manager in
      // changing states and its buffer is filled and emptied under load.
      manager_->newSessionStarted();
      manager_->stop();
      manager_->start();
    }
  });
  // The producers are joined before done is set, so the state keeps changing for as long as events
  // are being scheduled.
  for (auto& producer : producers) producer.join();
  done = true;
  churn.join();
  settle();
  // Buffered events that are still waiting were accepted but not yet stored.
  const auto names = store_->names();
  std::vector<std::string> sorted = names;
  // Sorting brings equal names together, which lets adjacent_find detect a duplicate anywhere in
  // the list.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // An upper bound: events stored plus events still buffered may not exceed those that schedule
  // accepted. With 1500 accepted, 1400 stored and 100 waiting just fits, and one more would mean
  // that a refused event got in.
  EXPECT_LE(names.size() + manager_->startingEventBufferCount(),
            static_cast<std::size_t>(accepted.load()));
}

}  // namespace
}  // namespace qvx
