/*
 * Runs the platform's view controller classes with the agent's hooks installed and checks that
 * each call is published and still gives the platform's own result. The fixture swizzles the class
 * of every hook table and subscribes one recorder to each of four publishers on the shared
 * Assembly. A recorder turns an event into a short line in one common list, which the tests
 * compare as a whole, so order and count both matter. Hooks and subscriptions reach beyond a
 * single test, so teardown takes both away. The last test counts aggregator subscriptions instead,
 * and the fixture's own recorders are part of those counts.
 */
#include <stdexcept>

#include "agent/ios-core/Swizzle/view_controller_hooks.h"
#include "tests/agent/core/Context/tracker_fixture.h"

namespace qvx {
namespace {

using platform::Class;
using platform::UINavigationController;
using platform::UISplitViewController;
using platform::UITabBarController;
using platform::UIViewController;

// Records what reaches the publishers, with the navigation stack size seen while handling (to
// show that the event comes before the platform's own code).
template <class Event>
class Recorder final : public EventSubscriberProtocol<Event> {
 public:
  explicit Recorder(std::function<void(const Event&)> onEvent) : onEvent_(std::move(onEvent)) {}
  void handle(const Event& event) override { onEvent_(event); }

 private:
  std::function<void(const Event&)> onEvent_;
};

// The base fixture is set up first and torn down last, so hooks and recorders exist only while the
// base fixture does.
class HookTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    // Teardown passes the same three values of each table to unswizzleMe, so originals and twins
    // must stay paired in the same way in both loops.
    for (const HookTable* table : viewControllerHookTables()) {
      SwizzlingProtocol::swizzleMe(table->cls, table->originals, table->twins);
    }
    auto& a = Assembly::shared();
    a.uiViewControllerSwizzlingEventPublisher()->subscribe(lifeCycle);
    a.uiNavigationControllerEventPublisher()->subscribe(navigation);
    a.uiSplitViewControllerEventPublisher()->subscribe(split);
    a.uiTabBarControllerEventPublisher()->subscribe(tabs);
  }
  void TearDown() override {
    // AfterRemovalNothingIsPublished has already run this loop in its body. There it is a second
    // removal of the same tables, which has to leave the platform's own methods in place.
    for (const HookTable* table : viewControllerHookTables()) {
      SwizzlingProtocol::unswizzleMe(table->cls, table->originals, table->twins);
    }
    // The publishers live for the process; the recorders write into this test's members.
    auto& a = Assembly::shared();
    a.uiViewControllerSwizzlingEventPublisher()->unsubscribe(lifeCycle);
    a.uiNavigationControllerEventPublisher()->unsubscribe(navigation);
    a.uiSplitViewControllerEventPublisher()->unsubscribe(split);
    a.uiTabBarControllerEventPublisher()->unsubscribe(tabs);
    TrackerTest::TearDown();
  }

  std::vector<std::string> events;
  std::vector<UIViewControllerLifeCycleEvent> lifeCycleEvents;
  // The line names the controller's type, so a test can tell which controller was heard. The whole
  // event is kept as well, because the completion test needs to look at its completion.
  std::shared_ptr<Recorder<UIViewControllerLifeCycleEvent>> lifeCycle =
      std::make_shared<Recorder<UIViewControllerLifeCycleEvent>>(
          [this](const UIViewControllerLifeCycleEvent& e) {
            // Indexed by the number of the event kind, so the names must stay in the order of the
            // enum. A new kind needs a name here, or the lookup reads past the end.
            static const char* const kNames[] = {"willAppear", "didAppear", "didDisappear",
                                                 "present", "dismiss"};
            events.push_back(std::string(kNames[static_cast<int>(e.kind)]) + " " +
                             viewControllerTypeName(*e.viewController));
            lifeCycleEvents.push_back(e);
          });
  // The stack size is read while the event is handled. A push onto a stack of one is therefore
  // noted as "push stack 1"; a 2 would mean that the platform had already pushed.
  std::shared_ptr<Recorder<UINavigationControllerEvent>> navigation =
      std::make_shared<Recorder<UINavigationControllerEvent>>(
          [this](const UINavigationControllerEvent& e) {
            static const char* const kNames[] = {"initWithCoder", "push", "pop", "popTo",
                                                 "popToRoot"};
            events.push_back(std::string(kNames[static_cast<int>(e.kind)]) + " stack " +
                             std::to_string(e.navigationController->viewControllers().size()));
          });
  // The number of children is noted only for showDetail, where it tells whether the event came
  // before the detail controller was added.
  std::shared_ptr<Recorder<UISplitViewControllerEvent>> split =
      std::make_shared<Recorder<UISplitViewControllerEvent>>(
          [this](const UISplitViewControllerEvent& e) {
            events.push_back(e.kind == UISplitViewControllerEvent::Kind::initWithCoder
                                 ? "split initWithCoder"
                                 : "showDetail children " +
                                       std::to_string(e.splitViewController->viewControllers().size()));
          });
  std::shared_ptr<Recorder<UITabBarControllerEvent>> tabs =
      std::make_shared<Recorder<UITabBarControllerEvent>>([this](const UITabBarControllerEvent& e) {
        events.push_back(e.viewController ? "select" : "select none");
      });
};

// The expected stack sizes trace the calls: the pushes see 1 and 2, popToRoot sees 3 and returns
// the two removed controllers, the next push sees 1, and popTo sees 2 and returns one. The pop at
// the start removes nothing but is published all the same.
TEST_F(HookTest, EventsComeBeforeTheOriginalAndResultsAreTheOriginals) {
  auto nav = UINavigationController::make(vc("ListController"));
  EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);  // one controller: nil
  nav->pushViewController(vc("DetailController"), false);
  nav->pushViewController(vc("MoreController"), false);
  const auto popped = nav->popToRootViewControllerAnimated(false);
  EXPECT_EQ(popped.size(), 2u);
  nav->pushViewController(vc("DetailController"), false);
  EXPECT_EQ(nav->popToViewController(nav->viewControllers().front(), false).size(), 1u);
  auto tabBar = UITabBarController::make();
  // Selecting nil is published too, as an event without a view controller.
  tabBar->setSelectedViewController(nullptr);
  auto splitView = UISplitViewController::make();
  splitView->showDetailViewController(vc("FirstDetail"), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"pop stack 1", "push stack 1", "push stack 2",
                                              "popToRoot stack 3", "push stack 1",
                                              "popTo stack 2", "select none",
                                              "showDetail children 0"}));
}

// The hook sits on the base class method, so an override in a subclass is heard only when it calls
// up to UIViewController.
TEST_F(HookTest, AppearanceGoesThroughOnceAndSubclassesCount) {
  // Its override reaches the hooked method through super, which gives exactly one event, under the
  // name of the subclass and not of the base class.
  Class* callsSuper = platform::ClassBuilder<>("CallsSuperController",
                                               UIViewController::staticClass())
                          .method("viewWillAppear:",
                                  [](platform::Object& self, bool animated) {
                                    platform::msgSendSuper<void>(UIViewController::staticClass(),
                                                                 &self, QVX_SEL("viewWillAppear:"),
                                                                 animated);
                                  })
                          .registerClass();
  // Its empty override never reaches the base class, so this controller leaves no line in the
  // list.
  Class* skipsSuper = platform::ClassBuilder<>("SkipsSuperController",
                                               UIViewController::staticClass())
                          .method("viewWillAppear:", [](platform::Object&, bool) {})
                          .registerClass();
  UIViewController::make(callsSuper)->viewWillAppear(true);
  UIViewController::make(skipsSuper)->viewWillAppear(true);
  auto plain = vc("ListController");
  plain->viewDidAppear(false);
  plain->viewDidDisappear(false);
  EXPECT_EQ(events, (std::vector<std::string>{"willAppear CallsSuperController",
                                              "didAppear ListController",
                                              "didDisappear ListController"}));
  // One and not two, since the controller that skips super is missed here as well, and the plain
  // controller only appears and disappears.
  EXPECT_EQ(startUp->willAppear, 1);  // the app-start measurement hears every will-appear
}

// Two of the three calls pass a completion. A count above 2 would mean that the hook and the
// platform had both run one.
TEST_F(HookTest, CompletionsRunOnceAndNoneStaysNone) {
  auto presenter = vc("ListController");
  show(presenter);
  int runs = 0;
  presenter->presentViewController(vc("SettingsController"), true, [&] { ++runs; });
  presenter->dismissViewControllerAnimated(true, [&] { ++runs; });
  presenter->presentViewController(vc("SettingsController"), true);
  EXPECT_EQ(runs, 2);
  std::vector<bool> carried;
  // Other life-cycle events are left out, so only the present and dismiss calls are compared, in
  // call order. The last one must carry an empty completion, not a wrapper around nothing.
  for (const auto& e : lifeCycleEvents) {
    if (e.kind == UIViewControllerLifeCycleEvent::Kind::present ||
        e.kind == UIViewControllerLifeCycleEvent::Kind::dismiss) {
      carried.push_back(static_cast<bool>(e.completion));
    }
  }
  EXPECT_EQ(carried, (std::vector<bool>{true, true, false}));
}

// Here the event has to follow the platform's code: a failed decode gives nil and must stay
// silent, and "initWithCoder stack 1" shows that the decoded root is already in the stack.
TEST_F(HookTest, AnUnreadableArchiveGivesNilAndNoEvent) {
  auto coder = platform::create<platform::NSCoder>();
  EXPECT_EQ(UINavigationController::makeWithCoder(coder), nullptr);
  EXPECT_EQ(UISplitViewController::makeWithCoder(coder), nullptr);
  EXPECT_TRUE(events.empty());
  // This one encoded list is enough for both classes to decode from the same coder.
  coder->encodeObjects({vc("StoryboardRoot")}, UINavigationController::kCoderKey);
  EXPECT_TRUE(UINavigationController::makeWithCoder(coder));
  EXPECT_TRUE(UISplitViewController::makeWithCoder(coder));
  EXPECT_EQ(events, (std::vector<std::string>{"initWithCoder stack 1", "split initWithCoder"}));
}

// The push must take effect exactly once: a size of 1 would mean that the exception kept the
// platform's code from running, and 3 that it ran twice.
TEST_F(HookTest, AThrowingSubscriberStillLetsTheOriginalRunOnce) {
  auto thrower = std::make_shared<Recorder<UINavigationControllerEvent>>(
      [](const UINavigationControllerEvent&) { throw std::runtime_error("subscriber broke"); });
  // TearDown knows only the fixture's recorders, so the test has to take this one off itself at
  // its end.
  Assembly::shared().uiNavigationControllerEventPublisher()->subscribe(thrower);
  auto nav = UINavigationController::make(vc("ListController"));
  nav->pushViewController(vc("DetailController"), false);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->popViewControllerAnimated(false) != nullptr, true);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // The platform logger is the registry's; the failure line is written at severe there.
  Assembly::shared().uiNavigationControllerEventPublisher()->unsubscribe(thrower);
}

// The recorders stay subscribed, so an empty list means that nothing was published, not that
// nobody listened. The stack of two shows that the platform's own push works again.
TEST_F(HookTest, AfterRemovalNothingIsPublished) {
  for (const HookTable* table : viewControllerHookTables()) {
    SwizzlingProtocol::unswizzleMe(table->cls, table->originals, table->twins);
  }
  auto nav = UINavigationController::make(vc("ListController"));
  nav->pushViewController(vc("DetailController"), false);
  nav->topViewController()->viewWillAppear(false);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(startUp->willAppear, 0);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
}

TEST_F(HookTest, TheAggregatorRestartsWithOneSubscriberPerPublisher) {
  auto aggregator = Assembly::shared().eventAggregator();
  const auto& p = aggregator->publishers();
  // Taken as a baseline that already includes the fixture's recorder, so the check below asks only
  // for the one subscriber that the aggregator adds.
  const std::size_t before = p.viewController->subscriberCount();
  aggregator->stop();  // before any start: nothing
  aggregator->start();
  aggregator->start();  // a second start does nothing
  aggregator->stop();
  aggregator->start();
  EXPECT_EQ(p.viewController->subscriberCount(), before + 1);
  // Two are the fixture's recorder and the aggregator's subscriber. A start that subscribed again,
  // or a stop that left one behind, would give three.
  EXPECT_EQ(p.navigationController->subscriberCount(), 2u);
  EXPECT_EQ(p.tabbarController->subscriberCount(), 2u);
  EXPECT_EQ(p.splitViewController->subscriberCount(), 2u);
  aggregator->stop();
  // Only the fixture's recorder is left after the stop.
  EXPECT_EQ(p.splitViewController->subscriberCount(), 1u);
}

}  // namespace
}  // namespace qvx
