/*
 * Drives the core agent's start, shutdown, end of visit and exit callback over fakes and compares
 * what happened with an expected sequence. The fakes and JournalLogger write to one shared
 * Journal, so service calls and log lines land in a single order; take() empties it, which lets a
 * test drop the entries of one phase before checking the next. The fixture writes Info.plist,
 * makeServices builds the real and fake services, and a test adjusts them before calling start.
 * Whether the agent is started is process-wide state, so it must be shut down before another start
 * can succeed.
 */
#include "agent/ios-core/quorvane_core_agent.h"
#include "agent/ios-core/WebRequests/web_request_gateway.h"
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Contracts/proxy_data_privacy_change.h"
#include "agent/ios-core/Logging/agent_version_checker.h"
#include "agent/ios-core/NewUser/new_user_checker.h"
#include "agent/ios-core/NewUser/new_user_reporter.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/PropertyManager/environment_reader.h"
#include "agent/ios-core/PropertyManager/plist_reader.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "agent/ios-core/UserSessions/user_session_manager.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/foundation/values/text.h"

#include "agent/ios-core/ANRDetection/anr_detector.h"
#include "agent/ios-core/CrashReporting/crash_enrichment.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace qvx {
namespace {

// What happened, in order: calls on the fake services and the lines logged at info level and
// above ("<file>: <message>"); consecutive lines of the configuration store count as one entry.
class Journal {
 public:
  // Drops a configuration entry only when the last stored one is the same: configuration,
  // configuration, crash: start, configuration leaves three entries. The lock is there because
  // some tests call the agent from a second thread.
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    if (entry == "configuration" && !entries_.empty() && entries_.back() == entry) return;
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Move construction leaves the vector empty, so reading also clears; the next configuration
    // entry then has no predecessor and is stored again.
    return std::move(entries_);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeLifeCycleTracker final : public ViewControllerLifeCycleTrackerProtocol {
 public:
  explicit FakeLifeCycleTracker(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void start() override { journal_->add("lifecycle tracker: start"); }
  void stop() override { journal_->add("lifecycle tracker: stop"); }

 private:
  std::shared_ptr<Journal> journal_;
};

// Forced and ordinary lines are journaled alike, without a level in the entry, so a test can't
// tell a warning from an info line. The extra string of the longer overloads is dropped too, and
// all() writes nothing.
class JournalLogger final : public LoggerProtocol {
 public:
  explicit JournalLogger(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void infoForced(LogCategory c, std::string_view f, int64_t, std::string_view m) override {
    add(c, f, m);
  }
  void warningForced(LogCategory c, std::string_view f, int64_t, std::string_view m) override {
    add(c, f, m);
  }
  void severeForced(LogCategory c, std::string_view f, int64_t, std::string_view m) override {
    add(c, f, m);
  }
  void all(LogCategory, std::string_view, int64_t, std::string_view) override {}
  void info(LogCategory c, std::string_view f, int64_t, std::string_view m) override {
    add(c, f, m);
  }
  void warning(LogCategory c, std::string_view f, int64_t, std::string_view m) override {
    add(c, f, m);
  }
  void warning(LogCategory c, std::string_view f, int64_t, std::string_view m,
               std::string_view) override {
    add(c, f, m);
  }
  void severe(LogCategory c, std::string_view f, int64_t, std::string_view m) override {
    add(c, f, m);
  }
  void severe(LogCategory c, std::string_view f, int64_t, std::string_view m,
              std::string_view) override {
    add(c, f, m);
  }
  void logOsLogDisabled() override {}

 private:
  // Lines of the configuration category lose their text, which keeps the expected lists
  // independent of how many are logged in a row or how they are worded. Other lines keep the file
  // name without its directories, as in "new_user_checker.cpp: " followed by the message.
  void add(LogCategory category, std::string_view file, std::string_view message) {
    if (category == LogCategory::configuration) {
      journal_->add("configuration");
      return;
    }
    journal_->add(std::string(platform::lastPathComponent(file)) + ": " + std::string(message));
  }
  std::shared_ptr<Journal> journal_;
};

class FakeConfigManager final : public ConfigurationManageable {
 public:
  explicit FakeConfigManager(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  bool didChangeEnvironment() const override {
    journal_->add("config: didChangeEnvironment");
    return changed;
  }
  void removeConfigV3() override { journal_->add("config: removeConfigV3"); }
  void removeConfigV4() override { journal_->add("config: removeConfigV4"); }
  std::unique_ptr<BeaconResponse> process(const BeaconResponse&) override { return nullptr; }
  void persist(const BeaconResponse&) override {}
  void resetConfigToDefault() override {}
  std::optional<BeaconResponseV3> readConfigV3() const override { return std::nullopt; }
  std::optional<BeaconResponseV4> readConfigV4() const override { return std::nullopt; }
  bool captureOn() const override { return true; }
  // True by default, so start takes the path that removes both stored configurations; a test sets
  // it to false to skip that path.
  bool changed = true;

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeCommunicationManager final : public CommunicationManagerProtocol,
                                       public WebRequestGatewayEventScheduler {
 public:
  explicit FakeCommunicationManager(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}
  bool canScheduleEvents() const override { return true; }
  bool schedule(std::shared_ptr<BeaconEventBuildable>) override {
    journal_->add("communication: schedule");
    return true;
  }
  void start() override {
    journal_->add("communication: start");
    // Noted inside start() so that the entry follows "communication: start" directly and shows the
    // wiring as it is at that moment. Without a gateway nothing is added, and the exact lists of
    // other tests stay valid.
    if (gateway) {
      journal_->add(gateway->scheduler().get() == this ? "gateway: wired" : "gateway: not wired");
    }
  }
  void stop() override { journal_->add("communication: stop"); }
  void scheduleManualWebRequestEvent(std::shared_ptr<ManualWebRequestEventStelk>) override {}
  // When set, start() notes whether this gateway's scheduler is the manager.
  std::shared_ptr<WebRequestGateway> gateway;

 private:
  std::shared_ptr<Journal> journal_;
};

// Implements the visibility listener as well, since the agent passes its state tracker to the
// visibility observer and the listener test finds it there by a cast between the two interfaces.
class FakeAppStateTracker final : public AppStateTrackerProtocol,
                                  public VisibilityChangeListenerProtocol {
 public:
  void onToBackground() override {}
  void onToForeground() override {}
  explicit FakeAppStateTracker(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  AppStartReason appStartReason() override { return AppStartReason::noData; }
  void trackAppState() override { journal_->add("app state: trackAppState"); }
  void atExit() override { journal_->add("app state: atExit"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeUserSessions final : public UserSessionManaging {
 public:
  explicit FakeUserSessions(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void startInitialSession() override { journal_->add("user sessions: startInitialSession"); }
  void endSessionExplicitly() override { journal_->add("user sessions: endSessionExplicitly"); }
  std::optional<UserSession> sessionForReporting() override { return std::nullopt; }
  void handleSessionDefiningEvent(std::int64_t) override {}

 private:
  std::shared_ptr<Journal> journal_;
};

// Permits everything, so privacy settings can't hold back the new-user event that the start test
// expects.
class AllowingPrivacy final : public DataPrivacyManagerInternalProtocol {
 public:
  DataCollectionLevel dataCollectionLevel() override { return DataCollectionLevel::userBehavior; }
  bool shouldAllowViewContextTracking() override { return true; }
  bool shouldEnrichGeolocation() override { return true; }
  bool shouldAllowUserActions() override { return true; }
  bool shouldAllowEventsReporting() override { return true; }
  bool isCrashReportingOptedIn() override { return true; }
};

class FixedTimeline final : public TimelineProtocol {
 public:
  // The clock stands three days after the build day in kBanner, whatever day the tests run; at
  // that age the expected lists contain no line from the version checker.
  platform::Date agentTime() const override { return *platform::Date::parseDay("2026-10-01"); }
};

// The banner comes first in a refused start as well, which is why the refusal tests begin their
// lists with it.
const char* const kBanner =
    "quorvane_core_agent.cpp: ### Quorvane Core (iOS) 8.349.1.1003 built on 2026-09-28 ###";
const char* const kFinished =
    "quorvane_core_agent.cpp: Quorvane Core finished starting successully.";

// Crash reporting, its enrichment updater and the hang detector, journaled.
class FakeCrashReporting final : public CrashReporting {
 public:
  explicit FakeCrashReporting(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  bool hasPendingReport() override { return false; }
  void start() override { journal_->add("crash: start"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeEnrichmentUpdater final : public EnrichmentUpdater {
 public:
  explicit FakeEnrichmentUpdater(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void start() override { journal_->add("crash enrichment: start"); }
  void stop() override { journal_->add("crash enrichment: stop"); }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeANRDetector final : public ANRDetectorProtocol {
 public:
  explicit FakeANRDetector(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void start() override { journal_->add("anr: start"); }
  void stop() override { journal_->add("anr: stop"); }
  // Stays false even after start(), yet a normal shutdown is expected to call stop(), so stopping
  // must not hinge on this answer.
  bool isMonitoring() const override { return false; }

 private:
  std::shared_ptr<Journal> journal_;
};

// The core agent over fakes, with a real configuration store, new-user check and version check in
// a fresh app. Every test ends with the core module shut down.
class QuorvaneCoreAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layout_ = platform::AppSandbox::setUpFresh("CoreApp");
    writeInfo({{"QVXApplicationID", "app-1"}, {"QVXBeaconURL", "https://example.test/mbeacon"}});
  }
  void TearDown() override {
    // Tests that already shut down, or whose start was refused, have nothing to stop. In the
    // others, an agent left running would make the next test's start be refused.
    if (QuorvaneCoreAgent::isStarted()) QuorvaneCoreAgent::shutdown(services_);
  }

  // Replaces the whole file: passing only QVXApplicationID removes the beacon URL. A property
  // store that has already been built also needs reset() before it works with the new values.
  void writeInfo(platform::ValueDict info) {
    ASSERT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
                    platform::Value(std::move(info)), layout_.bundle + "/Info.plist",
                    platform::PropertyListSerialization::Format::Xml)
                    .ok());
    platform::Bundle::reloadMain();
  }

  // Builds a set that start accepts with the keys from SetUp. The gateway, visibility observer,
  // view context and user action controller are not assigned here; tests that need them do so
  // before start. Order matters inside: the reporter takes the checker and communication manager
  // assigned before it, and the logger is shared so that the real services write to the journal
  // too.
  CoreAgentServices makeServices() {
    auto logger = std::make_shared<JournalLogger>(journal_);
    CoreAgentServices s;
    s.propertyManager = std::make_shared<PropertyManager>(
        std::make_shared<PropertyValidator>(logger), std::make_shared<PlistReader>(logger),
        std::make_shared<EnvironmentReader>(), logger);
    s.configManager = config_;
    s.communicationManager = std::make_shared<FakeCommunicationManager>(journal_);
    s.crashReporting = std::make_shared<FakeCrashReporting>(journal_);
    s.anrDetector = std::make_shared<FakeANRDetector>(journal_);
    s.appStateTracker = std::make_shared<FakeAppStateTracker>(journal_);
    s.crashEnrichmentUpdater = std::make_shared<FakeEnrichmentUpdater>(journal_);
    s.logger = logger;
    s.agentVersionChecker =
        std::make_shared<AgentVersionChecker>(std::make_shared<FixedTimeline>(), logger);
    // Works on the standard defaults, which a fresh app leaves without the new-user flag; the flag
    // then persists, so a second start in the same test sees a known user.
    s.newUserChecker = std::make_shared<NewUserChecker>(platform::UserDefaults::standard(), logger);
    s.newUserReporter = std::make_shared<NewUserReporter>(s.newUserChecker, s.communicationManager,
                                                          std::make_shared<AllowingPrivacy>(),
                                                          privacyChanges_, newSessions_, logger);
    s.userSessionManager = std::make_shared<FakeUserSessions>(journal_);
    s.viewControllerLifeCycleTracker = std::make_shared<FakeLifeCycleTracker>(journal_);
    // Copies the shared pointer, so the callback itself keeps the journal alive for as long as the
    // services hold it.
    s.obtainConfigurationPublisher = [journal = journal_] {
      journal->add("configuration publisher");
    };
    journal_->take();  // what building the store logged
    return s;
  }

  platform::SandboxLayout layout_;
  // Must stay above config_, whose initializer uses it: members are initialized in declaration
  // order.
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<FakeConfigManager> config_ = std::make_shared<FakeConfigManager>(journal_);
  std::shared_ptr<ProxyDataPrivacyChange> privacyChanges_ =
      std::make_shared<ProxyDataPrivacyChange>();
  std::shared_ptr<ProxyNewSessionStarted> newSessions_ = std::make_shared<ProxyNewSessionStarted>();
  // Kept in the fixture because TearDown has to shut down with the services the test started.
  CoreAgentServices services_;
};

// The full sequence with the two mandatory keys alone, so crash reporting, hang detection and app
// state tracking are on when their keys are absent. A changed environment makes the stored
// configurations go before the communication manager starts, and the new-user event is scheduled
// before the flag is saved as false.
TEST_F(QuorvaneCoreAgentTest, StartRunsItsStepsInOrder) {
  services_ = makeServices();
  QuorvaneCoreAgent::start(services_);
  EXPECT_TRUE(QuorvaneCoreAgent::isStarted());
  EXPECT_EQ(
      journal_->take(),
      (std::vector<std::string>{
          kBanner,
          "configuration",
          "crash: start",
          "crash enrichment: start",
          "config: didChangeEnvironment",
          "quorvane_core_agent.cpp: Detected switch of application id - removing locally stored "
          "configs",
          "config: removeConfigV3",
          "config: removeConfigV4",
          "configuration publisher",
          "communication: start",
          "user sessions: startInitialSession",
          "new_user_checker.cpp: NewUserChecker.initialize: new user detected=true (legacyFlag "
          "present=false); 'com.quorvane.rum.is_new_user' saved as true",
          "new_user_reporter.cpp: Sending standalone new_user event",
          "communication: schedule",
          "new_user_checker.cpp: NewUserChecker.markSent: 'com.quorvane.rum.is_new_user' saved "
          "as false",
          "anr: start",
          "app state: trackAppState",
          "lifecycle tracker: start",
          kFinished,
      }));
  // The reporter listens for privacy changes and new sessions until shutdown.
  EXPECT_EQ(privacyChanges_->allListeners().size(), 1u);
  EXPECT_EQ(newSessions_->allListeners().size(), 1u);
  // The exit handler records a regular exit.
  QuorvaneCoreAgent::runAtExitCallback();
  EXPECT_EQ(journal_->take(), std::vector<std::string>{"app state: atExit"});

  // Ending a visit closes the user session and nothing more: the journal must show no stop entry
  // from another service.
  QuorvaneCoreAgent::endVisit(services_);
  EXPECT_EQ(journal_->take(), std::vector<std::string>{"user sessions: endSessionExplicitly"});
}

TEST_F(QuorvaneCoreAgentTest, TheWebRequestGatewayIsWiredBeforeTheManagerStarts) {
  services_ = makeServices();
  // Isn't given the manager here, so the "wired" entry can only come from start() connecting the
  // two.
  auto gateway = std::make_shared<WebRequestGateway>(nullptr, [] { return 0.0; });
  services_.webRequestGateway = gateway;
  std::dynamic_pointer_cast<FakeCommunicationManager>(services_.communicationManager)->gateway =
      gateway;
  QuorvaneCoreAgent::start(services_);
  const auto lines = journal_->take();
  const auto started = std::find(lines.begin(), lines.end(), "communication: start");
  ASSERT_NE(started, lines.end());
  // An entry must follow: with a gateway set, the fake adds the wiring result right after its
  // start line.
  EXPECT_EQ(*(started + 1), "gateway: wired");
}

TEST_F(QuorvaneCoreAgentTest, ShutdownStopsInOrderAndDisarmsTheExitRecord) {
  services_ = makeServices();
  QuorvaneCoreAgent::start(services_);
  journal_->take();
  QuorvaneCoreAgent::shutdown(services_);
  EXPECT_FALSE(QuorvaneCoreAgent::isStarted());
  // The list has no entry for the user session, so shutdown doesn't end it explicitly as endVisit
  // does. The closing configuration entry stands for one or more lines logged under that category.
  EXPECT_EQ(journal_->take(),
            (std::vector<std::string>{"communication: stop", "crash enrichment: stop", "anr: stop",
                                      "lifecycle tracker: stop", "configuration"}));
  EXPECT_TRUE(privacyChanges_->allListeners().empty());
  EXPECT_TRUE(newSessions_->allListeners().empty());
  // While the agent runs, this callback writes "app state: atExit"; after shutdown the same call
  // must leave the journal empty.
  QuorvaneCoreAgent::runAtExitCallback();
  EXPECT_TRUE(journal_->take().empty());
}

TEST_F(QuorvaneCoreAgentTest, StartIsRefusedOffTheMainThreadAndWhenStarted) {
  services_ = makeServices();
  // join() makes the refused start complete before the checks and orders its writes ahead of them.
  std::thread([&] { QuorvaneCoreAgent::start(services_); }).join();
  EXPECT_FALSE(QuorvaneCoreAgent::isStarted());
  EXPECT_EQ(journal_->take(),
            (std::vector<std::string>{
                kBanner, "quorvane_core_agent.cpp: Tried to start agent NOT in main thread.",
                "quorvane_core_agent.cpp: Aborting start."}));

  QuorvaneCoreAgent::start(services_);
  journal_->take();
  // Even the same services are refused while the agent runs. The banner and two log lines are the
  // whole journal, so the running services get no second start.
  QuorvaneCoreAgent::start(services_);
  EXPECT_EQ(journal_->take(),
            (std::vector<std::string>{
                kBanner,
                "quorvane_core_agent.cpp: A different instance of Quorvane Core is already "
                "running.",
                "quorvane_core_agent.cpp: Aborting start."}));
}

TEST_F(QuorvaneCoreAgentTest, StartIsRefusedWithoutTheMandatoryKeys) {
  writeInfo({{"QVXApplicationID", "app-1"}});
  services_ = makeServices();
  QuorvaneCoreAgent::start(services_);
  EXPECT_FALSE(QuorvaneCoreAgent::isStarted());
  EXPECT_EQ(journal_->take(),
            (std::vector<std::string>{kBanner, "configuration",  // the store names the missing key
                                      "quorvane_core_agent.cpp: One or more mandatory properties "
                                      "for agent startup are missing. Aborting agent start."}));
  // A refused start sets no marker: a start with the keys goes ahead.
  writeInfo({{"QVXApplicationID", "app-1"}, {"QVXBeaconURL", "https://example.test/mbeacon"}});
  // The store was built while the URL was missing, so it has to forget what it read before the new
  // file counts.
  services_.propertyManager->reset();
  QuorvaneCoreAgent::start(services_);
  EXPECT_TRUE(QuorvaneCoreAgent::isStarted());
}

TEST_F(QuorvaneCoreAgentTest, AStartAfterAShutdownOnAnotherThreadGoesAhead) {
  services_ = makeServices();
  config_->changed = false;
  QuorvaneCoreAgent::start(services_);
  std::thread([&] { QuorvaneCoreAgent::shutdown(services_); }).join();
  journal_->take();

  QuorvaneCoreAgent::start(services_);
  EXPECT_TRUE(QuorvaneCoreAgent::isStarted());
  const auto entries = journal_->take();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), kFinished);
  // The user is no longer new: no second event.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "communication: schedule"), 0);
  // With no new user to report, the reporter must not register itself; after the first start of a
  // new user it is expected among the listeners until shutdown.
  EXPECT_TRUE(privacyChanges_->allListeners().empty());
}

TEST_F(QuorvaneCoreAgentTest, WithoutAppStateTrackingNothingIsRecorded) {
  writeInfo({{"QVXApplicationID", "app-1"},
             {"QVXBeaconURL", "https://example.test/mbeacon"},
             {"QVXDisableAppStateTracking", true}});
  services_ = makeServices();
  QuorvaneCoreAgent::start(services_);
  const auto entries = journal_->take();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "app state: trackAppState"), 0);
  // Hang detection isn't switched off in the plist, yet it must not start: it depends on app state
  // tracking as well.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "anr: start"), 0);
  QuorvaneCoreAgent::runAtExitCallback();
  EXPECT_TRUE(journal_->take().empty());
}

TEST_F(QuorvaneCoreAgentTest, CrashReportingAndHangDetectionFollowTheirSwitches) {
  writeInfo({{"QVXApplicationID", "app-1"},
             {"QVXBeaconURL", "https://example.test/mbeacon"},
             {"QVXCrashReportingEnabled", false},
             {"QVXANRReportingEnabled", false}});
  services_ = makeServices();
  QuorvaneCoreAgent::start(services_);
  const auto entries = journal_->take();
  for (const char* entry : {"crash: start", "crash enrichment: start", "anr: start"}) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), entry), 0) << entry;
  }
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "app state: trackAppState"), 1);
  QuorvaneCoreAgent::shutdown(services_);
  const auto stopped = journal_->take();
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "anr: stop"), 0);
  // Shutdown treats the two unevenly: the enrichment updater is stopped though it never started,
  // so its stop() has to cope with that, while the hang detector's stop is skipped.
  EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "crash enrichment: stop"), 1);
}

// Keeps the listeners it is started with; stop() is journalled.
class RecordingVisibilityObserver final : public VisibilityChangeObserverProtocol {
 public:
  explicit RecordingVisibilityObserver(std::shared_ptr<Journal> journal)
      : journal_(std::move(journal)) {}
  void start(std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> l) override {
    listeners = std::move(l);
  }
  void stop() override { journal_->add("visibility: stop"); }
  // Holds the listeners strongly and in the order given, so the test can check positions after
  // start() returns.
  std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> listeners;

 private:
  std::shared_ptr<Journal> journal_;
};

TEST_F(QuorvaneCoreAgentTest, TheVisibilityListenersFollowAppStateAndLifecycleFlags) {
  struct Case {
    bool appState;
    bool lifecycle;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    writeInfo({{"QVXApplicationID", "app-1"},
               {"QVXBeaconURL", "https://example.test/mbeacon"},
               {"QVXDisableAppStateTracking", !c.appState},
               {"QVXInstrumentLifecycleMonitoring", c.lifecycle}});
    services_ = makeServices();
    auto observer = std::make_shared<RecordingVisibilityObserver>(journal_);
    auto viewContext = std::make_shared<FakeViewContext>();
    auto userActions = std::make_shared<InertUserActionController>();
    services_.visibilityChangedObserver = observer;
    services_.viewContext = viewContext;
    services_.userActionController = userActions;
    QuorvaneCoreAgent::start(services_);
    // With both flags on, the expected order is state tracker, view context, user actions,
    // coordinator; with both off only the user action controller remains.
    const auto& l = observer->listeners;
    if (c.appState) {
      ASSERT_EQ(l.size(), 4u);
      EXPECT_EQ(l[0], std::dynamic_pointer_cast<VisibilityChangeListenerProtocol>(
                          services_.appStateTracker));
      EXPECT_EQ(l[1], viewContext);
      EXPECT_EQ(l[2], userActions);
      // The test supplies no coordinator, so it finds the agent's one by type and then checks that
      // it works on the same view context.
      auto coordinator = std::dynamic_pointer_cast<BackgroundNavigationCoordinator>(l[3]);
      ASSERT_TRUE(coordinator);
      EXPECT_EQ(coordinator->viewContext(), viewContext);
    } else {
      ASSERT_EQ(l.size(), 1u);
      EXPECT_EQ(l[0], userActions);
    }
    journal_->take();
    // Needed in each pass, since the next one starts the agent again and would be refused while
    // this one runs. The observer must be stopped once in both cases, however few listeners it was
    // given.
    QuorvaneCoreAgent::shutdown(services_);
    const auto entries = journal_->take();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "visibility: stop"), 1);
  }
}

TEST_F(QuorvaneCoreAgentTest, SwitchedOffUserSessionsWriteNoIdentityFile) {
  services_ = makeServices();
  // The manager from the shared Assembly replaces the fake, so start and endVisit reach actual
  // session code. Neither may leave the identity file in the application support directory.
  services_.userSessionManager = Assembly::shared().userSessionManager();
  QuorvaneCoreAgent::start(services_);
  QuorvaneCoreAgent::endVisit(services_);
  const auto file = PathHelper::getApplicationSupportDirectoryForFile(
      UserSessionIdentityStore::kFileName, Assembly::shared().getLogger());
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(file.path()));
}

}  // namespace
}  // namespace qvx
