/*
 * Drives the installed navigation, control and gesture hooks through simulated app activity and
 * compares the names of the automatic user actions they open. TouchTest collects those names in
 * `created`, in order of creation, while a TouchTarget notes which of its methods ran, with what
 * sender and under which action. Together they show that the app's own code still runs, and runs
 * inside the action opened for it.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "tests/agent/classic/Instrumentation/touch_fixture.h"

namespace qvx::testing {
namespace {

using namespace platform;

class NavigationHooksTest : public TouchTest {};

TEST_F(NavigationHooksTest, PopsAreNamedAfterTheScreenBeingLeft) {
  auto root = UIViewController::make();
  auto nav = UINavigationController::make(root);
  nav->popToRootViewControllerAnimated(false);  // nothing to pop, still a touch on back
  auto cart = UIViewController::make();
  cart->navigationItem()->setTitle(std::string("Cart"));
  nav->pushViewController(cart, false);
  nav->popViewControllerAnimated(false);
  nav->pushViewController(UIViewController::make(), false);
  nav->popToViewController(root, false);
  nav->pushViewController(cart, false);
  // From here titles are withheld: leaving the same Cart screen gave "Touch on Cart Back" above
  // and now falls back to the generic name, as an untitled screen does.
  setProperties({{"QVXUIActionNamePrivacy", Value(true)}});
  nav->popViewControllerAnimated(false);
  EXPECT_EQ(created, (std::vector<std::string>{"Touch on navigation back", "Touch on Cart Back",
                                               "Touch on navigation back",
                                               "Touch on navigation back"}));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(NavigationHooksTest, AButtonsUIActionIsNamedLikeATouchOnIt) {
  std::string during;
  auto buy = UIButton::make(std::string("Buy"));
  // The handler reads the current name itself, so `during` is filled only if the action is already
  // open when the app's code runs.
  buy->addAction(UIAction::make("Buy", [&during](const auto&) { during = TouchTest::currentName(); }),
                 UIControlEventTouchUpInside);
  buy->simulateTap();
  EXPECT_EQ(created, std::vector<std::string>{"Touch on Buy"});
  EXPECT_EQ(during, "Touch on Buy");
  advance(30);
  EXPECT_NE(Manager::checkCurrentAutoUserActionExists(), nullptr);  // delayed time-out
  // Without a sender there is no title to take, so the name ends in "nil".
  UIAction::make("Menu", nullptr)->performWithSender(nullptr, nullptr);
  EXPECT_EQ(created.back(), "Touch on nil");
}

TEST_F(NavigationHooksTest, GestureItemsArePassedOnByTheirArguments) {
  const auto recogniser = UIGestureRecognizer::make();
  const auto target = TouchTarget::make();
  auto gone = TouchTarget::make();
  auto book = control_hooks::attachBookkeeping(recogniser.get());
  book->actionListArray.emplace();
  // The number of colons decides the call: "pan" runs without arguments, "pan:" gets the
  // recogniser, and "pan:with:" is not called, which leaves two calls from the three items with a
  // living target.
  for (const auto& [who, action] : std::vector<std::pair<Id, const char*>>{
           {target, "pan"}, {target, "pan:"}, {target, "pan:with:"}, {gone, "pan:"}}) {
    book->actionListArray->push_back(
        QVXActionListItem::initWithTarget(who, Sel::named(action), 0, true));
  }
  // Freed before the gesture is processed, so the fourth item finds its target nil and is logged
  // instead of called.
  gone.reset();
  msgSend(Manager::getTargetInstance(), QVX_SEL("processGestureAction:"), Id(recogniser));
  EXPECT_EQ(created, std::vector<std::string>{"Initiate TouchTarget-pan"});
  ASSERT_EQ(target->calls.size(), 2u);
  EXPECT_EQ(target->calls[0].sender, nullptr);
  EXPECT_EQ(target->calls[1].sender, recogniser);
  EXPECT_EQ(target->calls[1].during, "Initiate TouchTarget-pan");
  EXPECT_EQ(linesWith("processGestureAction => item.target:nil, bypassing calling action=pan:").size(),
            1u);

  // A first item without target opens no action; the others still run.
  book->actionListArray->erase(book->actionListArray->begin(), book->actionListArray->begin() + 3);
  // The list is now the freed target's item followed by "pan" on the living one: `created` stays
  // at one name while the recorded calls rise from two to three.
  book->actionListArray->push_back(QVXActionListItem::initWithTarget(target, Sel::named("pan"), 0, true));
  msgSend(Manager::getTargetInstance(), QVX_SEL("processGestureAction:"), Id(recogniser));
  EXPECT_EQ(created.size(), 1u);
  EXPECT_EQ(target->calls.size(), 3u);
}

}  // namespace
}  // namespace qvx::testing
