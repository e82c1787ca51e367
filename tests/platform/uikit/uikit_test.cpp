/*
 * Runs the application, view controllers, device facts, background tasks and text views against
 * the runtime, and checks the order in which their methods and notifications fire. Hooks,
 * overrides and observers write to one log, and a test compares the whole log with an expected
 * list, so an extra, absent or misplaced call fails it. The application and the device are shared
 * by the whole process, so the fixture resets them around a test. Classes and hooks registered
 * with the runtime are not undone and last until the process ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/system/text_input_notifications.h"
#include "platform/uikit/cg_context.h"
#include "platform/uikit/ui_typing.h"
#include "platform/uikit/uikit.h"

namespace platform::testing {
namespace {

using namespace platform::selector_literals;

// Shared by the hooks, overrides and observers below, some of which capture nothing. SetUp empties
// it.
std::vector<std::string>& events() {
  static std::vector<std::string> log;
  return log;
}

// An app view controller that overrides viewDidAppear: and calls super.
class ListController : public UIViewController {
  QVX_OBJECT(ListController)
 protected:
  ListController() = default;
};

QVX_DEFINE_CLASS(ListController, "Demo.ListController", UIViewController) {
  // Assigns the class to the app's own binary, whereas UIKit's classes report kUIKitImagePath.
  builder.image("/app/Demo.app/Demo");
  builder.method("viewDidLoad",
                 [](ListController& self) { events().push_back(self.title() + ".viewDidLoad"); });
  builder.method("viewDidAppear:", [](ListController& self, bool animated) {
    // Logged before the call to super, so this entry comes ahead of the one from a hook on
    // UIViewController.
    events().push_back(self.title() + ".appDidAppear");
    // Without this call a hook placed on the superclass would not run for this controller.
    superSend<void>(self, "viewDidAppear:"_sel, animated);
  });
}

// Installs a block hook on `cls` for a one-BOOL lifecycle selector, the way the agent does:
// the backup selector gets the original, the hook reaches it with a super-send from `cls`.
void hookLifecycle(Class* cls, const char* name, const char* backupName) {
  Sel sel = Sel::named(name);
  Sel backup = Sel::named(backupName);
  Method* original = class_getInstanceMethod(cls, sel);
  // A failed ASSERT leaves only this function, so the calling test carries on without the hook.
  ASSERT_NE(original, nullptr);
  BlockRef block = makeBlock([cls, sel, backup](UIViewController& self, bool animated) {
    events().push_back(self.title() + ".hook." + sel.name());
    // The class passed here is where the method lookup starts. The backup method is added to `cls`
    // itself, so the lookup begins there, even when `self` is of a subclass.
    msgSendSuper<void>(cls, &self, backup, animated);
  });
  // Has to come before the replacement below: it copies the current implementation, and afterwards
  // that would be the hook, which would then call itself without end. Adding fails if the class
  // already has the backup selector, so a backup name serves once per class.
  ASSERT_TRUE(class_addMethod(cls, backup, original->implementation(), original->typeEncoding()));
  method_setImplementation(original, imp_implementationWithBlock(block));
}

// The title is the controller's name in the log. It is set before the view loads, so that even
// viewDidLoad is logged with it.
std::shared_ptr<UIViewController> controller(const std::string& title, Class* cls = nullptr) {
  auto vc = UIViewController::make(cls);
  vc->setTitle(title);
  return vc;
}

class UIKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIApplication::resetSharedApplicationForTesting();
    events().clear();
  }
  // The tests change state that the whole process shares, so it is put back for whatever runs
  // next. The device is reset only here, as a test alters its screen and version.
  void TearDown() override {
    UIApplication::resetSharedApplicationForTesting();
    Device::current().reset();
  }
};

TEST_F(UIKitTest, ApplicationIsMadeThroughInitAndDrivesTheLifecycle) {
  static int inits = 0;
  Class* appClass =
      ClassBuilder<>("Demo.Application", UIApplication::staticClass())
          .method("init",
                  [](UIApplication& self) -> Id {
                    ++inits;
                    // Starts the lookup at the superclass. An ordinary "init" message to self
                    // would find this override again and recurse.
                    return msgSendSuper<Id>(UIApplication::staticClass(), &self, "init"_sel);
                  })
          .registerClass();
  Class* delegateClass =
      ClassBuilder<>("Demo.AppDelegate", NSObject::staticClass())
          .method("application:didFinishLaunchingWithOptions:",
                  [](Object&, const Id&, const Id&) {
                    events().push_back("delegate.didFinishLaunching");
                    return true;
                  })
          .method("applicationDidEnterBackground:",
                  [](Object&, const Id& app) {
                    auto a = std::dynamic_pointer_cast<UIApplication>(app);
                    // Records the state as the delegate sees it, which shows that the state
                    // changes before the delegate is called.
                    events().push_back("delegate.didEnterBackground state=" +
                                       std::to_string(static_cast<long>(a->applicationState())));
                  })
          .registerClass();
  // Creates the application through the overridden "init", which the counter confirms ran once.
  // Launching is a separate step, so observers can still be added before the first notification.
  auto app = UIApplication::main(appClass, delegateClass);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(UIApplication::sharedApplication(), app);
  EXPECT_EQ(object_getClass(app), appClass);
  EXPECT_TRUE(app->connectedScenes().empty());

  auto& center = NotificationCenter::defaultCenter();
  const char* names[] = {
      UIApplicationDidFinishLaunchingNotification,  UIApplicationDidBecomeActiveNotification,
      UIApplicationWillResignActiveNotification,    UIApplicationDidEnterBackgroundNotification,
      UIApplicationWillEnterForegroundNotification, UIApplicationWillTerminateNotification};
  // Its address is the identity shared by the observers below, so a single removeObserver call
  // takes them away together.
  int token = 0;
  for (const char* name : names) {
    // Captures the application by reference, so the observers must be gone before this test
    // returns.
    center.addObserver(&token, name, [&app](const Notification& n) {
      EXPECT_EQ(n.object, app);
      events().push_back(n.name +
                         " state=" + std::to_string(static_cast<long>(app->applicationState())));
    });
  }
  app->finishLaunching();
  app->enterBackground();
  app->enterForeground();
  app->terminate();
  center.removeObserver(&token);

  // States are 0 for active, 1 for inactive and 2 for background. Resigning active is announced
  // while the state is still 0, and entering the foreground while it is still 2; the state moves
  // on after these notices. Within a step the delegate is told before the notification goes out.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "delegate.didFinishLaunching",
                          "UIApplicationDidFinishLaunchingNotification state=1",
                          "UIApplicationDidBecomeActiveNotification state=0",
                          "UIApplicationWillResignActiveNotification state=0",
                          "delegate.didEnterBackground state=2",
                          "UIApplicationDidEnterBackgroundNotification state=2",
                          "UIApplicationWillEnterForegroundNotification state=2",
                          "UIApplicationDidBecomeActiveNotification state=0",
                          "UIApplicationWillTerminateNotification state=0",
                      }));
}

TEST_F(UIKitTest, SendEventGoesThroughTheRuntime) {
  static int seen = 0;
  Class* appClass =
      ClassBuilder<>("EventCountingApplication", UIApplication::staticClass()).registerClass();
  auto app = UIApplication::main(appClass);
  // The subclass only inherits this method, so the lookup returns the one that belongs to
  // UIApplication.
  Method* original = class_getInstanceMethod(appClass, "sendEvent:"_sel);
  BlockRef hook = makeBlock([appClass](UIApplication& self, const std::shared_ptr<UIEvent>& e) {
    if (e->type() == UIEventType::Touches) ++seen;
    msgSendSuper<void>(appClass, &self, "qvxSendEvent:"_sel, e);
  });
  ASSERT_TRUE(class_addMethod(appClass, "qvxSendEvent:"_sel, original->implementation(),
                              original->typeEncoding()));
  // Adds an override to the subclass instead of replacing the implementation of the method found
  // above. Replacing it would change UIApplication itself, and with it the applications of other
  // tests.
  ASSERT_TRUE(class_addMethod(appClass, "sendEvent:"_sel, imp_implementationWithBlock(hook),
                              original->typeEncoding()));
  // An ordinary C++ call, yet it must reach the hook just as the message below does. Both events
  // pass through the hook, but only the first is of the counted type, so the total is 1.
  app->sendEvent(UIEvent::make(UIEventType::Touches));
  msgSend<void>(app, "sendEvent:"_sel, UIEvent::make(UIEventType::Motion));
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(msgSend<long>(app, "applicationState"_sel), 1);  // inactive until launched
}

TEST_F(UIKitTest, ContainersDriveHookedLifecycleInOrder) {
  // The hook stays on UIViewController after this test, so controllers made by later tests log
  // through it as well. Those tests must allow for such entries if they read the log.
  hookLifecycle(UIViewController::staticClass(), "viewDidAppear:", "viewDidAppear_QVX:");
  auto window = UIWindow::make();
  EXPECT_EQ(window->screen(), UIScreen::mainScreen());
  auto root = controller("root", ListController::staticClass());
  auto nav = UINavigationController::make(root);
  nav->setTitle("nav");
  window->setRootViewController(nav);
  // Nothing has appeared up to this point. Showing the window starts the appearance of the
  // navigation controller and then of its root.
  window->makeKeyAndVisible();
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(UIApplication::sharedApplication()->keyWindow(), window);
  EXPECT_EQ(root->navigationController(), nav);
  EXPECT_EQ(root->nextResponder(), nav);

  auto detail = controller("detail");
  nav->pushViewController(detail, true);
  EXPECT_EQ(nav->topViewController(), detail);
  EXPECT_EQ(nav->popViewControllerAnimated(true), detail);
  EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);  // only the root left
  // The app override and its superclass's hook each run once per appearance.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "root.viewDidLoad",
                          "nav.hook.viewDidAppear:",
                          "root.appDidAppear",
                          "root.hook.viewDidAppear:",
                          "detail.hook.viewDidAppear:",
                          "root.appDidAppear",
                          "root.hook.viewDidAppear:",
                      }));

  auto second = controller("second");
  auto third = controller("third");
  nav->pushViewController(second, false);
  nav->pushViewController(third, false);
  // Returns the removed controllers from the bottom of the stack upwards, so the one pushed first
  // comes first.
  NSArray popped = nav->popToRootViewControllerAnimated(false);
  ASSERT_EQ(popped.size(), 2u);
  EXPECT_EQ(popped[0], second);
  EXPECT_EQ(popped[1], third);
  EXPECT_TRUE(nav->popToViewController(third, false).empty());  // no longer on the stack
  EXPECT_FALSE(third->isAppearing());
}

TEST_F(UIKitTest, TabSelectionAndSplitDetailGoThroughTheirRuntimeMethods) {
  // Kept apart from the shared log, and static because the override below captures nothing.
  static std::vector<std::string> selected;
  Class* tabs =
      ClassBuilder<>("Demo.Tabs", UITabBarController::staticClass())
          .method("setSelectedViewController:",
                  [](UITabBarController& self, const std::shared_ptr<UIViewController>& vc) {
                    selected.push_back(vc->title());
                    msgSendSuper<void>(UITabBarController::staticClass(), &self,
                                       "setSelectedViewController:"_sel, vc);
                  })
          .registerClass();
  auto tabBar = UITabBarController::make(tabs);
  auto first = controller("first");
  auto second = controller("second");
  tabBar->setViewControllers({first, second});
  auto window = UIWindow::make();
  window->setRootViewController(tabBar);
  window->makeKeyAndVisible();
  EXPECT_TRUE(first->isAppearing());
  // Selecting by index has to go through the overridden setter.
  tabBar->setSelectedIndex(1);
  EXPECT_EQ(tabBar->selectedIndex(), 1u);
  EXPECT_EQ(tabBar->selectedViewController(), second);
  EXPECT_TRUE(second->isAppearing());
  EXPECT_FALSE(first->isAppearing());
  // The first tab was shown without a call to the setter, so only the later change is recorded.
  EXPECT_EQ(selected, std::vector<std::string>{"second"});

  auto split = UISplitViewController::make();
  auto master = controller("master");
  split->setViewControllers({master});
  // The split view held just the master, so the detail controller is added as its second child.
  split->showDetailViewController(controller("detail"), nullptr);
  ASSERT_EQ(split->viewControllers().size(), 2u);
  EXPECT_EQ(split->viewControllers()[1]->title(), "detail");
  // Loaded from an archive: the stack or the children come from the coder; an archive without
  // them, or with anything but controllers in them, gives no controller.
  auto root = controller("root");
  auto coder = create<NSCoder>();
  coder->encodeObjects({root}, UINavigationController::kCoderKey);
  auto fromCoder = UINavigationController::makeWithCoder(coder);
  ASSERT_TRUE(fromCoder);
  EXPECT_EQ(fromCoder->topViewController(), root);
  auto splitCoder = create<NSCoder>();
  splitCoder->encodeObjects({controller("primary"), controller("secondary")},
                            UISplitViewController::kCoderKey);
  ASSERT_TRUE(UISplitViewController::makeWithCoder(splitCoder));
  // The same coder is read a second time, so decoding must not use up its contents.
  EXPECT_EQ(UISplitViewController::makeWithCoder(splitCoder)->viewControllers().size(), 2u);
  auto wrong = create<NSCoder>();
  // The key is the right one for a navigation controller, but the object under it is a coder and
  // not a controller. The type must be checked, not just the presence of the key.
  wrong->encodeObjects({create<NSCoder>()}, UINavigationController::kCoderKey);
  EXPECT_FALSE(UINavigationController::makeWithCoder(create<NSCoder>()));
  EXPECT_FALSE(UINavigationController::makeWithCoder(wrong));
  EXPECT_FALSE(UISplitViewController::makeWithCoder(wrong));
}

TEST_F(UIKitTest, DeviceAndScreenReflectTheSimulatedDevice) {
  EXPECT_EQ(UIDevice::current()->systemName(), "tvOS");
  EXPECT_EQ(UIDevice::current()->model(), "Apple TV");
  // The screen is set on the simulated device and read back through UIScreen, as 320 by 568 points
  // at scale 2. A window made without a frame takes that size too.
  Device::current().setScreen(ScreenFacts{320, 568, 2});
  UIDevice::current()->setSystemVersion("16.4");
  UIDevice::current()->setSimulator(true);
  EXPECT_EQ(UIDevice::current()->systemVersion(), "16.4");
  EXPECT_TRUE(UIDevice::current()->isSimulator());
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 320, 568));
  EXPECT_EQ(UIScreen::mainScreen()->scale(), 2);
  EXPECT_EQ(UIWindow::make()->frame(), CGRectMake(0, 0, 320, 568));
  EXPECT_NE(UIScreen::mainScreen()->description().find("bounds = {{0, 0}, {320, 568}}"),
            std::string::npos);
  for (const char* name : {"UIApplication", "UIViewController", "UINavigationController",
                           "UITabBarController", "UISplitViewController", "UIWindow", "UIScreen"}) {
    Class* cls = NSClassFromString(name);
    // The name is added to the message because the loop would otherwise not show which class was
    // not found.
    ASSERT_NE(cls, nullptr) << name;
    EXPECT_STREQ(class_getImageName(cls), kUIKitImagePath);
  }
  EXPECT_EQ(NSClassFromString("Demo.ListController"), ListController::staticClass());
}

}  // namespace
}  // namespace platform::testing

namespace platform::testing {
namespace {

TEST_F(UIKitTest, BackgroundTasksAreNumberedFromOneAndEndOnce) {
  auto app = UIApplication::sharedApplication();
  EXPECT_TRUE(app->runningBackgroundTasks().empty());
  // Numbering starts at 1 because SetUp gave this test a new application. A task may also be begun
  // without a handler, as the next line does.
  const auto first = app->beginBackgroundTaskWithExpirationHandler([] {});
  const auto second = app->beginBackgroundTaskWithExpirationHandler(nullptr);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(app->runningBackgroundTasks(), (std::vector<unsigned long>{1, 2}));

  app->endBackgroundTask(first);
  app->endBackgroundTask(first);                                // already ended
  app->endBackgroundTask(UIApplication::UIBackgroundTaskInvalid);  // never a task
  app->endBackgroundTask(99);                                   // unknown
  EXPECT_EQ(app->runningBackgroundTasks(), (std::vector<unsigned long>{2}));
  // Task 1 has ended and its number is free, but the counter goes on to 3, so an old identifier
  // can never end a newer task.
  EXPECT_EQ(app->beginBackgroundTaskWithExpirationHandler([] {}), 3u);  // no reuse
}

TEST_F(UIKitTest, ExpiryRunsTheHandlersOfTheRunningTasksWhichMayEndThem) {
  auto app = UIApplication::sharedApplication();
  std::vector<unsigned long> expired;
  // Declared ahead of the call because the handler needs the identifier that the call returns. The
  // capture is by reference, so the handler sees the value assigned after it was created.
  unsigned long first = 0;
  first = app->beginBackgroundTaskWithExpirationHandler([&] {
    expired.push_back(first);
    // Ends its own task while the expiry is still going through the tasks, which must not disturb
    // the handlers still to come.
    app->endBackgroundTask(first);
  });
  // This task is ended before the expiry, so its marker 99 must not turn up in the list.
  const auto ended = app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back(99); });
  app->endBackgroundTask(ended);
  const auto kept = app->beginBackgroundTaskWithExpirationHandler([&] { expired.push_back(3); });
  // Counts the two tasks that were still running, the first and the kept one.
  EXPECT_EQ(app->expireBackgroundTasks(), 2u);
  EXPECT_EQ(expired, (std::vector<unsigned long>{first, 3}));
  // Expiry runs the handlers but ends no task by itself. The kept task's handler did not end it,
  // so it is still listed.
  EXPECT_EQ(app->runningBackgroundTasks(), (std::vector<unsigned long>{kept}));
}

TEST_F(UIKitTest, BareControlAndCellClassesAreViewsOfTheirOwnNames) {
  for (Class* cls : {UIControl::staticClass(), UITableViewCell::staticClass(),
                     UICollectionViewCell::staticClass()}) {
    // The class object passed in decides what the instance is at runtime, although the pointer is
    // typed as UIView.
    auto view = UIView::make(cls);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object_getClass(view), cls);
    EXPECT_EQ(NSClassFromString(cls->name()), cls);
    EXPECT_TRUE(view->isKindOfClass(UIView::staticClass()));
  }
}

TEST_F(UIKitTest, EditableTextViewsKeepTextAndSecureEntry) {
  auto searchBar = UISearchBar::make("query");
  EXPECT_EQ(NSClassFromString("UISearchBar"), UISearchBar::staticClass());
  EXPECT_TRUE(searchBar->isKindOfClass(UIView::staticClass()));
  EXPECT_FALSE(searchBar->isKindOfClass(UIControl::staticClass()));
  auto textField = UITextField::make("query");
  auto textView = UITextView::make("query");
  // Plain pointers to the common interface; the shared pointers above own the objects and outlive
  // the loop.
  const std::vector<EditableText*> editables = {searchBar.get(), textField.get(), textView.get()};
  for (EditableText* editable : editables) {
    EXPECT_EQ(editable->text(), "query");
    EXPECT_FALSE(editable->isSecureTextEntry());
    editable->setSecureTextEntry(true);
    // Clearing the text comes after switching on secure entry, to show that the one leaves the
    // other alone. No text reads back as nullopt, not as an empty string.
    editable->setText(std::nullopt);
    EXPECT_TRUE(editable->isSecureTextEntry());
    EXPECT_EQ(editable->text(), std::nullopt);
  }
}

TEST_F(UIKitTest, ASearchBarKeepsItsTextInItsSearchField) {
  auto bar = UISearchBar::make("query", CGRectMake(0, 0, 100, 20));
  const auto field = bar->searchTextField();
  ASSERT_TRUE(field);
  // The field is of a subclass of UITextField with its own name, so a comparison of exact classes
  // with UITextField would not match it.
  EXPECT_EQ(object_getClass(field), NSClassFromString("UISearchTextField"));
  EXPECT_TRUE(field->isKindOfClass(UITextField::staticClass()));
  // The field is the bar's only subview, so anything that walks the view tree meets it once.
  EXPECT_EQ(bar->subviews(), (std::vector<std::shared_ptr<UIView>>{field}));
  EXPECT_EQ(field->text(), "query");

  // The bar's text and traits are the field's, whichever side sets them.
  field->setText("other");
  EXPECT_EQ(bar->text(), "other");
  bar->setSecureTextEntry(true);
  EXPECT_TRUE(field->isSecureTextEntry());
  const auto red = UIColor::redColor();
  bar->setTextColor(red);
  EXPECT_EQ(field->textColor(), red);

  // The field fills the bar whatever its size, and takes the bar's touches.
  bar->setFrame(CGRectMake(10, 30, 200, 44));
  // The field's frame is in the bar's coordinates: it starts at (0, 0) although the bar sits at
  // (10, 30). A change of bounds must resize it just as a change of frame does.
  EXPECT_EQ(field->frame(), CGRectMake(0, 0, 200, 44));
  bar->setBounds(CGRectMake(0, 0, 150, 40));
  EXPECT_EQ(field->frame(), CGRectMake(0, 0, 150, 40));
  // The point is in the bar's own coordinates, and the field covers the whole bar, so it is hit
  // instead of the bar.
  EXPECT_EQ(bar->hitTest(CGPoint{5, 5}), field);

  // Typing goes into the field; the notifications still name the bar.
  auto typed = UISearchBar::make(std::nullopt, CGRectMake(0, 0, 100, 20));
  std::vector<const void*> senders;
  auto& center = NotificationCenter::defaultCenter();
  const auto token = center.addObserverForName(
      UITextFieldTextDidChangeNotification,
      [&senders](const Notification& note) { senders.push_back(note.object.get()); });
  TypingDriver(typed).type("ab");
  center.removeObserver(token);
  EXPECT_EQ(typed->searchTextField()->text(), "ab");
  // Cast to Object first, because the notification holds its sender as that type. Turned straight
  // into a void pointer, the same view could have another address.
  const void* sender = static_cast<const Object*>(typed.get());
  // One notification for each typed character, both naming the bar.
  EXPECT_EQ(senders, (std::vector<const void*>{sender, sender}));
}

TEST_F(UIKitTest, ASearchBarsTextIsDrawnOnceByItsField) {
  // Green text on a white bar, drawn at one font pixel per point.
  auto bar = UISearchBar::make("W", CGRectMake(0, 0, 20, 20));
  bar->setBackgroundColor(UIColor::whiteColor());
  bar->setTextColor(UIColor::colorWithRed(0, 1, 0, 1));
  const auto greenPixels = [&] {
    // At scale 1 the context is 20 by 20 pixels, opaque, with one pixel per point.
    UIGraphicsBeginImageContextWithOptions(CGSize{20, 20}, true, 1.0);
    bar->drawViewHierarchyInRect(bar->bounds(), false);
    // The image has to be taken before the context is ended on the next line.
    const auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    std::size_t n = 0;
    const auto& rgba = image->bitmap()->rgba;
    // Steps through the pixels four bytes at a time and adds 1 for a green one. White has red at
    // 255 and fails the first test, while full green, with red 0 and green 255, passes both. The
    // limits leave room for blended edges of the letter.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) n += rgba[i] < 100 && rgba[i + 1] > 150;
    return n;
  };
  const std::size_t drawn = greenPixels();
  EXPECT_GT(drawn, 0u);
  // With the field hidden, any green left would have been drawn by the bar itself.
  bar->searchTextField()->setHidden(true);
  EXPECT_EQ(greenPixels(), 0u) << "the bar draws no text of its own";
}

}  // namespace
}  // namespace platform::testing
