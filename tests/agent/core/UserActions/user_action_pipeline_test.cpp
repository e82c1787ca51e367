// User actions through the real communication manager, event enricher and event store, and the
// controller as the assembly composes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Communication/radio_access_technology_provider.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Enrichment/event_enricher.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "agent/ios-core/WebRequests/modify_web_request_event_handler.h"
#include "platform/runtime/message_send.h"
#include "tests/agent/core/Communication/communication_fakes.h"
#include "tests/agent/core/Communication/pipeline_fakes.h"
#include "tests/agent/core/UserActions/user_action_fixture.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Puts the controller in three places of one pipeline: before scheduling, during enrichment and as
// the source of released events. An event scheduled on the manager can therefore open or join an
// action, get its tag, and end in the store next to the action's own event.
class UserActionPipelineTest : public UserActionTest {
 protected:
  void SetUp() override {
    UserActionTest::SetUp();
    properties_->addOverrides(
        {{"QVXApplicationID", Value("A")}, {"QVXBeaconURL", Value("https://b.example/mbeacon")}});
    // The store comes from the real assembly, while the controller and the manager are built by
    // hand below. It must be started before events are scheduled and is stopped in TearDown().
    store_ = assembly_.getEventsDataSource();
    store_->start();
    // Has to come before the enrichers: they copy controller_ when they are built and would
    // otherwise hold a null pointer.
    make();
    std::vector<std::shared_ptr<Enricher>> enrichers{
        std::make_shared<UserActionEnricher>(controller_)};
    enricher_ = std::make_shared<EventEnricher>(
        properties_, std::make_shared<ModifyEventHandler>(log_),
        std::make_shared<ModifyWebRequestEventHandler>(
            Dispatching::serial(ModifyWebRequestEventHandler::kQueueLabel), log_),
        std::move(enrichers),
        std::make_shared<EventValidator>(50, log_), std::make_shared<FakeViewContext>(),
        controller_, log_, 50, Dispatching::serial(EventEnricher::kQueueLabel),
        std::make_shared<ClockTimeline>());
    enricher_->markEnrichmentQueue();
    CommunicationManager::Collaborators c;
    // The store, the enricher, the event builder and the retry manager are real. The sender, the
    // synchronizer and the scheduler are test doubles, so the tests look at stored events and not
    // at sent beacons.
    c.eventsDataSource = store_;
    c.sendBeaconManager = std::make_shared<RecordingSender>();
    c.synchronizer = std::make_shared<ScriptedSynchronizer>();
    c.scheduler = std::make_shared<CountingScheduler>();
    c.retryManager = std::make_shared<BeaconRetryManager>(
        std::make_shared<RemovalRecorder>(), 2, std::make_shared<RecordedIntervals>(), log_);
    c.configManager = config_;
    c.gen3Config = config_;
    c.propertyManager = properties_;
    c.properties = properties_;
    c.eventBuilder = std::make_shared<EventBuilder>(config_, config_, log_);
    c.eventEnricher = enricher_;
    c.sessionConfigStore = sessions_;
    c.eventThrottler = std::make_shared<SwitchableThrottle>();
    c.logger = log_;
    c.networkProtocolManager =
        std::make_shared<NetworkProtocolManager>(std::make_shared<RadioAccessTechnologyProvider>());
    // The manager shows events to the same controller before it schedules them. That is how a tap
    // passed to schedule() reaches the controller with no direct call from the test.
    c.preScheduleHandler = controller_;
    c.privacyManager = privacy_;
    c.timeIntervalUpdates = std::make_shared<ProxyTimeIntervalUpdated>();
    manager_ = CommunicationManager::make(std::move(c), CommunicationManagerState::running);
    // Replaces the recording sink that make() installed, so that released user action events go
    // back into the manager and on to the store.
    controller_->setReleasedEventSink(manager_);
  }
  void TearDown() override { store_->stop(); }

  // Lets the enrichment and the manager's queue finish what they were given.
  void settle() {
    // An empty block run with sync() returns after the work queued before it on that serial queue.
    // One round is not enough, because work on one queue can put more on the other: an event may
    // pass from the manager to enrichment and back, and a released action takes that way again.
    for (int i = 0; i < 4; ++i) {
      enricher_->enrichmentQueue().sync([] {});
      manager_->queue().sync([] {});
    }
  }
  // The stored events once there are `count` (the store writes on its own thread).
  std::vector<ValueDict> stored(std::size_t count) {
    settle();
    // Waits for at least `count` events but gives up after 10 seconds and returns what is there.
    // Callers therefore check the size before they rely on the contents.
    platform::RunLoop::main().runUntil([&] { return store_->getAll().size() >= count; }, 10);
    std::vector<ValueDict> result;
    for (const auto& event : store_->getAll()) result.push_back(event.attributes());
    return result;
  }

  Assembly assembly_;
  std::shared_ptr<EventsDataSourceProtocol> store_;
  std::shared_ptr<EventEnricher> enricher_;
  std::shared_ptr<CommunicationManager> manager_;
};

TEST_F(UserActionPipelineTest, TapAndItsRequestEndInOneStoredUserActionEvent) {
  const std::int64_t t = nowMs();
  // A copy of the attributes, so that the name can be added before the event to schedule is built
  // from them.
  ValueDict tap = tapEvent(Value("Pay"), t, 40)->attributes();
  tap["name"] = Value("Pay");
  manager_->schedule(std::make_shared<HybridEvent>(tap));
  // Takes the clock to t + 90, which is 50 ms after the tap ended at t + 40.
  pump(0.09);
  // The start of the request is announced before its event exists, since that event is built once
  // the request has ended. The announcement lets the action wait for a request that is still open.
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  manager_->schedule(
      std::make_shared<TestEvent>(ValueDict{{"characteristics.has_request", Value(true)},
                                            {"start_time", Value(t + 100)},
                                            {"duration", Value(std::int64_t{200})}}));
  // The request event must reach the controller first; the run loop then gets time to fire the
  // timers that close the action.
  settle();
  pump(0.1);
  // Three events: the tap, the request and the user action made from them.
  const auto events = stored(3);
  ASSERT_EQ(events.size(), 3u);
  // Finds an event by a key that marks its kind, because the order in the store is not part of
  // what is tested. Returns end() if none has the key.
  const auto withKey = [&](const char* key) {
    return std::find_if(events.begin(), events.end(),
                        [&](const ValueDict& e) { return e.contains(key); });
  };
  const auto action = withKey("characteristics.has_user_action");
  ASSERT_NE(action, events.end());
  const Value id = action->at("user_action.instance_id");
  EXPECT_EQ(action->at("user_action.type"), Value("same_view"));
  // The action starts where the tap ends, at t + 40, and not at the touch itself.
  EXPECT_EQ(action->at("start_time"), Value(t + 40));
  // The request runs from t + 100 for 200 ms and so ends at t + 300. Counted from t + 40 that
  // makes 260.
  EXPECT_EQ(action->at("duration"), Value(std::int64_t{260}));
  EXPECT_EQ(action->at("user_action.requests.count"), Value(std::int64_t{1}));
  EXPECT_EQ(action->at("user_action.requests.pending_request_count"), Value(std::int64_t{0}));
  // The tap and the request carry the id of the action, which is what ties the three stored events
  // together.
  EXPECT_EQ(withKey("characteristics.has_user_interaction")->at("user_action.instance_id"), id);
  EXPECT_EQ(withKey("characteristics.has_request")->at("user_action.instance_id"), id);
  const auto s = state();
  // Once the action is stored, the controller must have no leftovers of it, or its state would
  // grow with each tap.
  EXPECT_TRUE(s.retired.empty());
  EXPECT_TRUE(s.graveyard.empty());
}

// Taps on main, four threads enriching, manual actions: nothing waits on anything forever, and
// every user action event is handed over once.
TEST_F(UserActionPipelineTest, ConcurrentTapsEnrichmentAndManualActions) {
  // Sends released events to memory instead of the manager, so that the ids can be compared
  // without waiting for the store.
  controller_->setReleasedEventSink(sink_);
  std::atomic<bool> stop{false};
  std::vector<std::thread> enrichers;
  UserActionEnricher enricher(controller_);
  for (int i = 0; i < 4; ++i) {
    enrichers.emplace_back([&, i] {
      while (!stop.load()) {
        // Each thread uses its own offset of 0 to 3 ms into the past, so the lookups by start time
        // do not all ask for the same instant.
        ValueDict attributes{{"characteristics.has_request", Value(true)},
                             {"start_time", Value(nowMs() - i)}};
        enricher.enrich(attributes);
        // Passes on the attributes that enrich() has just worked on, so any tag it added is still
        // there when the controller counts the event.
        controller_->includeEvent(attributes);
        ValueDict plain{{"characteristics.has_navigation", Value(true)},
                        {"start_time", Value(nowMs())}};
        enricher.enrich(plain);
      }
    });
  }
  std::thread manual([&] {
    for (int i = 0; i < 50; ++i) {
      const std::string id = controller_->createManualUserAction("M", true, platform::Date::now());
      controller_->addEventProperty(id, "i", Value(i));
      controller_->completeManualUserAction(id);
    }
  });
  for (int i = 0; i < 50; ++i) {
    tap();
    // Even rounds announce a request and odd rounds a navigation, so the taps meet both kinds of
    // trigger.
    controller_->didTrigger(i % 2 ? SignificantEvent::navigation
                                  : SignificantEvent::webRequestStarted);
    pump(0.2);
  }
  // The order matters: manual actions are finished first, then the enriching threads are stopped
  // and joined. Going to the background after that meets no further calls, and the long pump lets
  // remaining timers run out.
  manual.join();
  stop = true;
  for (auto& t : enrichers) t.join();
  controller_->onToBackground();
  pump(60);
  std::vector<std::string> ids;
  for (const auto& event : sink_->userActionEvents())
    ids.push_back(event->userAction().instanceId);
  // After sorting, equal ids stand next to each other, so one pass finds an action that was handed
  // over twice.
  auto sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  // A lower bound, because the threads interleave differently on each run and the exact number is
  // not fixed.
  EXPECT_GE(ids.size(), 50u);
}

// ---- composition --------------------------------------------------------------------------------

TEST_F(UserActionTest, AssemblyComposesOneControllerBehindEveryFace) {
  Assembly assembly;
  const auto controller = assembly.userActionController();
  ASSERT_TRUE(controller);
  EXPECT_EQ(assembly.userActionController(), controller);
  const auto listeners = assembly.proxySignificantEvent()->allListeners();
  // Counting to exactly one catches both a missing registration and a double one, which would
  // deliver each trigger twice.
  EXPECT_EQ(std::count_if(listeners.begin(), listeners.end(),
                          [&](const auto& l) { return l.get() == controller.get(); }),
            1);
  const auto configListeners = assembly.proxyConfigurationV4Changes()->allListeners();
  EXPECT_EQ(std::count_if(configListeners.begin(), configListeners.end(),
                          [&](const auto& l) {
                            // This list holds another interface of the controller, so the pointer
                            // is cast back to the controller before the two are compared.
                            return dynamic_cast<UserActionController*>(l.get()) == controller.get();
                          }),
            1);
  // The interface reaches that controller, by selector too.
  auto face = assembly.userActionInterface();
  // A call with neither name nor start time gives an empty id, which shows that the selector and
  // its optional arguments arrive.
  EXPECT_EQ(platform::msgSend<std::string>(
                face, QVX_SEL("createManualUserActionWithName:completeAutomatically:startTime:"),
                std::optional<std::string>(), true, std::optional<platform::Date>()),
            "");
  EXPECT_TRUE(controller->snapshot().isAutomaticDetectionEnabled);
  platform::msgSend<void>(face, QVX_SEL("setAutomaticUserActionDetectionEnabled:"), false);
  EXPECT_FALSE(controller->snapshot().isAutomaticDetectionEnabled);
  // Calls without an id must be harmless: the question is answered with false, and the two calls
  // after it have to return without effect.
  EXPECT_FALSE(face->getCompleteAutomaticallyWithId(std::nullopt));
  face->addEventPropertyWithId("x", std::nullopt, Value(1));
  face->completeManualUserActionWithId(std::nullopt);
  EXPECT_EQ(assembly.userActionEnricher(), assembly.userActionEnricher());
}

}  // namespace
}  // namespace qvx
