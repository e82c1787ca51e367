/*
 * Tests an app start from its raw phase times to the event handed to the communication manager.
 * The first tests check the attributes built from the phases and the merge of a native start with
 * a cross-platform one. The scheduling tests then join cache, timer and scheduler: for some
 * flavors the first native start is held until a cross-platform start arrives to be merged, or
 * until the hold time runs out and it goes alone. A manual clock and the main run loop drive that
 * hold time, and a fake manager keeps what was sent, in order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/ios-core/AppStartCaching/app_start_event_cache.h"
#include "agent/ios-core/AppStartCaching/app_start_event_merger.h"
#include "agent/ios-core/AppStartCaching/app_start_event_scheduler.h"
#include "agent/ios-core/AppStartCaching/app_startup_event.h"
#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/hybrid_event.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// The times are in seconds and become whole milliseconds from the start's own zero point. For a
// cold start that is preRuntimeInit: runtimeInit gives (100.25 - 100.0) * 1000 = 250, and
// didBecomeActive gives 1250.5, reported as 1250.
AppStartupPhases phases() {
  AppStartupPhases p;
  p.preRuntimeInit = 100.0;
  p.runtimeInit = 100.25;
  p.uiKitInit = 100.5;
  p.appInit = 100.75;
  p.firstFrameRender = 101.0;
  p.didBecomeActive = 101.2505;
  p.willEnterForeground = 101.1;
  return p;
}

TEST(AppStartupEventTest, ColdAndWarmStartsCarryAllPhasesAHotStartOnlyTheFrame) {
  const AppStartupEvent cold({}, DispatchType::normal, StartType::cold, 1700000000.1234, 1.5,
                             phases(), 3);
  const ValueDict attributes = cold.attributes();
  // Ten general attributes plus a start and an end for each of five phases.
  EXPECT_EQ(attributes.size(), 10u + 10u);
  EXPECT_EQ(attributes.at("app_start.ios.pre_runtime_init.start_time"), Value(0));
  EXPECT_EQ(attributes.at("app_start.ios.runtime_init.start_time"), Value(250));
  EXPECT_EQ(attributes.at("app_start.ios.initial_frame_render.end_time"), Value(1250));
  EXPECT_EQ(attributes.at("characteristics.has_app_start"), Value(true));
  EXPECT_EQ(attributes.at("app_start.type"), Value("cold"));
  // The wall-clock start is given in whole milliseconds too: 1700000000.1234 s loses its last 0.4
  // ms.
  EXPECT_EQ(attributes.at("start_time"), Value(std::int64_t{1700000000123}));
  EXPECT_EQ(attributes.at("duration"), Value(1500));
  EXPECT_EQ(attributes.at("app_start.start_time"), Value(0));
  EXPECT_EQ(attributes.at("app_start.end_time"), Value(1500));
  EXPECT_EQ(attributes.at("characteristics.has_navigation"), Value(true));
  EXPECT_EQ(attributes.at("view.sequence_number"), Value(3));
  EXPECT_EQ(attributes.at("characteristics.has_visibility_change"), Value(true));
  EXPECT_EQ(attributes.at("visibility.state"), Value("foreground"));
  // Asking again must give the same result, so building the attributes may not change the event.
  EXPECT_EQ(cold.attributes(), attributes);

  const AppStartupEvent warm({}, DispatchType::normal, StartType::warm, 1, 1, phases(), 1);
  EXPECT_EQ(warm.attributes().at("app_start.type"), Value("warm"));
  EXPECT_EQ(warm.attributes().size(), 20u);

  const AppStartupEvent hot({}, DispatchType::normal, StartType::hot, 1, 0.2, phases(), 1);
  const ValueDict hotAttributes = hot.attributes();
  // Just the start and end of the frame phase join the ten general attributes.
  EXPECT_EQ(hotAttributes.size(), 2u + 10u);
  EXPECT_EQ(hotAttributes.at("app_start.ios.initial_frame_render.start_time"), Value(0));
  // A hot start counts from willEnterForeground: 101.2505 - 101.1 is 150.5 ms, reported as 150.
  EXPECT_EQ(hotAttributes.at("app_start.ios.initial_frame_render.end_time"), Value(150));
  EXPECT_FALSE(hotAttributes.contains("app_start.ios.runtime_init.start_time"));

  EXPECT_EQ(startType("warm"), StartType::warm);
  // The lookup is case-sensitive, and an unknown text gives no type instead of a default.
  EXPECT_EQ(startType("Cold"), std::nullopt);
}

TEST(AppStartupEventTest, ANonFiniteTimeLeavesItsAttributeOut) {
  AppStartupPhases p = phases();
  p.uiKitInit = std::numeric_limits<double>::infinity();
  // Infinity and NaN have no integer millisecond value. Each spoils only what is computed from it,
  // so the start of the next phase, taken from appInit, is still there.
  const AppStartupEvent event({}, DispatchType::normal, StartType::cold,
                              std::numeric_limits<double>::quiet_NaN(), 1, p, 1);
  const ValueDict attributes = event.attributes();
  EXPECT_FALSE(attributes.contains("start_time"));
  EXPECT_FALSE(attributes.contains("app_start.ios.uikit_init.start_time"));
  EXPECT_TRUE(attributes.contains("app_start.ios.application_init.start_time"));
}

// The merged start spans both: it begins at the native start and ends at the later of the two
// ends. Where both sides have another attribute, the cross-platform value wins. A missing start or
// duration, or a cross-platform start before the native one, leaves the native attributes as they
// were, and only the early start is logged.
TEST(AppStartEventMergerTest, MergeTable) {
  const ValueDict native{{"start_time", Value(1000)},        {"duration", Value(500)},
                         {"app_start.start_time", Value(0)}, {"app_start.end_time", Value(500)},
                         {"shared", Value("native")},        {"native.only", Value(1)}};
  struct Case {
    const char* name;
    ValueDict crossPlatform;
    // Names the attributes that count from the cross-platform start and so have to be shifted to
    // the native one. A name with no attribute, such as "absent", is passed over without a
    // warning.
    std::vector<std::string> keys;
    ValueDict expected;  // empty: the native attributes unchanged
    std::vector<std::string> lines;
  };
  // In the first case the native start runs from 1000 to 1500 and the other from 1200 to 1200 +
  // 800 = 2000, so the merged duration is 2000 - 1000 = 1000. The listed keys move by 1200 - 1000
  // = 200: 10 becomes 210, and 20.9 becomes 220, without its fraction. In the second case the
  // native end, 1500, is later than 1100, so the duration stays 500.
  const Case cases[] = {
      {"later cross-platform start",
       {{"start_time", Value(1200)},
        {"duration", Value(800)},
        {"rn.phase", Value(10)},
        {"rn.other", Value(20.9)},
        {"shared", Value("cross")}},
       {"rn.phase", "rn.other", "absent"},
       {{"start_time", Value(1000)},
        {"duration", Value(1000)},
        {"app_start.start_time", Value(0)},
        {"app_start.end_time", Value(1000)},
        {"rn.phase", Value(210)},
        {"rn.other", Value(220)},
        {"shared", Value("cross")},
        {"native.only", Value(1)}},
       {}},
      {"equal starts, the native end is later",
       {{"start_time", Value(1000)}, {"duration", Value(100)}, {"rn.phase", Value(5)}},
       {"rn.phase"},
       {{"start_time", Value(1000)},
        {"duration", Value(500)},
        {"app_start.start_time", Value(0)},
        {"app_start.end_time", Value(500)},
        {"rn.phase", Value(5)},
        {"shared", Value("native")},
        {"native.only", Value(1)}},
       {}},
      {"a text value is not shifted",
       {{"start_time", Value(1100)}, {"duration", Value(100)}, {"rn.phase", Value("x")}},
       {"rn.phase"},
       {{"start_time", Value(1000)},
        {"duration", Value(500)},
        {"app_start.start_time", Value(0)},
        {"app_start.end_time", Value(500)},
        {"rn.phase", Value("x")},
        {"shared", Value("native")},
        {"native.only", Value(1)}},
       {"warning: Cross Platform App Start event has key rn.phase with non-int datatype."}},
      {"earlier cross-platform start",
       {{"start_time", Value(900)}, {"duration", Value(100)}},
       {},
       {},
       {"warning: Cross Platform app start has a smaller start time 900 than native 1000"}},
      {"no cross-platform start", {{"duration", Value(100)}}, {}, {}, {}},
      {"no cross-platform duration", {{"start_time", Value(1100)}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto logger = std::make_shared<RecordingLogger>();
    const ValueDict merged = AppStartEventMerger::merge(native, c.crossPlatform, c.keys, logger);
    EXPECT_EQ(merged, c.expected.empty() ? native : c.expected) << c.name;
    // Comparing the whole list also proves that the cases without expected lines log nothing.
    EXPECT_EQ(logger->lines(), c.lines) << c.name;
  }

  // Without "app_start.start_time" in the native event the merged event has none.
  ValueDict withoutStart = native;
  withoutStart.erase("app_start.start_time");
  auto logger = std::make_shared<RecordingLogger>();
  const ValueDict merged = AppStartEventMerger::merge(
      withoutStart,
      {{"start_time", Value(1000)}, {"duration", Value(1)}, {"app_start.start_time", Value(7)}}, {},
      logger);
  // The cross-platform value 7 must not slip in either, although other attributes of that side are
  // taken over.
  EXPECT_FALSE(merged.contains("app_start.start_time"));
}

class FakeCommunicationManager final : public CommunicationManagerProtocol {
 public:
  bool canScheduleEvents() const override { return true; }
  bool schedule(std::shared_ptr<BeaconEventBuildable> event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    return true;
  }
  void start() override {}
  void stop() override {}
  std::vector<std::shared_ptr<BeaconEventBuildable>> taken() {
    std::lock_guard lock(mutex);
    // Hands out a copy and leaves the list as it is, so later counts include the events seen
    // before.
    return events;
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<BeaconEventBuildable>> events;
};

// The flavor is the one answer that varies; it decides whether the first native start is held. The
// rest are fixed, neutral values.
class FlavorProperties final : public PropertyManagerAdvancedAccessProtocol {
 public:
  explicit FlavorProperties(std::string flavor) : flavor_(std::move(flavor)) {}
  std::string configuredApplicationName() const override { return ""; }
  std::string getReplayAgentVersionString(const Bundles&) const override { return ""; }
  std::vector<std::string> getReplayAgentVersion(const Bundles&) const override { return {}; }
  std::string filteredFlavor() const override { return flavor_; }
  bool shouldAutoInstrumentViewContext() const override { return false; }
  bool shouldInstrumentAnything() const override { return false; }
  bool fusedShouldAllowSubclassTagging() const override { return false; }
  platform::ValueArray urlFiltersDict() const override { return {}; }

 private:
  std::string flavor_;
};

class AppStartSchedulingTest : public ::testing::Test {
 protected:
  // Each test calls this first, because the cache and scheduler are null until then. Both share
  // one cache, and the scheduler becomes its delegate, which is how a start whose hold time ran
  // out gets sent.
  void make(const std::string& flavor) {
    cache_ =
        AppStartEventCache::make(std::make_shared<FlavorProperties>(flavor), CoreTimer::make());
    scheduler_ = AppStartEventScheduler::make(
        manager_, logger_,
        std::make_shared<Dispatching>(Dispatching::serial(AppStartEventScheduler::kQueueLabel)),
        cache_);
  }
  static std::shared_ptr<AppStartupEvent> nativeStart() {
    return std::make_shared<AppStartupEvent>(ValueDict{}, DispatchType::normal, StartType::cold,
                                             1.0, 0.5, phases(), 1);
  }
  static ValueDict crossPlatformStart() {
    // Against the native start at 1000 ms this one begins 200 ms later and ends at 2000, past the
    // native end of 1500.
    return {{"start_time", Value(1200)}, {"duration", Value(800)}, {"rn.phase", Value(1)}};
  }

  // Declared ahead of the cache and scheduler, so it is destroyed after them and outlasts any
  // timer they hold.
  platform::ScopedManualClock clock_;
  std::shared_ptr<FakeCommunicationManager> manager_ = std::make_shared<FakeCommunicationManager>();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<AppStartEventCache> cache_;
  std::shared_ptr<AppStartEventScheduler> scheduler_;
};

TEST_F(AppStartSchedulingTest, ANativeAppSendsAtOnceAndDropsCrossPlatformStarts) {
  make("pl");
  EXPECT_EQ(cache_->delegate(), scheduler_);
  auto event = nativeStart();
  scheduler_->scheduleNativeEvent(event);
  scheduler_->scheduleCrossPlatformEvent(crossPlatformStart(), {"rn.phase"});
  // Compares pointers: the very event passed in was sent, and the cross-platform start left no
  // trace.
  EXPECT_EQ(manager_->taken(), (std::vector<std::shared_ptr<BeaconEventBuildable>>{event}));
}

TEST_F(AppStartSchedulingTest, TheFirstNativeStartIsHeldAndMergedOnce) {
  make("rn");
  scheduler_->scheduleNativeEvent(nativeStart());
  EXPECT_TRUE(manager_->taken().empty());
  EXPECT_NE(cache_->cachedEvent(), nullptr);

  scheduler_->scheduleCrossPlatformEvent(crossPlatformStart(), {"rn.phase"});
  ASSERT_EQ(manager_->taken().size(), 1u);
  // The merged start goes out as a HybridEvent, so this cast also shows that it is not the native
  // event itself.
  auto merged = std::dynamic_pointer_cast<HybridEvent>(manager_->taken()[0]);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->attributes().at("start_time"), Value(1000));
  EXPECT_EQ(merged->attributes().at("duration"), Value(1000));
  // The listed phase moves with the start: 1 + (1200 - 1000) = 201.
  EXPECT_EQ(merged->attributes().at("rn.phase"), Value(201));
  EXPECT_TRUE(merged->customAttributes().empty());
  EXPECT_EQ(cache_->cachedEvent(), nullptr);

  // The hold time passing afterwards sends nothing more; a second native start is not held.
  platform::RunLoop::main().runFor(11);
  EXPECT_EQ(manager_->taken().size(), 1u);
  scheduler_->scheduleNativeEvent(nativeStart());
  EXPECT_EQ(manager_->taken().size(), 2u);
}

TEST_F(AppStartSchedulingTest, AfterTheHoldTimeTheNativeStartGoesAlone) {
  make("fl");
  auto event = nativeStart();
  scheduler_->scheduleNativeEvent(event);
  // Together the two runs bracket the hold time: nothing is sent by 9.9 s, and the event has gone
  // by 10.1 s.
  platform::RunLoop::main().runFor(9.9);
  EXPECT_TRUE(manager_->taken().empty());
  platform::RunLoop::main().runFor(0.2);
  EXPECT_EQ(manager_->taken(), (std::vector<std::shared_ptr<BeaconEventBuildable>>{event}));

  scheduler_->scheduleCrossPlatformEvent(crossPlatformStart(), {});  // finds nothing held
  EXPECT_EQ(manager_->taken().size(), 1u);
}

TEST_F(AppStartSchedulingTest, OnlyAppStartsAreHeld) {
  make("rn");
  // The attribute has to be the boolean true to count as an app start. Missing, the text "true"
  // and false are all sent at once, even with a flavor that holds starts.
  for (const ValueDict& attributes :
       {ValueDict{}, ValueDict{{"characteristics.has_app_start", Value("true")}},
        ValueDict{{"characteristics.has_app_start", Value(false)}}}) {
    scheduler_->scheduleNativeEvent(std::make_shared<HybridEvent>(attributes));
  }
  EXPECT_EQ(manager_->taken().size(), 3u);
  EXPECT_EQ(cache_->cachedEvent(), nullptr);
}

TEST(HybridEventTest, TagWritesTheUserActionId) {
  HybridEvent event({{"a", Value(1)}});
  event.tag("42");
  // The second tag replaces the first, so an event carries one action id at most.
  event.tag("43");
  EXPECT_EQ(event.attributes(),
            (ValueDict{{"a", Value(1)}, {"user_action.instance_id", Value("43")}}));
  EXPECT_EQ(event.dispatchType(), DispatchType::normal);
}

}  // namespace
}  // namespace qvx
