/*
 * Tests the lifecycle hooks on view controllers and the observation of scenes: which classes are
 * reported, whether the report precedes the original method, and how scene notifications lead to
 * the same records. A test installs the hooks, builds classes at run time with a chosen image,
 * sends lifecycle calls, and then reads the record attached to the object or the captured log
 * lines. The first installation in a process decides what is hooked, so tests that depend on it
 * run in a fresh process.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument_impl.h"
#include "platform/corelocation/cl_location_manager.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/uikit_image.h"
#include "tests/agent/classic/Instrumentation/lifecycle_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

using platform::Class;
using platform::ClassBuilder;
using platform::Id;
using platform::Object;
using platform::UIViewController;

class HooksTest : public LifecycleTest {
 protected:
  static void install(const std::vector<std::string>& excluded = {}) {
    QVXAutoInstrumentation::shared()->installLifecycleWithExcludeList(excluded);
  }
  // A loaded controller: whether the load step stamped its record.
  static bool loadReported(Class* cls) {
    auto view = UIViewController::make(cls);
    view->viewDidLoad();
    // Asked with true, a record comes back even for an object that no hook has touched, so a
    // sequence of 0 means that the load step was not reported.
    return QVXLifecycleRecord::of(view, true)->didLoadSequence != 0;
  }
};

TEST_F(HooksTest, TheReportComesBeforeTheOriginalAndOverridesReachItOnlyThroughSuper) {
  // The platform implementation goes in before the first installation of the process.
  inFreshProcess([&] {
    // The platform's own implementation, put in first, sees the will-appear point stamped.
    std::vector<bool> stampedAtOriginal;
    platform::class_replaceMethod(
        UIViewController::staticClass(), QVX_SEL("viewWillAppear:"),
        platform::makeImp([&](Object& self, bool) {
          // This runs inside the original method, so a stored true proves that the hook had
          // stamped the time before it called on.
          stampedAtOriginal.push_back(
              QVXLifecycleRecord::of(self.self(), true)->willAppearTime.has_value());
        }),
        "v20@0:8B16");
    install();
    Class* callsSuper = ClassBuilder<>("ShopApp.CallsSuper", UIViewController::staticClass())
                            .image(platform::kAppExecutableImage)
                            .method("viewWillAppear:",
                                    [](Object& self, bool animated) {
                                      // Does what a call to super does in such an override: the
                                      // method is looked up from UIViewController, while self
                                      // stays the subclass object, so the hook stamps the record
                                      // of that object.
                                      platform::msgSendSuper(UIViewController::staticClass(), &self,
                                                             QVX_SEL("viewWillAppear:"), animated);
                                    })
                            .registerClass();
    Class* skipsSuper = ClassBuilder<>("ShopApp.SkipsSuper", UIViewController::staticClass())
                            .image(platform::kAppExecutableImage)
                            .method("viewWillAppear:", [](Object&, bool) {})
                            .registerClass();
    auto a = UIViewController::make(callsSuper);
    a->viewWillAppear(true);
    EXPECT_EQ(stampedAtOriginal, std::vector<bool>{true});
    EXPECT_EQ(linesWith("otherViews_BLOCK -> entered").size(), 1u);
    auto b = UIViewController::make(skipsSuper);
    b->viewWillAppear(true);
    // An override that does not call super hides the hooked method for its objects. Neither the
    // hook nor the original runs, so there is no time in the record and the list keeps its one
    // entry.
    EXPECT_FALSE(QVXLifecycleRecord::of(b, true)->willAppearTime.has_value());
    EXPECT_EQ(stampedAtOriginal.size(), 1u);
  });
}

// Each row changes the configured list, so the answer given for the class under the previous list
// must not be reused; every excluded call logs its line, the first and the repeated one alike.
TEST_F(HooksTest, ExcludedClassesAreMatchedIgnoringCaseAndAnEmptyEntryMatchesNothing) {
  install();
  Class* cls = appClass("ShopApp.ProductViewController");
  const std::string excludedLine =
      "excluded ShopApp.ProductViewController from Lifecycle monitoring";
  // The flag tells whether the class is still reported. An entry matches when it occurs anywhere
  // in the class name, in any case: pRoDuCt is found in ProductViewController. The last entry is
  // one letter longer than the class name, so it cannot occur in it.
  const std::vector<std::pair<std::string, bool>> rows{
      {"VIEW", false}, {"view", false},     {"controller", false}, {"", true},
      {"Basket", true}, {"pRoDuCt", false}, {"ShopApp.ProductViewControllers", true}};
  for (const auto& [entry, reported] : rows) {
    SCOPED_TRACE(entry);
    setProperties({{"QVXExcludedLifecycleClasses",
                    platform::Value(platform::ValueArray{platform::Value(entry)})}});
    // Lines of earlier rows stay in the capture, so each row looks at the increase: two loads give
    // two lines for an excluded class and none for a reported one.
    const std::size_t linesBefore = linesWith(excludedLine).size();
    EXPECT_EQ(loadReported(cls), reported);
    EXPECT_EQ(loadReported(cls), reported);
    EXPECT_EQ(linesWith(excludedLine).size() - linesBefore, reported ? 0u : 2u);
  }
}

TEST_F(HooksTest, ExcludingControllersAtInstallationLeavesViewsUnhookedButScenesReported) {
  // Only the first installation of the process decides whether controllers are hooked.
  inFreshProcess([&] {
    install({"controller"});
    EXPECT_FALSE(loadReported(appClass("ShopApp.HomeScreen")));
    auto scene = platform::UIWindowScene::make();
    scene->connect();
    // Scenes do not depend on the controller hooks, so their load step is stamped although
    // controllers were left out.
    EXPECT_NE(QVXLifecycleRecord::of(scene, true)->didLoadSequence, 0u);
  });
}

TEST_F(HooksTest, SystemClassesAreReportedOnlyWithTVInTheirName) {
  install();
  const auto uikitClass = [](const std::string& name) {
    return ClassBuilder<>(name, UIViewController::staticClass())
        .image(platform::kUIKitImagePath)
        .registerClass();
  };
  // Classes made at run time are judged by the nearest class with an image, 8 classes at most.
  const auto runtimeChain = [](const std::string& prefix, int depth) {
    Class* cls = UIViewController::staticClass();
    for (int i = 0; i < depth; ++i) {
      cls = ClassBuilder<>(prefix + std::to_string(i), cls).registerClass();
    }
    return cls;
  };
  // This name contains tV in mixed case, from Input and View, so its rejection also shows that the
  // search for TV respects case.
  EXPECT_FALSE(loadReported(uikitClass("UIInputViewController")));
  EXPECT_TRUE(loadReported(uikitClass("UITVMenuController")));
  // The outer class has no image of its own, so ShopApp.Home above it decides, and that one
  // belongs to the app.
  EXPECT_TRUE(
      loadReported(ClassBuilder<>("NSKVONotifying_Home", appClass("ShopApp.Home")).registerClass()));
  // Seven classes without an image leave UIViewController as the eighth and last one examined, so
  // the chain counts as a system class. With eight of them the search ends before it gets there,
  // and the class is reported.
  EXPECT_FALSE(loadReported(runtimeChain("SevenDeep", 7)));
  EXPECT_TRUE(loadReported(runtimeChain("EightDeep", 8)));
}

TEST_F(HooksTest, RepeatedInstallationsHookAndObserveOnce) {
  install();
  // If this call hooked again, one appearance would pass through two hooks and log twice; a second
  // observer would double the scene's load line in the same way.
  install();
  auto view = controller("ShopApp.HomeController");
  view->viewWillAppear(false);
  EXPECT_EQ(linesWith("otherViews_BLOCK -> entered").size(), 1u);
  auto scene = platform::UIScene::make();
  scene->connect();
  EXPECT_EQ(linesWith("View did load:").size(), 1u);
}

TEST_F(HooksTest, SceneNotificationsRunTheLifecycleStepsAndExcludedScenesNothing) {
  install({"Excluded"});
  auto scene = platform::UIWindowScene::make();
  scene->connect();
  scene->enterForeground();
  // The will-appear step happens later, on the main run loop, so the loop has to run before the
  // scene is activated. The 10 seconds are an upper limit, not a fixed wait.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return QVXLifecycleRecord::of(scene, true)->willAppearTime.has_value(); }, 10.0));
  scene->activate();
  auto all = measurements();
  // Stops here on a wrong count, because the next lines read all[1].
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]->eventType(), QVXEventTypeDisplay);
  EXPECT_EQ(all[1]->name(), "UIWindowScene");
  EXPECT_EQ(tracker_->visibleControllers().size(), 1u);
  scene->deactivate();
  EXPECT_TRUE(tracker_->visibleControllers().empty());
  EXPECT_FALSE(QVXLifecycleRecord::of(scene, true)->isVisible);

  Class* excluded =
      ClassBuilder<>("ExcludedScene", platform::UIScene::staticClass()).registerClass();
  auto other = platform::UIScene::make(excluded);
  other->connect();
  // Asked with false, so the question itself does not create the record whose absence it checks.
  EXPECT_FALSE(QVXLifecycleRecord::of(other, false));
}

// The parameter is how many waits the controller causes before the session has switched. A
// negative value stands for a switch that does not end, which the limit of 40 steps cuts off.
class SceneSwitchTest : public HooksTest, public ::testing::WithParamInterface<int> {};

TEST_P(SceneSwitchTest, ForegroundWaitsForTheSessionSwitchAtMostFortySteps) {
  const int questions = GetParam();
  auto controller = std::make_shared<SwitchingAgentController>();
  controller->remaining = questions;
  globals_->setAgentController(controller);
  // Sleeps move the test clock forward, so the time spent waiting can be read from the timestamps.
  clock_->setSleepsAdvanceClock(true);
  install();
  auto scene = platform::UIWindowScene::make();
  scene->connect();
  // Taken just before the notification, so the difference to the stamped time is the waiting
  // alone.
  const double posted = platform::Date::now().timeIntervalSince1970();
  scene->enterForeground();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return QVXLifecycleRecord::of(scene, true)->willAppearTime.has_value(); }, 10.0));
  const std::size_t waits = questions < 0 ? 40u : static_cast<std::size_t>(questions);
  EXPECT_EQ(linesWith("Waiting for the expired session to switch...").size(), waits);
  // A step lasts 0.05 seconds: 3 waits delay the stamp by 0.15 seconds, and the full 40 by 2
  // seconds.
  EXPECT_NEAR(QVXLifecycleRecord::of(scene, true)->willAppearTime->timeIntervalSince1970() - posted,
              0.05 * static_cast<double>(waits), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(EndingAndNever, SceneSwitchTest, ::testing::Values(3, -1));

}  // namespace
}  // namespace qvx::testing
