/*
 * Exercises the channel that launches a session replay framework, queues notifications for it and
 * delivers them on the main thread. The framework is faked by classes registered in the platform
 * runtime; their methods hand over to one process-wide `FakeReplay`, whose callbacks each test
 * sets to succeed, fail, throw or stay silent. Delivery is asynchronous, so a test queues or
 * launches, pumps the main run loop and only then looks at what the fake received. The channel,
 * the crash-event machine and the registered classes outlive a test, so the set-up has to bring
 * them back to a known state. The last tests check the port through which the replay library
 * reaches the agent's settings, lock and listeners.
 */
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_on_change_events_observer.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/Contracts/replay_agent_port.h"
#include "agent/ios-core/Contracts/view_change_listener.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/runtime.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using platform::Value;
using platform::ValueDict;

// What the fake replay framework is told, and how it behaves.
struct FakeReplay {
  // Guards `received`, `data` and `allOnMain`, which the notification handler writes on whichever
  // thread delivers. Tests that read `data` directly do so after pumping the main loop.
  std::mutex mutex;
  // Decides how a launch ends: it may call either block at once, keep one for later, call neither
  // or throw.
  std::function<void(QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock)> onStart;
  std::function<ValueDict(const std::string&, const ValueDict&)> onNotification;
  std::vector<std::string> received;
  // Filled together with `received`, so `data[i]` is the payload of the notification named in
  // `received[i]`.
  std::vector<ValueDict> data;
  // Goes to false at the first delivery off the main thread and stays there until the next set-up.
  bool allOnMain = true;
  int wrongFormCalls = 0;

  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    return received;
  }
};

// Allocated once and never deleted: the registered class methods stay callable until the process
// ends, so the object they use must not be destroyed before them.
FakeReplay& fake() {
  static FakeReplay& f = *new FakeReplay;
  return f;
}

void registerFakeClasses() {
  // The set-up runs before each test, but the runtime classes are to be registered once per
  // process; the static's initializer sees to that.
  static const bool registered = [] {
    // Tests that do not set `QVXReplayAgentClass` themselves end up at this class, so its name and
    // both selectors have to match what the channel looks up.
    platform::ClassBuilder<>("QuorvaneSessionReplay.AgentManager",
                             platform::NSObject::staticClass())
        .classMethod("startOnSuccess:onError:",
                     [](platform::Class*, QVXReplayStartSuccessBlock ok,
                        QVXReplayStartErrorBlock error) { fake().onStart(ok, error); })
        .classMethod("handleZazozaVozivNotificationWithType:data:",
                     [](platform::Class*, const std::string& name, const ValueDict& data) {
                       {
                         // The lock covers only the recording and is released before
                         // `onNotification` runs. A callback may therefore call `names()`, which
                         // would deadlock on this non-recursive mutex otherwise.
                         std::lock_guard lock(fake().mutex);
                         fake().received.push_back(name);
                         fake().data.push_back(data);
                         if (!platform::Thread::isMainThread()) fake().allOnMain = false;
                       }
                       return fake().onNotification ? fake().onNotification(name, data)
                                                    : ValueDict();
                     })
        .registerClass();
    // Entry points of other forms: never to be called.
    platform::ClassBuilder<>("Other.WrongForms", platform::NSObject::staticClass())
        .classMethod("startOnSuccess:onError:",
                     [](platform::Class*, std::function<void()>, std::function<void(int)>) {
                       ++fake().wrongFormCalls;
                     })
        .classMethod("handleZazozaVozivNotificationWithType:data:",
                     [](platform::Class*, const std::string&, const ValueDict&) {
                       // The selector is right and the arguments too, but the result is a string
                       // where a dictionary is expected. Calling it through the expected form
                       // would misread the result.
                       ++fake().wrongFormCalls;
                       return std::string("no");
                     })
        .registerClass();
    return true;
  }();
  (void)registered;
}

class ReplayChannelTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    registerFakeClasses();
    // The shared channel and crash-event machine live for the process: back to not launched, with
    // nothing queued and the crash post allowed; what an earlier test left on main is delivered
    // before the fake forgets it.
    channel_->setReplayAgentState(QVXReplayAgentStateFailed);
    // In the failed state a flush discards the queue instead of sending it, so the state has to be
    // failed before this call and not launched after it.
    channel_->flushNotifications();
    channel_->setReplayAgentState(QVXReplayAgentStateNotLaunched);
    // The crash post is allowed once per token. Without this reset only the first test in the
    // process that posts crashes could see a post.
    QVXReplayAgentCrashEventsStateMachine::resetPostNotifOnceToken();
    QVXReplayAgentCrashEventsStateMachine::sharedStateMachine()->reset();
    pumpMain();
    {
      std::lock_guard lock(fake().mutex);
      fake().received.clear();
      fake().data.clear();
      fake().allOnMain = true;
      fake().wrongFormCalls = 0;
      fake().onNotification = nullptr;
    }
    // By default a start succeeds within the call itself; tests that need another outcome replace
    // this.
    fake().onStart = [](QVXReplayStartSuccessBlock ok, QVXReplayStartErrorBlock) { ok(); };
  }
  // Runs the main loop for a tenth of a second so that work handed to the main thread gets done. A
  // check for absent notifications needs it as much as one for delivered ones, or it would pass
  // merely because nothing had run yet.
  void pumpMain() { platform::RunLoop::main().runFor(0.1); }

  std::shared_ptr<QVXReplayAgentChannel> channel_ = QVXReplayAgentChannel::sharedInstance();
};

// Success may be reported before `launchAgent` returns or later from another thread. In both modes
// "first" and "second" wait in the queue, go out once the state is started, and "third" follows
// them.
TEST_F(ReplayChannelTest, QueuedNotificationsAreDeliveredInOrderOnMainOnceStarted) {
  enum class Success { insideStartCall, laterFromAnotherThread };
  for (const Success mode : {Success::insideStartCall, Success::laterFromAnotherThread}) {
    SCOPED_TRACE(static_cast<int>(mode));
    if (mode == Success::laterFromAnotherThread) {
      // A second launch in this process: a fresh channel object.
      channel_ = std::make_shared<QVXReplayAgentChannel>();
      fake().received.clear();
    }
    // Keeps the success block beyond the start call, so the launching state can be observed before
    // the test completes the launch.
    QVXReplayStartSuccessBlock later;
    fake().onStart = [&](QVXReplayStartSuccessBlock ok, QVXReplayStartErrorBlock) {
      if (mode == Success::insideStartCall) {
        ok();
      } else {
        later = ok;
      }
    };
    channel_->queueAndSendReplayNotification("first", {});
    channel_->queueAndSendReplayNotification("second", {});
    pumpMain();
    EXPECT_TRUE(fake().names().empty());
    EXPECT_EQ(channel_->replayAgentState(), QVXReplayAgentStateNotLaunched);

    channel_->launchAgent();
    if (mode == Success::laterFromAnotherThread) {
      EXPECT_EQ(channel_->replayAgentState(), QVXReplayAgentStateLaunching);
      // Joined at once, so the state check below happens after the block has run, and `later`
      // outlives the thread that uses it.
      std::thread([&later] { later(); }).join();
    }
    EXPECT_EQ(channel_->replayAgentState(), QVXReplayAgentStateStarted);
    pumpMain();
    channel_->queueAndSendReplayNotification("third", {});
    pumpMain();
    EXPECT_EQ(fake().names(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(fake().allOnMain);
    EXPECT_EQ(channel_->queuedNotificationCount(), 0u);
  }
}

// "queued" is waiting when the start fails and "later" arrives afterwards; neither may reach the
// fake or remain in the queue.
TEST_F(ReplayChannelTest, AFailedStartDropsEveryNotification) {
  fake().onStart = [](QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock error) {
    error(
        platform::NSError("Replay", 3, {{platform::NSLocalizedDescriptionKey, Value("no disk")}}));
  };
  channel_->queueAndSendReplayNotification("queued", {});
  channel_->launchAgent();
  EXPECT_EQ(channel_->replayAgentState(), QVXReplayAgentStateFailed);
  channel_->flushNotifications();
  channel_->queueAndSendReplayNotification("later", {});
  pumpMain();
  EXPECT_TRUE(fake().names().empty());
  EXPECT_EQ(channel_->queuedNotificationCount(), 0u);
  EXPECT_EQ(linesWith("Replay agent started with error: no disk").size(), 1u);
}

// A launch that finds no class only logs and stays at not launched. It is the next queued
// notification that moves the state to not present, and from there its empty answer goes through
// the ordinary response handling, which logs the empty payload.
TEST_F(ReplayChannelTest, WithoutTheClassNotificationsEndInTheNotPresentPath) {
  setProperties({{"QVXReplayAgentClass", Value("Missing.AgentManager")}});
  EXPECT_FALSE(channel_->isReplayAgentPresent());
  channel_->launchAgent();
  EXPECT_EQ(channel_->replayAgentState(), QVXReplayAgentStateNotLaunched);
  EXPECT_EQ(linesWith("Could not find replay agent entry point").size(), 1u);

  channel_->queueAndSendReplayNotification("QVXNewSessionNotification", {});
  EXPECT_EQ(channel_->replayAgentState(), QVXReplayAgentStateNotPresent);
  pumpMain();
  EXPECT_EQ(linesWith("replay agent not present -> won't try to send the notification of type "
                      "QVXNewSessionNotification")
                .size(),
            1u);
  EXPECT_EQ(linesWith("empty payload to handle for QVXNewSessionNotification").size(), 1u);
  EXPECT_TRUE(channel_->sendNotification("x", {}).empty());
}

// The class and both selectors exist here, so a lookup by name alone would succeed. The channel
// must also compare the call form and treat a mismatch as a missing implementation, leaving the
// state at not launched.
TEST_F(ReplayChannelTest, EntryPointsOfAnotherCallFormAreNeverCalled) {
  setProperties({{"QVXReplayAgentClass", Value("Other.WrongForms")}});
  channel_->launchAgent();
  EXPECT_EQ(channel_->replayAgentState(), QVXReplayAgentStateNotLaunched);
  EXPECT_EQ(linesWith("Failed to start replay agent from: Other.WrongForms with: "
                      "startOnSuccess:onError:. Could not find implementation")
                .size(),
            1u);
  EXPECT_TRUE(channel_->sendNotification("x", {}).empty());
  EXPECT_EQ(linesWith("Failed to send notification to replay agent from: Other.WrongForms with: "
                      "handleZazozaVozivNotificationWithType:data:. Could not find implementation")
                .size(),
            1u);
  EXPECT_EQ(fake().wrongFormCalls, 0);
}

// Neither exception may escape to the caller. Each is reported under a name of its own, in the
// order launch, then send, and a send that threw answers with an empty dictionary.
TEST_F(ReplayChannelTest, ExceptionsOfTheReplayFrameworkGoToSelfMonitoring) {
  fake().onStart = [](QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock) {
    platform::NSException::raise("ReplayBroken", "start failed");
  };
  channel_->launchAgent();
  fake().onNotification = [](const std::string&, const ValueDict&) -> ValueDict {
    platform::NSException::raise("ReplayBroken", "notification failed");
  };
  EXPECT_TRUE(channel_->sendNotification("x", {}).empty());
  EXPECT_EQ(selfMonitoring_->names(),
            (std::vector<std::string>{"SelfMonitoringErrorReplayLaunchAgent",
                                      "SelfMonitoringErrorReplaySendNotification"}));
}

// The rows build on each other, so their order matters and the expected counts are running totals.
// The session starts at "a"; "b" causes the one update, and the number and the absent key each add
// a warning while "b" stays in place.
TEST_F(ReplayChannelTest, ReplayStateAnswersUpdateTheSessionOnlyWhenTheyDiffer) {
  session_->setReplayAgentState(std::string("a"));
  struct Row {
    const char* name;
    ValueDict answer;
    std::string state;
    std::size_t updates;
    std::size_t warnings;
  };
  const Row rows[] = {
      {"equal", {{"sr", Value("a")}}, "a", 0, 0},
      {"different", {{"sr", Value("b")}}, "b", 1, 0},
      {"a number", {{"sr", Value(3)}}, "b", 1, 1},
      {"absent", {{"other", Value("x")}}, "b", 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    channel_->handleResponse("QVXNewSessionNotification", row.answer);
    EXPECT_EQ(session_->replayAgentState(), row.state);
    EXPECT_EQ(db_->jobs.size(), row.updates);
    EXPECT_EQ(linesWith("sr in response dictionary must be of string type").size(), row.warnings);
  }
  EXPECT_EQ(db_->jobs[0].first, QVXDBCategoryUpdateSession);
}

// Of 101 queued notifications the first is dropped, so "2" to "101" remain in order.
TEST_F(ReplayChannelTest, TheQueueKeepsTheNewestHundredNotifications) {
  fake().onStart = [](QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock) {};
  for (int i = 1; i <= 101; ++i) channel_->queueAndSendReplayNotification(std::to_string(i), {});
  EXPECT_EQ(channel_->queuedNotificationCount(), 100u);
  EXPECT_EQ(linesWith("dropping the oldest").size(), 1u);
  // Setting the state by hand skips the launch, so the flush has to be asked for explicitly.
  channel_->setReplayAgentState(QVXReplayAgentStateStarted);
  channel_->flushNotifications();
  pumpMain();
  const auto names = fake().names();
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names.front(), "2");
  EXPECT_EQ(names.back(), "101");
}

// Types 0 to 3 each select a notification name and its data. Type 0 takes over the configuration
// from the payload, while the payload's own "session" entry gives way to the dictionary built from
// the session; type 2 carries nothing but the server id.
TEST_F(ReplayChannelTest, SessionNotificationsCarryTheSessionAndTheirTypesData) {
  channel_->setReplayAgentState(QVXReplayAgentStateStarted);
  session_->setServerId(9);
  const ValueDict payload{{"configuration", Value(ValueDict{{"k", Value(1)}})},
                          {"session", Value("replaced")}};
  // Without a session nothing is sent, which is why four names are expected from five calls.
  channel_->notifyReplayAgentOfChanges(nullptr, payload, 0);
  for (int32_t type = 0; type <= 3; ++type) {
    channel_->notifyReplayAgentOfChanges(session_, payload, type);
  }
  pumpMain();
  ASSERT_EQ(fake().names(),
            (std::vector<std::string>{
                "QVXNewSessionNotification", "QVXServerConfigurationChangedNotification",
                "QVXServerIdForceChangedNotification", "QVXSessionStatusUpdateNotification"}));
  const ValueDict sessionDict{{"sessionId", Value(uint32_t{7})},
                              {"sessionSequence", Value(int32_t{2})},
                              {"visitorId", Value(uint64_t{12345678901234})},
                              {"serverId", Value(int32_t{9})},
                              {"visitStore", Value(session_->visitStoreVersion())}};
  EXPECT_EQ(fake().data[0], (ValueDict{{"configuration", payload.at("configuration")},
                                       {"session", Value(sessionDict)}}));
  EXPECT_EQ(fake().data[2], (ValueDict{{"serverId", Value(int32_t{9})}}));
  EXPECT_EQ(fake().data[3].at("sessionActive"), Value(true));
}

// The post waits for two flags, the end of the purge and the end of the launch request. Crashes
// are kept until both are set, then sent together and cleared from the machine.
TEST_F(ReplayChannelTest, CrashEventsArePostedOnceWithOneDictionaryPerCrash) {
  channel_->setReplayAgentState(QVXReplayAgentStateStarted);
  auto machine = QVXReplayAgentCrashEventsStateMachine::sharedStateMachine();
  std::optional<QVXError> error;
  auto crash = QVXMeasurement::namedEventWithSessionIdentification(session_, std::string("crash"),
                                                                   now(), 0, std::nullopt, &error);
  machine->addCrash(crash);
  // The pair of session and start time identifies a crash, so adding it again leaves one entry.
  machine->addCrash(crash);  // same session and start time
  machine->setPurgeOldSessionsDidFinish(true);
  EXPECT_EQ(machine->crashes().size(), 1u);
  machine->setReplayAgentLaunchRequestDidFinish(true);
  EXPECT_TRUE(machine->crashes().empty());
  // Setting both flags a second time must not send another notification, because the token is used
  // up.
  machine->setPurgeOldSessionsDidFinish(true);
  machine->setReplayAgentLaunchRequestDidFinish(true);  // posted already
  pumpMain();
  ASSERT_EQ(fake().names(), (std::vector<std::string>{"QVXCrashEventsNotification"}));
  const ValueDict crashDict{{"sessionId", Value(int32_t{7})},
                            {"sessionSequence", Value(int32_t{2})},
                            {"visitorId", Value(uint64_t{12345678901234})},
                            {"startTimestamp", Value(uint64_t{1714555812000})}};
  EXPECT_EQ(fake().data[0],
            (ValueDict{{"crashes", Value(platform::ValueArray{Value(crashDict)})}}));
}

// Two threads set one flag each, so either may be the one that completes the pair, and the rounds
// repeat the race. The channel is never started, so posts pile up in the queue: one per round, 3
// after round 3. Fifty rounds stay below the queue's limit of 100, which would otherwise hide a
// surplus post. No crash is added, so the post does not depend on there being one.
TEST_F(ReplayChannelTest, BothCrashFlagsSetAtOnceGiveOnePost) {
  fake().onStart = [](QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock) {};
  auto machine = QVXReplayAgentCrashEventsStateMachine::sharedStateMachine();
  for (int round = 1; round <= 50; ++round) {
    QVXReplayAgentCrashEventsStateMachine::resetPostNotifOnceToken();
    machine->reset();
    std::thread purge([&] { machine->setPurgeOldSessionsDidFinish(true); });
    std::thread launch([&] { machine->setReplayAgentLaunchRequestDidFinish(true); });
    purge.join();
    launch.join();
    ASSERT_EQ(channel_->queuedNotificationCount(), static_cast<std::size_t>(round));
  }
}

// ---- The port the replay library reaches the agent through ----

class CountingViewChangeListener : public ViewChangeListener {
 public:
  void viewDidChange(int32_t viewType, const platform::CGRect&) override { lastType = viewType; }
  // Starts at -1 so that a type seen later can only come from a notification.
  int32_t lastType = -1;
};

class ReplayAgentPortTest : public ::testing::Test {
 protected:
  // Overrides and listeners belong to process-wide objects and would carry over into later tests.
  void TearDown() override {
    Assembly::shared().getPropertyManager()->reset();
    QVXOnChangeEventsObserver::sharedInstance()->resetListeners();
  }
};

// The same port is asked after each override, 150 and then 300, so a port that kept the first
// value it read would fail in the second round.
TEST_F(ReplayAgentPortTest, SettingsAreReadFromTheAgentOnEveryCall) {
  const auto& port = replayAgentPort();
  const auto properties = Assembly::shared().getPropertyManager();
  for (const std::int64_t kilobytes : {150, 300}) {
    properties->addOverrides({{"QVXSyncImageKBThreshold", platform::Value(kilobytes)}});
    EXPECT_EQ(port->syncImageKBThreshold(), kilobytes);
  }
  EXPECT_EQ(replayAgentPort(), port) << "one port per process";
}

// Identity is what counts here, so addresses and pointers are compared. A second lock of the same
// kind would not exclude the agent's own engines.
TEST_F(ReplayAgentPortTest, TheLockTheFanOutAndTheViewRegistryAreTheAgentsOwn) {
  const auto& port = replayAgentPort();
  // The replay's engine must exclude the core's and the classic engines: one lock for all.
  EXPECT_EQ(&port->methodExchange()->lock(),
            &Assembly::shared().swizzleInstrumentor()->engineLock());
  EXPECT_EQ(port->replayStateChanges(), Assembly::shared().proxySessionReplayStateChange());

  const auto listener = std::make_shared<CountingViewChangeListener>();
  port->addViewChangeListener(listener);
  // Sent through the agent's observer and not through the port, so the listener hears of it only
  // if the port registered it with that same observer.
  QVXOnChangeEventsObserver::sharedInstance()->notifyListeners(4, platform::CGRect{});
  EXPECT_EQ(listener->lastType, 4);
}

}  // namespace
}  // namespace qvx::testing
