/*
 * Drives touches, control taps, cell selections and SwiftUI taps through the installed interaction
 * hooks and compares what reaches the touch coordinator with what reaches the app. A recording
 * coordinator, a window class and a target class built at run time append to one shared list, so
 * the order between agent and app is part of what is checked. The fixture registers its
 * coordinator before it asks for a manager and undoes that afterwards, because the registry
 * outlives a test. The later tests need no such fixture: they cover the scheduler on a manual
 * clock, the screen provider and the wiring of the assembly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Enrichment/beacon_event_legacy_api_service.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"
#include "agent/ios-core/UserInteractions/interaction_hooks.h"
#include "agent/ios-core/UserInteractions/screen_provider.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/touches_scheduler.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::CGRectMake;
using platform::Class;
using platform::ClassBuilder;
using platform::Id;
using platform::Object;

// One list for the process: the blocks in the run-time classes below capture nothing and stay
// registered after the test that first used them. SetUp empties it.
std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}

// Identifies an object by its runtime class only, so two buttons read the same. A null object
// becomes "nil" and can be expected like any other entry.
std::string name(const Id& object) {
  return object ? platform::class_getName(platform::object_getClass(object.get())) : "nil";
}

// Records what reaches it, in one list with the window's original dispatch.
class RecordingCoordinator final : public TouchSequenceCoordinatorProtocol {
 public:
  // The phase is recorded as its number; a tap in these tests gives 0 for the first event and 3
  // for the second.
  void processTouch(const platform::UITouch& touch) override {
    calls().push_back("touch " + std::to_string(static_cast<long>(touch.phase())));
  }
  void onResponderFound(const std::shared_ptr<platform::UIView>& view) override {
    calls().push_back("responder " + name(view));
  }
  void flush() override { calls().push_back("flush"); }
};

// The static keeps the class after the first call, so its name is registered once however many
// tests ask for it. The method records the dispatch and does not pass the event on, so a tap in
// such a window runs no control action.
Class* windowClass() {
  static Class* cls = ClassBuilder<>("HookTestWindow", platform::UIWindow::staticClass())
                          .method("sendEvent:",
                                  [](Object&, const std::shared_ptr<platform::UIEvent>&) {
                                    calls().push_back("original");
                                  })
                          .registerClass();
  return cls;
}

// The empty selection method lets the target serve as a table view's delegate without adding
// entries of its own. Whatever a cell test finds in the list therefore came through the
// coordinator.
Class* targetClass() {
  static Class* cls = ClassBuilder<>("HookTestTarget", platform::NSObject::staticClass())
                          .method("tapped:", [](Object&, const Id&) { calls().push_back("app"); })
                          .method("tableView:didSelectRowAtIndexPath:",
                                  [](Object&, const Id&, const Id&) {})
                          .registerClass();
  return cls;
}

class HooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("HooksApp");
    platform::UIApplication::resetSharedApplicationForTesting();
    Assembly::shared().getPropertyManager()->reset();  // overrides stay for the process
    calls().clear();
    SingletonScopeContainer::registerInstance<TouchSequenceCoordinatorProtocol>(coordinator_);
    // The manager takes the coordinator registered when it is made: one made on this test's.
    SingletonScopeContainer::forget<UserInteractionManagerProtocol>();
    manager_ = Assembly::shared().getUserInteractionManager();
  }
  void TearDown() override {
    // Runs for tests that never started the manager and for those that already stopped it, so stop
    // has to accept both. It comes before the registry changes, while the recording coordinator is
    // still the registered one.
    manager_->stop();
    // The registry's coordinator, and a manager made on it, serve the tests after this one.
    SingletonScopeContainer::registerInstance<TouchSequenceCoordinatorProtocol>(agentCoordinator_);
    SingletonScopeContainer::forget<UserInteractionManagerProtocol>();
  }

  // Without a class the window dispatches for real and a tap reaches the views in it. With
  // windowClass() the dispatch ends in the recording method.
  std::shared_ptr<platform::UIWindow> keyWindow(Class* cls = nullptr) {
    auto window = platform::UIWindow::make(cls);
    window->makeKeyAndVisible();
    return window;
  }
  static bool swizzled(Class* cls) {
    return Assembly::shared().swizzleInstrumentor()->isClassSwizzled(cls);
  }

  // Read while the fixture object is built, which gtest does before SetUp. It therefore holds the
  // coordinator that was registered before the recording one took its place.
  std::shared_ptr<TouchSequenceCoordinatorProtocol> agentCoordinator_ =
      Assembly::shared().getTouchSequenceCoordinator();
  std::shared_ptr<RecordingCoordinator> coordinator_ = std::make_shared<RecordingCoordinator>();
  std::shared_ptr<UserInteractionManagerProtocol> manager_;
  // The fixture keeps the target alive for the whole test, since a control's entries give it back
  // only through lock().
  Id target_ = platform::create<platform::NSObject>(targetClass());
};

TEST_F(HooksTest, EveryTouchReachesTheCoordinatorBeforeTheOriginalDispatch) {
  manager_->start();
  auto window = keyWindow(windowClass());
  // Each of the two events carries both fingers' touches. Both are reported before the window's
  // single dispatch, so the pattern is two touch entries and one original, once for phase 0 and
  // once for phase 3.
  platform::TouchDriver(window).twoFingerTap({10, 10}, {20, 20});
  EXPECT_EQ(calls(), (std::vector<std::string>{"touch 0", "touch 0", "original", "touch 3",
                                               "touch 3", "original"}));

  calls().clear();
  platform::UIApplication::sharedApplication()->sendEvent(
      platform::UIEvent::make(platform::UIEventType::Motion));
  platform::UIApplication::sharedApplication()->sendEvent(
      platform::UIEvent::make(platform::UIEventType::Touches));  // no touch set
  // The switch is consulted while the manager runs, not only at start. The tap's two events are
  // still dispatched but no longer reported, which with the two events above makes four originals
  // and no touch.
  Assembly::shared().getPropertyManager()->addOverrides(
      {{"QVXUserInteractionEnabled", platform::Value(false)}});
  platform::TouchDriver(window).tap({10, 10});
  EXPECT_EQ(calls(), (std::vector<std::string>{"original", "original", "original", "original"}));
}

TEST_F(HooksTest, OnlyExactTapEventsAddTheManagerAheadOfTheAppsTarget) {
  manager_->start();
  const Id managerObject = std::dynamic_pointer_cast<Object>(manager_);
  // The events are compared as a whole value, not tested for a bit: 64 | 4096 = 4160 and 64 | 128
  // = 192 both contain 64, yet the manager is not added for them.
  const std::pair<platform::UIControlEvents, bool> cases[] = {
      {64, true}, {8192, true}, {64 | 4096, false}, {64 | 128, false}, {1, false}};
  for (const auto& [events, managerAdded] : cases) {
    auto control = platform::UIButton::make("Go");
    control->addTarget(target_, QVX_SEL("tapped:"), events);
    control->addTarget(target_, QVX_SEL("tapped:"), events);  // an identical entry is kept once
    const auto entries = control->targetActions();
    // Both calls above ask for the same entry, so the app's target counts once and the manager's,
    // where it is added, also once: two entries, not four.
    ASSERT_EQ(entries.size(), managerAdded ? 2u : 1u) << events;
    EXPECT_EQ(entries.back().target.lock(), target_);
    EXPECT_EQ(entries.back().events, events);
    if (managerAdded) {
      // Place matters as well as presence. Actions run from the front, so the manager has to stand
      // before the app's target to report a tap before the app reacts to it.
      EXPECT_EQ(entries.front().target.lock(), managerObject);
      EXPECT_EQ(entries.front().action, QVX_SEL("buttonTappedWithSender:for:"));
    }
  }
}

TEST_F(HooksTest, ATapOnAButtonNamesItAsResponderUntilTheManagerStops) {
  manager_->start();
  auto window = keyWindow();
  auto button = platform::UIButton::make("Go");
  // The frame covers the tap at (50, 50), so hit testing finds the button and its actions run.
  button->setFrame(CGRectMake(0, 0, 100, 100));
  window->addSubview(button);
  button->addTarget(target_, QVX_SEL("tapped:"), platform::UIControlEventTouchUpInside);
  platform::TouchDriver(window).tap({50, 50});
  EXPECT_EQ(calls(), (std::vector<std::string>{"touch 0", "touch 3", "responder UIButton", "app"}));

  // The same button is tapped again. Its target was added while the manager ran, so this also
  // shows that nothing left on the control keeps reporting after stop.
  manager_->stop();
  calls().clear();
  platform::TouchDriver(window).tap({50, 50});
  EXPECT_EQ(calls(), (std::vector<std::string>{"app"}));  // the hooks are gone, reports ignored
  EXPECT_FALSE(swizzled(platform::UIControl::staticClass()));
  EXPECT_FALSE(swizzled(platform::UIApplication::staticClass()));
}

TEST_F(HooksTest, CellSelectionsReportTheNearestContainerWithADelegate) {
  manager_->start();
  // The nesting is outer table, collection view cell, inner table, table cell. Only the outer
  // table has a delegate at first, so a search that went on past the inner table would wrongly
  // report the first selection.
  auto outer = platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass());
  outer->setDelegate(target_);
  auto item = platform::UIView::make<platform::UICollectionViewCell>(
      platform::UICollectionViewCell::staticClass());
  auto inner = platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass());
  auto cell = platform::UIView::make<platform::UITableViewCell>(platform::UITableViewCell::staticClass());
  outer->addSubview(item);
  item->addSubview(inner);
  inner->addSubview(cell);

  cell->setSelected(true, false);  // the nearest table view has no delegate
  // From here the nearest table has a delegate. Deselecting still reports nothing, so the three
  // calls on this cell leave one entry, made by the last.
  inner->setDelegate(target_);
  cell->setSelected(false, true);
  cell->setSelected(true, true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"responder UITableViewCell"}));

  calls().clear();
  // A collection view cell looks for a collection view and no other container. That is why the
  // outer table above `item`, although it has a delegate, does not make the last selection below
  // count.
  auto collection = platform::UIView::make<platform::UICollectionView>(
      platform::UICollectionView::staticClass());
  collection->setDelegate(target_);
  auto fresh = platform::UIView::make<platform::UICollectionViewCell>(
      platform::UICollectionViewCell::staticClass());
  collection->addSubview(fresh);
  fresh->setSelected(true);
  fresh->setSelected(true);  // every set is reported
  fresh->setSelected(false);
  item->setSelected(true);  // observed too, but no collection view above it
  EXPECT_EQ(calls(), (std::vector<std::string>{"responder UICollectionViewCell",
                                               "responder UICollectionViewCell"}));
}

TEST_F(HooksTest, SwiftUITapsAndFlushesReachTheCoordinator) {
  manager_->filterExpiredTouches();  // also before start
  manager_->swiftUIViewTappedObjc(platform::ValueDict{});
  manager_->start();
  manager_->swiftUIViewTappedObjc(platform::ValueDict{});
  manager_->swiftUIViewTappedObjc(std::nullopt);
  // The flush gets through before start. Of the three SwiftUI taps exactly one is reported, and it
  // comes without a view, hence "nil".
  EXPECT_EQ(calls(), (std::vector<std::string>{"flush", "responder nil"}));
}

TEST_F(HooksTest, TheAppStartInstallerAndTheManagerShareTheApplicationTable) {
  // Installs the application's hooks straight from the shared table, with no manager involved, so
  // that start below meets a class that is already swizzled.
  const auto& table = applicationHookTable();
  SwizzlingProtocol::swizzleMe(table.cls, table.originals, table.twins);
  ASSERT_TRUE(swizzled(platform::UIApplication::staticClass()));
  manager_->start();  // the second installation does nothing for the application
  auto window = keyWindow(windowClass());
  platform::TouchDriver(window).tap({10, 10});
  // One touch entry for each event shows that the hook is in place once; a doubled hook would
  // double these entries.
  EXPECT_EQ(calls(), (std::vector<std::string>{"touch 0", "original", "touch 3", "original"}));
  // Stopping the manager also removes the application hooks that were installed before it started.
  manager_->stop();
  EXPECT_FALSE(swizzled(platform::UIApplication::staticClass()));
  calls().clear();
  platform::TouchDriver(window).tap({10, 10});
  EXPECT_EQ(calls(), (std::vector<std::string>{"original", "original"}));
}

TEST_F(HooksTest, DisabledInteractionsInstallNothing) {
  auto logger = std::make_shared<RecordingLogger>();
  auto properties = Assembly::shared().getPropertyManager();
  properties->addOverrides({{"QVXUserInteractionEnabled", platform::Value(false)}});
  // A manager of its own, built from explicit services, lets the test read the log. The fixture's
  // manager stays unstarted, so a swizzled UIControl could only come from this one.
  auto manager = UserInteractionManager::make(std::make_shared<UserInteractionSwizzler>(),
                                              properties, coordinator_, logger);
  manager->start();
  EXPECT_FALSE(manager->managerStarted());
  EXPECT_FALSE(swizzled(platform::UIControl::staticClass()));
  EXPECT_TRUE(logger->contains(
      "info: Not starting user interaction swizzler because user interaction is disabled"));
}

// ---- the touches scheduler ----

class CountingManager final : public UserInteractionManagerProtocol {
 public:
  void start() override {}
  void stop() override {}
  void swiftUIViewTapped(const platform::ValueDict&) override {}
  void swiftUIViewTappedObjc(const std::optional<platform::ValueDict>&) override {}
  void buttonTapped(const Id&) override {}
  void tableViewCellSelected(const std::shared_ptr<platform::UITableViewCell>&, bool) override {}
  void collectionViewCellSelected(const std::shared_ptr<platform::UICollectionViewCell>&,
                                  bool) override {}
  void filterExpiredTouches() override { ++flushes; }
  int flushes = 0;
};

TEST(TouchesSchedulerTest, TicksEveryTenSecondsWhereNativeTouchesAreTracked) {
  platform::AppSandbox::setUpFresh("SchedulerApp");
  // Time passes only when the test runs the loop for a given length, so the ten-second interval
  // costs no real waiting and its edge can be hit exactly.
  platform::ScopedManualClock clock;
  auto manager = std::make_shared<CountingManager>();
  auto logger = std::make_shared<RecordingLogger>();
  auto properties = Assembly::shared().getPropertyManager();
  auto scheduler = std::make_shared<TouchesScheduler>(manager, properties, 10.0, logger);

  // Start itself makes the first tick and the next follows a full interval later: one flush at 0
  // s, still one at 9.9 s, two at 10 s. The 30 s after stop leave room for three more and must add
  // none.
  scheduler->start(true);
  EXPECT_EQ(manager->flushes, 1);
  platform::RunLoop::main().runFor(9.9);
  EXPECT_EQ(manager->flushes, 1);
  platform::RunLoop::main().runFor(0.1);
  EXPECT_EQ(manager->flushes, 2);
  scheduler->stop();
  platform::RunLoop::main().runFor(30);
  EXPECT_EQ(manager->flushes, 2);
  EXPECT_EQ(logger->take(), (std::vector<std::string>{
                                "info: Starting touches scheduler", "info: Processing Touches",
                                "info: Processing Touches", "info: Stopping Touches scheduler"}));

  // The flavor is looked up at start, not when the scheduler is built: the object that ran above
  // now refuses. Its stop still writes its log line although nothing was running.
  properties->addOverrides({{"QVXFlavor", platform::Value("react_native")}});
  scheduler->start(true);
  EXPECT_FALSE(scheduler->isRunning());
  scheduler->stop();
  EXPECT_EQ(manager->flushes, 2);
  EXPECT_EQ(logger->take(),
            (std::vector<std::string>{
                "info: Not starting touches scheduler because native touches are disabled",
                "info: Stopping Touches scheduler"}));
}

// ---- the screen provider ----

std::shared_ptr<platform::UIWindow>& delegateWindow() {
  static std::shared_ptr<platform::UIWindow> window;
  return window;
}

Class* delegateClass() {
  static Class* cls = ClassBuilder<>("HookTestAppDelegate", platform::NSObject::staticClass())
                          .method("window", [](Object&) -> Id { return delegateWindow(); })
                          .registerClass();
  return cls;
}

TEST(ScreenProviderTest, TheDelegatesWindowBeatsTheKeyWindowAndBoundsAreKept) {
  platform::AppSandbox::setUpFresh("ScreenApp");
  platform::UIApplication::resetSharedApplicationForTesting();
  auto logger = std::make_shared<RecordingLogger>();
  // With neither a delegate's window nor a key window the readings are 0 and are not kept. The
  // second getter searches again, so the pair of log lines appears twice.
  ScreenProvider provider(logger);
  EXPECT_EQ(provider.scale(), 0);
  EXPECT_EQ(provider.width(), 0);
  EXPECT_EQ(logger->take(), (std::vector<std::string>{
                                "info: UIApplication delegate doesn't have a UIWindow.",
                                "info: Connected scenes don't have a key window yet.",
                                "info: UIApplication delegate doesn't have a UIWindow.",
                                "info: Connected scenes don't have a key window yet."}));

  auto scene = platform::UIWindowScene::make();
  scene->connect();
  auto key = platform::UIWindow::make();
  scene->addWindow(key);
  key->makeKeyAndVisible();
  auto other = platform::UIScreen::mainScreen();
  // Each stage takes a new provider, because one that has found a screen holds on to its first
  // reading.
  ScreenProvider fromScene(logger);
  EXPECT_EQ(fromScene.width(), other->bounds().size.width);

  platform::Device::current().setScreen({1024, 768, 2.0});
  delegateWindow() = platform::UIWindow::make();  // not the key window
  auto app = platform::UIApplication::sharedApplication();
  app->setDelegate(platform::create<platform::NSObject>(delegateClass()));
  ScreenProvider fromDelegate(logger);
  EXPECT_EQ(fromDelegate.scale(), 2.0);
  EXPECT_EQ(fromDelegate.width(), 1024);
  platform::Device::current().setScreen({768, 1024, 3.0});  // rotation: the first reading stays
  // The height is asked for here for the first time, after the rotation, and is still 768 rather
  // than 1024. The earlier getter stored the whole reading and not just the value it returned.
  EXPECT_EQ(fromDelegate.height(), 768);
  EXPECT_EQ(fromDelegate.scale(), 2.0);
}

// ---- the composition ----

TEST(InteractionCompositionTest, OneHandlerServesTheCoordinatorAndTheEventAPI) {
  platform::AppSandbox::setUpFresh("CompositionApp");
  Assembly assembly;
  auto scheduler = std::dynamic_pointer_cast<TouchesScheduler>(assembly.getTouchesScheduler());
  ASSERT_TRUE(scheduler);
  EXPECT_EQ(scheduler->timeIntervalInSeconds(), 10.0);
  EXPECT_FALSE(scheduler->isRunning());
  EXPECT_TRUE(std::dynamic_pointer_cast<TouchSequenceCoordinator>(
      assembly.getTouchSequenceCoordinator()));
  // A separate assembly hands out the same manager as the shared one, so the instance lives in the
  // process-wide container and not in the assembly object.
  EXPECT_EQ(assembly.getUserInteractionManager(), Assembly::shared().getUserInteractionManager());

  auto api = std::dynamic_pointer_cast<BeaconEventLegacyAPIService>(assembly.beaconEventLegacyAPI());
  ASSERT_TRUE(api);
  auto chain = std::dynamic_pointer_cast<CrossPlatformEventInterceptorChain>(api->interceptor());
  ASSERT_TRUE(chain);
  ASSERT_EQ(chain->interceptors().size(), 1u);
  auto touch = std::dynamic_pointer_cast<CrossPlatformTouchEventInterceptor>(chain->interceptors()[0]);
  ASSERT_TRUE(touch);
  // Compares the pointers themselves: a second handler of the same type would pass all the casts
  // above and fail here.
  EXPECT_EQ(touch->touchInterceptor(),
            std::static_pointer_cast<CrossPlatformTouchIntercepting>(assembly.getGestureSequenceHandler()));
}

}  // namespace
}  // namespace qvx
