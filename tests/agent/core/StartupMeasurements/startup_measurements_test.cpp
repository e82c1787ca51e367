/*
 * Drives the startup measurement through simulated launches on a manual clock and checks the
 * resulting event, log lines and stored start time. The fixture fixes the process start, builds
 * the object with recording collaborators, then feeds it direct calls and application
 * notifications in launch order. The activation notification closes a launch, so the clock must be
 * moved to the wanted end time before it is posted. Defaults and clock outlive the single measured
 * object, which lets one test play several launches in a row.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/AppStartCaching/app_startup_event.h"
#include "agent/ios-core/AppStartCaching/startup_event_scheduler.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/StartupMeasurements/startup_measurements.h"
#include "agent/ios-core/UserActions/app_start_user_action_handling.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/system/process_info.h"
#include "platform/foundation/system/user_defaults.h"
#include "platform/kernel/process_facts.h"
#include "platform/time/clock.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

class PlatformTimeline final : public TimelineProtocol {
 public:
  // Follows the manual clock, because wallTimeNow is what the fixture controls; agent time and
  // wall time are therefore equal in these tests.
  platform::Date agentTime() const override { return platform::Date::withTimeIntervalSince1970(platform::wallTimeNow()); }
};

class RecordingScheduler final : public StartupEventScheduler {
 public:
  void scheduleNativeEvent(std::shared_ptr<BeaconEventBuildable> event) override { events.push_back(event); }
  void scheduleCrossPlatformEvent(const platform::ValueDict&, const std::vector<std::string>&) override {}
  std::vector<std::shared_ptr<BeaconEventBuildable>> events;
};

class AppStarts final : public AppStartUserActionHandling {
 public:
  void appStartDetected(double at) override { times.push_back(at); }
  std::vector<double> times;
};

// The fourth view of the session is current.
std::shared_ptr<FakeViewContext> oneView() {
  auto view = std::make_shared<FakeViewContext>();
  view->current = std::make_shared<const ViewContext::Context>(std::nullopt, "HomeVC", "0000000000000004", 4);
  return view;
}

// Wall time 1,000,000 s; the device booted 5,000 s before (machine time = uptime).
constexpr double kNow = 1000000;
constexpr double kUptime = 5000;

struct StartupFixture : ::testing::Test {
  // The first argument is the uptime in nanoseconds, 5000 * 1e9, the second the wall time in
  // seconds. Together they put the boot at 1,000,000 - 5,000 = 995,000 s.
  StartupFixture() : clock(static_cast<std::uint64_t>(kUptime * 1e9), kNow) {}
  // A fresh sandbox for each test keeps a start time stored by one test from turning the first
  // launch of the next into a warm one.
  void SetUp() override { platform::AppSandbox::setUpFresh("StartApp"); }
  // The override is process-wide, so it has to be cleared for the tests that follow.
  void TearDown() override { platform::setProcessStartTimeOverride(std::nullopt); }

  std::shared_ptr<StartupMeasurements> make(double processStart) {
    // Splits the seconds into whole seconds and microseconds, rounded by adding 0.5 before the
    // cast: 999,999.5 becomes 999,999 s and 500,000 µs. It is set before the object is built, so
    // the value is in place whenever it is first read.
    platform::setProcessStartTimeOverride(platform::ProcessStartTime{
        static_cast<std::int64_t>(processStart),
        static_cast<std::int64_t>((processStart - static_cast<std::int64_t>(processStart)) * 1e6 + 0.5)});
    return StartupMeasurements::make(platform::ProcessInfo::processInfo(), 60, scheduler, privacy,
                                     oneView(), appStarts,
                                     [this](platform::Class* cls, const auto&, const auto&) {
                                       // Only notes the class instead of installing hooks, so no
                                       // real method is exchanged. The callback holds the
                                       // fixture's address, so the measured object must not
                                       // outlive the fixture.
                                       swizzled.push_back(cls);
                                     },
                                     std::make_shared<PlatformTimeline>(), logger);
  }
  void post(const char* name) { platform::NotificationCenter::defaultCenter().postNotificationName(name, nullptr); }
  // Load 0.25 s after the process start, active 1.25 s after it.
  void launch(StartupMeasurements& s, double processStart) {
    s.logLoadTime(processStart + 0.25);
    s.initApplication(processStart + 0.5);
    post(platform::UIApplicationDidFinishLaunchingNotification);
    s.viewWillAppear();
    // Moves the clock to exactly 1.25 s after the process start, whatever it showed before. With a
    // start of 999,999.5 and a clock at 1,000,000 the step is 0.75 s; with a start 10 s ahead of
    // the clock it is 11.25 s.
    clock->advance(processStart + 1.25 - platform::wallTimeNow());
    post(platform::UIApplicationDidBecomeActiveNotification);
  }
  StartType lastType() const {
    // Needs at least one scheduled event, and the last one must be an AppStartupEvent: neither an
    // empty list nor a failed cast is checked.
    return std::dynamic_pointer_cast<AppStartupEvent>(scheduler->events.back())->type();
  }
  // Reads 0 when the key is absent, which is how the tests recognize that nothing was stored.
  double stored() const { return platform::UserDefaults::standard().doubleForKey("lastAppStartTime"); }

  // Declared first, so it is in force before the other members are built and is released after
  // they are gone.
  platform::ScopedManualClock clock;
  std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
  std::shared_ptr<FakePrivacy> privacy = std::make_shared<FakePrivacy>();
  std::shared_ptr<AppStarts> appStarts = std::make_shared<AppStarts>();
  std::vector<platform::Class*> swizzled;  // the classes whose hooks were installed, in order
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
};

TEST_F(StartupFixture, LaunchesAreColdAfterABootAndWarmWithinIt) {
  // The load falls at 999,999.75 and the application init at 1,000,000, which is also the clock's
  // reading when launching finishes and the view appears. Activation at 1,000,000.75 gives phases
  // of 0.25, 0.25, 0, 0 and 0.75 s.
  const double start = kNow - 0.5;
  {
    auto s = make(start);
    launch(*s, start);
    ASSERT_EQ(scheduler->events.size(), 1u);
    EXPECT_EQ(lastType(), StartType::cold);  // nothing stored
    EXPECT_TRUE(logger->contains("info: ⏱️ Cold start ❄️ full launch time: 1.250s"));
    EXPECT_TRUE(logger->contains(
        "info: ⏱️ System init phase: 0.250s, Runtime init phase: 0.250s, UIKit init phase: 0.000s, "
        "Application init phase: 0.000s, Initial frame rendering phase: 0.750s."));
    EXPECT_EQ(stored(), start);
    EXPECT_EQ(appStarts->times, std::vector<double>{start});
    ASSERT_EQ(swizzled.size(), 2u);
    EXPECT_EQ(swizzled[0], platform::UIApplication::staticClass());
    EXPECT_EQ(swizzled[1], platform::UIViewController::staticClass());
  }
  // The clock stands at 1,000,000.75, so this process starts at 1,000,010.75. The stored start of
  // 999,999.5 lies after the boot at 995,000, which makes the launch warm.
  const double again = platform::wallTimeNow() + 10;
  {
    auto s = make(again);
    launch(*s, again);
    EXPECT_EQ(lastType(), StartType::warm);  // the same boot
    EXPECT_TRUE(logger->contains("info: ⏱️ Warm start ☀️ launch time: 1.250s"));
  }
  // 1,000,000 - 5,000 - 100 = 994,900, which is 100 s before the boot. The earlier launch thus
  // belongs to another boot and the next one is cold.
  platform::UserDefaults::standard().setDouble(kNow - kUptime - 100, "lastAppStartTime");  // before the boot
  const double rebooted = platform::wallTimeNow() + 10;
  auto s = make(rebooted);
  launch(*s, rebooted);
  EXPECT_EQ(lastType(), StartType::cold);
}

TEST_F(StartupFixture, PrewarmedAndLateLoadsAreMeasuredFromTheLoad) {
  struct Case {
    const char* name;
    bool prewarmEnvironment;
    double loadAfterStart;
    bool prewarmed;
  };
  // The boundary is inclusive: a load exactly 60 s after the process start still counts as normal,
  // one at 61 s as prewarmed. The environment case loads early, so only the variable can mark it.
  const Case cases[] = {{"environment", true, 0.25, true}, {"load at 60 s", false, 60, false},
                        {"load at 61 s", false, 61, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedEnvironmentValue prewarm("ActivePrewarm",
                                            c.prewarmEnvironment ? std::optional<std::string>("1") : std::nullopt);
    // With nothing stored a normal launch is cold, so a warm result below can come only from the
    // prewarming.
    platform::UserDefaults::standard().removeObjectForKey("lastAppStartTime");
    const double start = platform::wallTimeNow();
    auto s = make(start);
    s->logLoadTime(start + c.loadAfterStart);
    EXPECT_EQ(s->isPrewarmed(), c.prewarmed);
    // A prewarmed process may have been started long before the user opened the application, so
    // the load time replaces the process start as the origin.
    EXPECT_EQ(s->processStartTime(), c.prewarmed ? start + c.loadAfterStart : start);
    clock->advance(c.loadAfterStart + 1);
    post(platform::UIApplicationDidBecomeActiveNotification);
    EXPECT_EQ(lastType(), c.prewarmed ? StartType::warm : StartType::cold);
  }
}

TEST_F(StartupFixture, AReturnFromTheBackgroundIsHot) {
  // Both origins are tried, because the way back from the background must not depend on how the
  // first launch was classified.
  for (const bool prewarmed : {false, true}) {
    SCOPED_TRACE(prewarmed);
    platform::ScopedEnvironmentValue prewarm("ActivePrewarm", prewarmed ? std::optional<std::string>("1") : std::nullopt);
    const double start = platform::wallTimeNow();
    auto s = make(start);
    launch(*s, start);
    const double storedStart = stored();
    post(platform::UIApplicationDidBecomeActiveNotification);  // already in the foreground
    // Counted after the repeated activation, so the check below covers only what the return from
    // the background schedules.
    const std::size_t events = scheduler->events.size();
    post(platform::UIApplicationDidEnterBackgroundNotification);
    clock->advance(100);
    // The 100 s in the background must not count: the hot start runs from here to the activation,
    // 0.4 s later.
    const double foreground = platform::wallTimeNow();
    post(platform::UIApplicationWillEnterForegroundNotification);
    clock->advance(0.4);
    post(platform::UIApplicationDidBecomeActiveNotification);
    ASSERT_EQ(scheduler->events.size(), events + 1);
    EXPECT_EQ(lastType(), StartType::hot);
    EXPECT_EQ(appStarts->times.back(), foreground);
    // A hot start belongs to the same process, so the stored process start stays as the first
    // activation left it.
    EXPECT_EQ(stored(), storedStart);
    EXPECT_TRUE(logger->contains("info: ⏱️ Hot start 🔥 re-launch time: 0.400s"));
  }
  // Reporting off at the first activation: nothing stored, still hot when coming back.
  privacy->level = DataCollectionLevel::off;
  platform::UserDefaults::standard().removeObjectForKey("lastAppStartTime");
  // The clock does not move between this call and the next, so the fixed process start and the
  // launch agree on the same time.
  auto s = make(platform::wallTimeNow());
  launch(*s, platform::wallTimeNow());
  EXPECT_TRUE(logger->contains(
      "info: AppStartup event will not be sent, due to data collection level being lower than performance"));
  EXPECT_EQ(stored(), 0);
  // The process start is used up by the first activation even though no event was sent, so a later
  // one cannot be measured from it again.
  EXPECT_EQ(s->processStartTime(), 0);
  EXPECT_TRUE(s->isHotStart());
}

// A mark never recorded takes the next recorded one: no phase runs backwards or from before the
// process start. The marks are quarters of a second apart, so every figure is exact.
TEST_F(StartupFixture, PhasesOfALaunchWithAndWithoutAnAppearingView) {
  // Five phases as start and end pairs in launch order. The last pair has to stay last, because
  // the hot start check below skips exactly the final two keys.
  static const char* const kPhaseKeys[] = {"app_start.ios.pre_runtime_init.start_time",
                                           "app_start.ios.pre_runtime_init.end_time",
                                           "app_start.ios.runtime_init.start_time",
                                           "app_start.ios.runtime_init.end_time",
                                           "app_start.ios.uikit_init.start_time",
                                           "app_start.ios.uikit_init.end_time",
                                           "app_start.ios.application_init.start_time",
                                           "app_start.ios.application_init.end_time",
                                           "app_start.ios.initial_frame_render.start_time",
                                           "app_start.ios.initial_frame_render.end_time"};
  struct Case {
    const char* name;
    bool viewAppears;
    bool applicationInit;
    std::vector<std::int64_t> phases;  // milliseconds, in the order of kPhaseKeys
    const char* phaseLine;
  };
  // Offsets from the process start are load 125 ms, init 250, launching finished 500, view 750 and
  // active 1000. Without a view, application init runs on to 1000 and rendering is empty. Without
  // the init mark as well, runtime init runs to 500 and UIKit init is empty.
  const Case cases[] = {
      {"a view appears",
       true,
       true,
       {0, 125, 125, 250, 250, 500, 500, 750, 750, 1000},
       "Runtime init phase: 0.125s, UIKit init phase: 0.250s, Application init phase: 0.250s, "
       "Initial frame rendering phase: 0.250s."},
      {"no view before the activation",
       false,
       true,
       {0, 125, 125, 250, 250, 500, 500, 1000, 1000, 1000},
       "Runtime init phase: 0.125s, UIKit init phase: 0.250s, Application init phase: 0.500s, "
       "Initial frame rendering phase: 0.000s."},
      {"no view and no application init seen",
       false,
       false,
       {0, 125, 125, 500, 500, 500, 500, 1000, 1000, 1000},
       "Runtime init phase: 0.375s, UIKit init phase: 0.000s, Application init phase: 0.500s, "
       "Initial frame rendering phase: 0.000s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Half a second in the past, so that the launching notification, posted at the clock's current
    // reading, lands at the 500 ms mark.
    const double start = platform::wallTimeNow() - 0.5;
    auto s = make(start);
    s->logLoadTime(start + 0.125);
    if (c.applicationInit) s->initApplication(start + 0.25);
    post(platform::UIApplicationDidFinishLaunchingNotification);
    clock->advance(0.25);
    if (c.viewAppears) s->viewWillAppear();
    clock->advance(0.25);
    post(platform::UIApplicationDidBecomeActiveNotification);
    ASSERT_FALSE(scheduler->events.empty());
    auto attributes = scheduler->events.back()->attributes();
    std::vector<std::int64_t> phases;
    for (const char* key : kPhaseKeys) {
      // A missing or non-integer attribute becomes -1, which no expected list contains, so it
      // shows up in the comparison instead of throwing.
      phases.push_back(attributes.count(key) ? attributes.at(key).asInt64().value_or(-1) : -1);
    }
    EXPECT_EQ(phases, c.phases);
    EXPECT_TRUE(
        logger->contains(std::string("info: ⏱️ System init phase: 0.125s, ") + c.phaseLine));

    // The return from the background keeps its two keys.
    post(platform::UIApplicationDidEnterBackgroundNotification);
    post(platform::UIApplicationWillEnterForegroundNotification);
    clock->advance(0.25);
    post(platform::UIApplicationDidBecomeActiveNotification);
    EXPECT_EQ(lastType(), StartType::hot);
    attributes = scheduler->events.back()->attributes();
    EXPECT_EQ(attributes.count("app_start.ios.initial_frame_render.start_time"), 1u);
    EXPECT_EQ(attributes.at("app_start.ios.initial_frame_render.end_time"),
              platform::Value(std::int64_t{250}));
    // Stops two short of the end: indexes 0 to 7 must be absent, while 8 and 9 are the rendering
    // pair checked above.
    for (std::size_t i = 0; i + 2 < std::size(kPhaseKeys); ++i) {
      EXPECT_EQ(attributes.count(kPhaseKeys[i]), 0u) << kPhaseKeys[i];
    }
  }
}

TEST_F(StartupFixture, AnUnreadableProcessStartIsReported) {
  // A start of 0 s and 0 µs stands for a time that could not be read. The warning is raised while
  // the object is built, with no launch needed.
  auto s = make(0);
  EXPECT_TRUE(logger->contains(
      "warning: Process start time not available with info values = timeval(tv_sec: 0, tv_usec: 0). "
      "AppStartupEvent start time will be set to 0."));
  EXPECT_EQ(logger->selfMonitoringNames().back(), "CoreAgentProcessStartTimeNotAvailable");
}

}  // namespace
}  // namespace qvx
