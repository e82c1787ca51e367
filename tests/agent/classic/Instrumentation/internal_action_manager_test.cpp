/*
 * Drives the manager's automatic user actions through their life: creation, time-out, replacement,
 * waiting for open requests or lifecycle children, and leaving. The manager keeps one current
 * action and a list of pending ones as static state, and the tests watch both along with the
 * number of inserted measurements and the log lines. The first action of a session gets a special
 * name and start time, so most tests call spendFirst before creating the actions they examine.
 * Time moves by explicit advances of the fixture's clock, which makes the limits exact.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"

#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "platform/runtime/runtime.h"
#include "tests/agent/classic/Instrumentation/manager_fixture.h"

namespace qvx::testing {
namespace {

TEST_F(ManagerTest, TheFirstActionIsNamedAfterTheAppAndStartsWithTheSession) {
  // Held by a delayed time-out: it started long before now.
  ASSERT_TRUE(Manager::createNewAutoUserActionWithName(std::string("Tap"), false, true));
  auto first = Manager::checkCurrentAutoUserActionExists();
  ASSERT_NE(first, nullptr);
  // The requested name "Tap" is dropped for the first action, and its start is moved back to the
  // session start; the second action keeps its own name and starts at the current time.
  EXPECT_EQ(first->getName(), "Loading ShopApp");
  EXPECT_EQ(first->getStartTime(), sessionStart());
  auto second = create("Tap");
  EXPECT_EQ(second->getName(), "Tap");
  EXPECT_EQ(second->getStartTime(), now());
}

TEST_F(ManagerTest, AFailedFirstCreationSpendsTheFlag) {
  globals_->setRunning(false);
  EXPECT_FALSE(Manager::createNewAutoUserActionWithName(std::string("Tap"), false, false));
  globals_->setRunning(true);
  // The refused attempt has already used up the special first name, so this action is called "Tap"
  // and not "Loading ShopApp".
  EXPECT_EQ(create("Tap")->getName(), "Tap");
}

TEST_F(ManagerTest, ActionsExpireAfterWholeMillisecondsPastTheTimeout) {
  spendFirst();
  struct Row {
    double after;
    bool kept;
  };
  // Elapsed time is cut to whole milliseconds before the comparison: 0.5009 s counts as 500 ms and
  // is still within the limit, while 0.501 s counts as 501 ms and is past it.
  for (const Row row : {Row{0.5009, true}, Row{0.501, false}}) {
    auto action = create("Tap");
    advance(row.after);
    EXPECT_EQ(Manager::checkCurrentAutoUserActionExists() == action, row.kept) << row.after;
    // Clears the current action so that the next row starts without one left over.
    Manager::removeAutoUserAction();
  }
  // A delayed time-out holds until reset; then the time-out counts from the reset.
  auto held = create("Hold", true);
  advance(3);
  EXPECT_EQ(Manager::checkCurrentAutoUserActionExists(), held);
  Manager::resetDelayedTimeout();
  advance(0.5);
  EXPECT_EQ(Manager::checkCurrentAutoUserActionExists(), held);
  // Together with the 0.5 s before, this makes 501 ms since the reset, the first whole millisecond
  // past the limit. The check below then answers null and also leaves the action.
  advance(0.001);
  EXPECT_EQ(Manager::checkCurrentAutoUserActionExists(), nullptr);
  EXPECT_TRUE(held->left());
}

TEST_F(ManagerTest, OpenRequestsAndLifecycleChildrenKeepAReplacedActionPending) {
  spendFirst();
  auto withRequest = create("Request");
  EXPECT_EQ(Manager::getInternalActionTagIdForRequestId(42).tagId(), withRequest->tagId());
  auto withLifecycle = create("Lifecycle");
  auto screen = Manager::enterLifecycleActionWithControllerName(std::string("Screen"));
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->parentAction(), withLifecycle);
  // Counted after the screen was entered, so that the comparison covers just the replacement of
  // the current action.
  const auto before = inserted();
  create("Next");
  EXPECT_EQ(Manager::pendingAutoUserActions(),
            (std::vector<QVXAction::Ptr>{withRequest, withLifecycle}));
  // Replacing an action that still waits for something must not send it yet; both stay in the
  // pending list in the order of their creation.
  EXPECT_EQ(inserted(), before);

  // The request's end leaves its action at once.
  Manager::setWebRequestEndTime(now().addingTimeInterval(0.2), 42, withRequest->tagId());
  EXPECT_TRUE(withRequest->left());
  // One insertion for the action whose request ended. The other stays pending because its screen
  // child is still open.
  EXPECT_EQ(inserted(), before + 1);
  EXPECT_EQ(Manager::pendingAutoUserActions(), (std::vector<QVXAction::Ptr>{withLifecycle}));
  EXPECT_EQ(linesWith("Last web request 42 removed from pending auto user action").size(), 1u);
}

TEST_F(ManagerTest, EmptyActionsAreDiscardedOnlyWhenEmptyOnesAreNotSent) {
  spendFirst();
  // This action gets neither a request nor a child, so its replacement makes it leave at once, and
  // with the default setting it is still inserted.
  auto sent = create("Sent");
  const auto before = inserted();
  create("Next");
  EXPECT_TRUE(sent->left());
  EXPECT_EQ(inserted(), before + 1);

  setProperties({{"QVXSendEmptyAutoAction", platform::Value(false)}});
  // This is the action named "Next", still current because the clock has not moved since its
  // creation.
  auto dropped = Manager::checkCurrentAutoUserActionExists();
  create("Last");
  EXPECT_TRUE(dropped->left());
  // The discarded action counts as left, but the insertion count stays where it was; the log line
  // with its tag is the remaining trace.
  EXPECT_EQ(inserted(), before + 1);
  EXPECT_EQ(linesWith("Create discarding auto user action tagID: " +
                      std::to_string(dropped->tagId()))
                .size(),
            1u);
}

TEST_F(ManagerTest, TheCreationCallbackMayRenameOrCancel) {
  spendFirst();
  auto kept = create("Kept");
  // The callback runs while the creation can still be stopped. A cancelled action makes the call
  // answer false and leaves the previous action current and untouched.
  Manager::setAutoUserActionCreationCallback([](const QVXAction::Ptr& a) { a->cancelAction(); });
  EXPECT_FALSE(Manager::createNewAutoUserActionWithName(std::string("Cancelled"), false, false));
  EXPECT_EQ(Manager::checkCurrentAutoUserActionExists(), kept);
  Manager::setAutoUserActionCreationCallback(
      [](const QVXAction::Ptr& a) { a->setName(std::string("Renamed")); });
  EXPECT_EQ(create("Original")->getName(), "Renamed");
  EXPECT_TRUE(kept->left());
}

TEST_F(ManagerTest, IntegrationOpensOrJoinsTheCurrentActionUntilItsTreeIsFull) {
  spendFirst();
  auto made = Manager::integrateActionWithName(std::string("Search"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getName(), "Search");
  const auto before = inserted();
  // The same action comes back because the second call joins it as a child and does not open a new
  // one, even though the names are equal.
  EXPECT_EQ(Manager::integrateActionWithName(std::string("Search")), made);
  EXPECT_EQ(inserted(), before + 1);  // the child, left at once
  EXPECT_EQ(db_->insertedCopy().back()->name(), "Search");

  QVXAction::Ptr answer = made;
  // Each successful call adds one child to the tree, and a null answer ends the loop. The bound of
  // 300 stops the test from running on if the limit were never applied.
  for (int i = 0; i < 300 && answer; ++i) answer = Manager::integrateActionWithName(std::string("More"));
  EXPECT_EQ(answer, nullptr);
  // The refused child is not counted: the size stops exactly at the maximum.
  EXPECT_EQ(made->totalTreeSize(), QVXAction::kMaxTreeSize);
  EXPECT_FALSE(
      linesWith("Discarding an action with name More, exceeded parent action tree size limit.")
          .empty());
}

TEST_F(ManagerTest, RequestEndsFindTheirPendingActionAndTagsNeedACurrentOne) {
  spendFirst();
  EXPECT_EQ(Manager::getInternalActionTagIdForRequestId(1).tagId(), 0);
  std::vector<QVXAction::Ptr> pending;
  // Every creation replaces the action before it, which then stays pending because its request is
  // open. The loop therefore leaves two pending actions and a current one, and "Current" pushes
  // the third into the list.
  for (uint32_t id = 1; id <= 3; ++id) {
    pending.push_back(create("Pending" + std::to_string(id)));
    const QVXTagInfo tag = Manager::getInternalActionTagIdForRequestId(id);
    EXPECT_EQ(tag.tagId(), pending.back()->tagId());
    EXPECT_EQ(tag.sessionId(), 7u);
    EXPECT_EQ(tag.visitorId(), 12345678901234u);
  }
  create("Current");
  ASSERT_EQ(Manager::pendingAutoUserActions(), pending);
  // With 0 as the action tag, the owner has to be found by the request number. The middle entry is
  // chosen so that a removal by position would show up in its neighbours.
  Manager::setWebRequestEndTime(now(), 2, 0);
  EXPECT_EQ(Manager::pendingAutoUserActions(),
            (std::vector<QVXAction::Ptr>{pending[0], pending[2]}));
  EXPECT_TRUE(pending[1]->left());
  EXPECT_EQ(pending[0]->webRequestCount(), 1);
  EXPECT_EQ(pending[2]->webRequestCount(), 1);
  // A request of no action changes nothing.
  Manager::setWebRequestEndTime(now(), 99, 0);
  EXPECT_EQ(Manager::pendingAutoUserActions().size(), 2u);
}

TEST_F(ManagerTest, ALifecycleActionWithoutCurrentActionGetsALoadingParent) {
  spendFirst();
  auto screen = Manager::enterLifecycleActionWithControllerName(std::string("Checkout"));
  ASSERT_NE(screen, nullptr);
  const auto parent = screen->parentAction();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->getName(), "Loading Checkout");
  EXPECT_TRUE(parent->createdForLifecycle());
  EXPECT_EQ(parent->totalTreeSize(), 2);  // charged once, for the new parent
  // With a current action, the lifecycle action joins it.
  auto again = Manager::enterLifecycleActionWithControllerName(std::string("Detail"));
  EXPECT_EQ(again->parentAction(), parent);
  // The parent, the first screen and the second screen make three.
  EXPECT_EQ(parent->totalTreeSize(), 3);
}

TEST_F(ManagerTest, SmallHelpers) {
  EXPECT_FALSE(Manager::isReactNativeApp());
  // The answer is worked out again after the class is registered, so an earlier false is not kept.
  // The first check needs a process in which this class does not exist yet.
  platform::ClassBuilder<>("RCTTouchHandler", platform::NSObject::staticClass()).registerClass();
  EXPECT_TRUE(Manager::isReactNativeApp());

  const auto url = platform::URL::string("https://shop.example/pay?x=1");
  ASSERT_TRUE(url.has_value());
  // With true the whole address becomes the name, query included; with false the host alone is
  // used.
  EXPECT_EQ(Manager::getWrappingActionNameForUrl(*url, true), "https://shop.example/pay?x=1");
  EXPECT_EQ(Manager::getWrappingActionNameForUrl(*url, false), "WebRequest(shop.example)");
  EXPECT_FALSE(Manager::setWebRequestStartTime(now(), 1));

  platform::Date::setDeviceUTCOffset(3600);
  // Milliseconds are cut, not rounded: 59.9996 s prints as 59.999 and does not roll over to the
  // next minute. The offset of 3600 s gives the hour 01.
  EXPECT_EQ(Manager::formatDateIncludeMS(platform::Date(59.9996)), "1970-01-01 01:00:59.999");
  // The offset is shared by the whole process, so it is put back for the tests that follow.
  platform::Date::setDeviceUTCOffset(0);
}

}  // namespace
}  // namespace qvx::testing
