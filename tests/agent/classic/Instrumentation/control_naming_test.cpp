/*
 * Checks how the manager names a control, sorts it into a kind, writes its events as text and
 * decides whether it is excluded. Titles depend on the control's content, the privacy property and
 * a custom name, so one table runs each control through four such settings. Exclusion depends on
 * lists installed in the manager; a new list replaces the one before, so the order of the install
 * calls and checks matters.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Startup/quorvane_swiftui.h"
#include "tests/agent/classic/Instrumentation/touch_fixture.h"

namespace qvx::testing {
namespace {

using namespace platform;

// Runtime classes stay registered for the whole process, and the title table asks for MyKnob once
// per column. Looking the name up first returns the existing class, whose superclass is then not
// compared with the argument.
Class* subclass(const std::string& name, Class* superclass) {
  if (Class* known = NSClassFromString(name)) return known;
  rt::ClassDefinition def;
  def.name = name;
  def.superclass = superclass;
  return rt::registerClass(std::move(def));
}

// getTitle writes through its pointers. The type pointer may be null when only the title is
// wanted.
std::string titleOf(const Id& sender, std::string* type = nullptr) {
  std::string title;
  QVXInternalActionManager::getTitle(&title, type, sender);
  return title;
}

class ControlNamingTest : public TouchTest {};

TEST_F(ControlNamingTest, TitlesFollowTheControlPrivacyAndCustomName) {
  struct Row {
    const char* what;
    // A factory, not a finished control: each column needs a fresh one, or the custom name given
    // in column 2 would still be there in column 3.
    std::function<Id()> make;
    // privacy off, privacy on, custom name "", custom name "Pay"
    std::array<const char*, 4> titles;
  };
  // The toolbar holds its items; the button's target is only a weak reference.
  std::vector<Id> toolbarItems;
  // The toolbar button has no title of its own; "Save" belongs to the item that is its target. The
  // item must be stored before addTarget, because a weak target would otherwise be gone when the
  // title is read. The list is captured by reference and so has to outlive the rows.
  const auto barItem = [&toolbarItems](std::shared_ptr<UIImage> image) {
    return [image, &toolbarItems] {
      auto bar = UIView::make<UIControl>(uikitClassNamed("UIToolbarButton"));
      toolbarItems.push_back(UIBarButtonItem::make(std::string("Save"), image));
      bar->addTarget(toolbarItems.back(), Sel::named("save:"), 0x40);
      return Id(bar);
    };
  };
  const Row rows[] = {
      {"titled button", [] { return Id(UIButton::make(std::string("Buy"))); },
       {"Touch on Buy", "Touch on Button", "Touch on Button", "Touch on Pay"}},
      {"bare button", [] { return Id(UIButton::make()); },
       {"Touch on Button", "Touch on Button", "Touch on Button", "Touch on Pay"}},
      {"attributed title only",
       [] {
         auto b = UIButton::make();
         b->setAttributedTitle("Gift", 0);
         return Id(b);
       },
       {"Touch on Gift", "Touch on Button", "Touch on Button", "Touch on Pay"}},
      {"accessibility label only",
       [] {
         auto b = UIButton::make();
         b->setAccessibilityLabel("Help");
         return Id(b);
       },
       {"Touch on Help", "Touch on Button", "Touch on Button", "Touch on Pay"}},
      {"segment selected",
       [] {
         auto s = UISegmentedControl::make({"S", "M"});
         s->setSelectedSegmentIndex(1);
         return Id(s);
       },
       {"Touch on M", "Touch on SegmentedControlButton", "Touch on SegmentedControlButton",
        "Touch on Pay"}},
      {"no segment selected", [] { return Id(UISegmentedControl::make({"S", "M"})); },
       {"Touch on SegmentedControlButton", "Touch on SegmentedControlButton",
        "Touch on SegmentedControlButton", "Touch on Pay"}},
      {"toolbar item with title", barItem(nullptr),
       {"Touch on Save", "Touch on BarButton", "Touch on BarButton", "Touch on Pay"}},
      {"toolbar item with image", barItem(UIImage::make()),
       {"Touch on Save", "Touch on BarButtonImage", "Touch on BarButtonImage", "Touch on Pay"}},
      {"page control",
       [] {
         auto p = UIPageControl::make(4);
         p->setCurrentPage(2);
         return Id(p);
       },
       {"Initiate PageView Index 2", "Initiate PageView Index 2", "Initiate PageView",
        "Initiate PageView Index 2"}},
      {"other control",
       [] { return Id(UIView::make<UIControl>(subclass("MyKnob", UIControl::staticClass()))); },
       {"Touch on MyKnob", "Touch on MyKnob", "Touch on MyKnob", "Touch on Pay"}},
  };
  for (const auto& row : rows) {
    for (int column = 0; column < 4; ++column) {
      SCOPED_TRACE(std::string(row.what) + " column " + std::to_string(column));
      // Set again in every round, so that privacy is on in column 1 only and does not reach the
      // custom name columns or the next row.
      setProperties({{"QVXUIActionNamePrivacy", Value(column == 1)}});
      const Id control = row.make();
      // An empty custom name is not the same as none: it hides the content like privacy does, so
      // "Buy" becomes "Button". Page controls differ, as "" drops the index and "Pay" changes
      // nothing.
      if (column >= 2) {
        qvxCustomControlName(std::static_pointer_cast<UIControl>(control),
                             Value(std::string(column == 2 ? "" : "Pay")));
      }
      EXPECT_EQ(titleOf(control), row.titles[static_cast<std::size_t>(column)]);
    }
  }
  // A UIAction performed without sender names its sender's absence.
  std::string type;
  EXPECT_EQ(titleOf(nullptr, &type), "Touch on nil");
  titleOf(UIPageControl::make(), &type);
  EXPECT_EQ(type, "UIPageControl");
}

TEST_F(ControlNamingTest, KindsAndEventTexts) {
  const auto button = UIButton::make();
  const auto segmented = UISegmentedControl::make({"A"});
  const auto alert = UIButton::make(std::nullopt, uikitClassNamed("UIAlertButton"));
  const auto toolbar = UIView::make<UIControl>(uikitClassNamed("UIToolbarTextButton"));
  const auto pages = UIPageControl::make();
  const auto plain = UIView::make<UIControl>(UIControl::staticClass());
  // The kind depends on control and event together: 0x1000 is 0 for a button, 2 for a segmented
  // control and 3 for a page control. An alert button gives 0 for 0x40, where an ordinary button
  // gives 1.
  const struct {
    Id control;
    uint64_t events;
    int32_t kind;
  } rows[] = {{button, 0x1000, 0},   {button, 0x40, 1},     {button, 0x2000, 0},
              {segmented, 0x40, 0},  {segmented, 0x1000, 2}, {pages, 0x1000, 3},
              {alert, 0x40, 0},      {toolbar, 0x1, 1},      {plain, 0x41, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(class_getName(row.control->isa())) + " " + std::to_string(row.events));
    EXPECT_EQ(Manager::kindOfTypeForControl(row.control, row.events), row.kind);
  }
  // Names are listed from the lowest bit up: 0x41 is 0x1 plus 0x40, and 0x81000 is 0x1000 plus
  // 0x80000.
  EXPECT_EQ(Manager::controlEventsToString(0x41),
            "{ UIControlEventTouchDown, UIControlEventTouchUpInside } ");
  EXPECT_EQ(Manager::controlEventsToString(0x81000),
            "{ UIControlEventValueChanged, UIControlEventEditingDidEndOnExit } ");
  EXPECT_EQ(Manager::controlEventsToString(0), "{ ");
  EXPECT_EQ(Manager::controlEventsToString(0x2000), "{ ");
}

TEST_F(ControlNamingTest, ExclusionByClassNameAndKind) {
  const Id shopButton = UIButton::make(std::nullopt, subclass("Shop.BuyButton", UIButton::staticClass()));
  // A stored name matches the full class name or the part after the module's dot. Case counts, and
  // the module name alone matches nothing.
  for (const auto& [stored, excluded] :
       std::vector<std::pair<std::string, bool>>{{"BuyButton", true},
                                                 {"Shop.BuyButton", true},
                                                 {"buybutton", false},
                                                 {"Shop", false}}) {
    Manager::installExcludedUserClasses({stored});
    EXPECT_EQ(Manager::isTypeExcludedForControl(shopButton), excluded) << stored;
  }
  // Clears the last stored name, so that the checks by kind below are not affected by it.
  Manager::installExcludedUserClasses({});
  EXPECT_FALSE(Manager::isTypeExcludedForControl(nullptr));

  const Id swipe = UIButton::make(std::nullopt, uikitClassNamed("UISwipeActionButton"));
  const Id alert = UIButton::make(std::nullopt, uikitClassNamed("UIAlertButton"));
  const Id toolbar = UIView::make<UIControl>(uikitClassNamed("_UIButtonBarButton"));
  // "Button" covers the shop's subclass but neither the swipe nor the alert button, although both
  // are built as buttons.
  Manager::installExcludingControls({"Button"}, {});
  EXPECT_FALSE(Manager::isTypeExcludedForControl(swipe));
  EXPECT_FALSE(Manager::isTypeExcludedForControl(alert));
  EXPECT_TRUE(Manager::isTypeExcludedForControl(shopButton));
  // The new list replaces the old one, so the shop button is allowed again. The swipe button now
  // falls under "TableView" and the bar button under "ToolBar".
  Manager::installExcludingControls({"TableView", "ToolBar", "SegmentedControl", "PageView"}, {});
  EXPECT_TRUE(Manager::isTypeExcludedForControl(swipe));
  EXPECT_FALSE(Manager::isTypeExcludedForControl(shopButton));
  EXPECT_TRUE(Manager::isTypeExcludedForControl(toolbar));
  EXPECT_TRUE(Manager::isTypeExcludedForControl(UISegmentedControl::make({})));
  EXPECT_TRUE(Manager::isTypeExcludedForControl(UIPageControl::make()));
}

}  // namespace
}  // namespace qvx::testing
