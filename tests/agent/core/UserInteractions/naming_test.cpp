/*
 * Checks which view a touch is attributed to and how that view is named. The fixture builds a
 * window with a root view; a test adds views, sends an ended touch through `touchAt` and compares
 * the recorded path, component, name and name origin. Plain UIKit views are named by their place
 * in the hierarchy, while bridge views carry a prepared path that takes over when one lies under
 * the finger. The SwiftUI tests build such bridges by rendering an instrumented tree into the same
 * root, so rendering must come before the touch.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "agent/ios-core/Context/data_bridge_ui_view.h"
#include "agent/ios-core/Context/swiftui_view_paths.h"
#include "agent/ios-core/UserInteractions/ui_touches_manager.h"
#include "agent/ios-core/UserInteractions/ui_view_naming.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/core/UserInteractions/interaction_fakes.h"

namespace qvx {
namespace {

using platform::CGRectMake;
using platform::UIColor;
using platform::UIView;
using Origin = UIElement::NameOrigin;

class NamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared application is reset before the window is made, so that a key window from an
    // earlier test cannot take part in this one.
    platform::AppSandbox::setUpFresh("NamingApp");
    platform::UIApplication::resetSharedApplicationForTesting();
    window_ = platform::UIWindow::make();
    window_->makeKeyAndVisible();
    root_ = UIView::make(CGRectMake(0, 0, 375, 667));
    window_->addSubview(root_);
    // These fillers take indices 0 and 1, which puts the first view a test adds at index 2 in the
    // expected paths. They have no content and sit at y = 300, away from the points being touched.
    for (int i = 0; i < 2; ++i) root_->addSubview(UIView::make(CGRectMake(0, 300, 10, 10)));
  }

  // Records an ended touch at the point and answers its record (none when nothing was named).
  std::optional<PositionedTouch> touchAt(platform::CGPoint point) {
    // A new manager for each call keeps earlier touches out of the list, so the front record
    // belongs to this touch.
    UITouchesManager manager(std::make_shared<FixedScreen>(2.0), std::make_shared<ClockTimeline>());
    auto touch = platform::UITouch::make(window_, point);
    touch->setPhase(platform::UITouchPhase::Ended);
    manager.processTouch(*touch);
    if (manager.getTouches().empty()) return std::nullopt;
    return manager.getTouches().front();
  }

  std::shared_ptr<platform::UIWindow> window_;
  std::shared_ptr<UIView> root_;
};

// One row of the naming table: how to build the view and what the touch on it must report.
struct NamingCase {
  const char* what;
  std::function<std::shared_ptr<UIView>()> make;  // the third subview of the root, at (0, 0)
  const char* id;                                  // empty: no target
  const char* component;
  const char* name;
  Origin origin;
};

TEST_F(NamingTest, TheThirdSubviewIsNamedByItsPathTextAndMasking) {
  // A background colour is what makes an otherwise empty view count as a target.
  auto colored = [] {
    auto v = UIView::make(CGRectMake(0, 0, 100, 100));
    v->setBackgroundColor(UIColor::whiteColor());
    return v;
  };
  auto label = [](std::optional<std::string> text, std::string id) {
    auto l = platform::UILabel::make(std::move(text));
    l->setFrame(CGRectMake(0, 0, 100, 100));
    l->setAccessibilityIdentifier(std::move(id));
    return std::shared_ptr<UIView>(l);
  };
  // Mask markers are removed from the identifier and the rest names the path segment: "total
  // data-qv-mask" leaves "total". If nothing is left, the class name is used. A masked label
  // reports "***" instead of its text, while an accessibility id changes the path but not the
  // detected name.
  const NamingCase cases[] = {
      {"plain coloured view", colored, "/UIWindow/UIView[0]/UIView[2]", "UIView", "UIView",
       Origin::component},
      {"accessibility id",
       [&] {
         auto v = colored();
         v->setAccessibilityIdentifier("pay");
         return v;
       },
       "/UIWindow/UIView[0]/pay[2]", "UIView", "UIView", Origin::component},
      {"masked label", [&] { return label("4,20 EUR", "total data-qv-mask"); },
       "/UIWindow/UIView[0]/total[2]", "UILabel", "***", Origin::masked},
      {"markers only", [&] { return label("Hi", " data-qv-mask data-qvrum-mask "); },
       "/UIWindow/UIView[0]/UILabel[2]", "UILabel", "***", Origin::masked},
      {"label text", [&] { return label("Hello", ""); }, "/UIWindow/UIView[0]/UILabel[2]",
       "UILabel", "Hello", Origin::text},
      {"secure text field",
       [] {
         auto f = platform::UITextField::make("secret", CGRectMake(0, 0, 100, 100));
         // Secure entry marks the origin as masked, yet the reported name is the class name, so
         // "secret" does not reach the record.
         f->setSecureTextEntry(true);
         f->setBackgroundColor(UIColor::whiteColor());
         return std::shared_ptr<UIView>(f);
       },
       "/UIWindow/UIView[0]/UITextField[2]", "UITextField", "UITextField", Origin::masked},
      {"button title in its label",
       [] {
         auto b = platform::UIButton::make("Pay now");
         b->setFrame(CGRectMake(0, 0, 100, 100));
         // The title label needs a frame of its own to lie under the touch. It is then the deeper
         // target, which is why the path ends in UILabel[0] and the text is the name.
         b->titleLabel()->setFrame(CGRectMake(0, 0, 100, 100));
         return std::shared_ptr<UIView>(b);
       },
       "/UIWindow/UIView[0]/UIButton[2]/UILabel[0]", "UILabel", "Pay now", Origin::text},
      {"empty label is no target", [&] { return label("", ""); }, "", "", "", Origin::component},
      {"clear background is a target",
       [] {
         auto v = UIView::make(CGRectMake(0, 0, 100, 100));
         // Having a colour is enough even at zero alpha, and being hidden does not rule the view
         // out either.
         v->setBackgroundColor(UIColor::colorWithWhite(0, 0));
         v->setHidden(true);
         return v;
       },
       "/UIWindow/UIView[0]/UIView[2]", "UIView", "UIView", Origin::component},
      {"image view with an image",
       [] {
         return std::shared_ptr<UIView>(platform::UIImageView::make(platform::UIImage::make(),
                                                                    CGRectMake(0, 0, 100, 100)));
       },
       "/UIWindow/UIView[0]/UIImageView[2]", "UIImageView", "UIImageView", Origin::component},
      {"image layer",
       [] {
         auto v = UIView::make(CGRectMake(0, 0, 100, 100));
         // There is no background colour here; the class name of the layer is what qualifies the
         // view.
         v->setLayerClassName("_TtCOCV7SwiftUI11DisplayList11ViewUpdater8Platform13ImageLayer");
         return v;
       },
       "/UIWindow/UIView[0]/UIView[2]", "UIView", "UIView", Origin::component},
      {"visual effect backdrop",
       [] { return UIView::make<UIView>(platform::visualEffectBackdropViewClass(),
                                        CGRectMake(0, 0, 100, 100)); },
       "/UIWindow/UIView[0]/_UIVisualEffectBackdropView[2]", "_UIVisualEffectBackdropView",
       "_UIVisualEffectBackdropView", Origin::component},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The window is rebuilt for each row. Otherwise views from earlier rows would stay in the
    // root, shifting the index past 2 and possibly catching the touch.
    SetUp();
    root_->addSubview(c.make());
    const auto touch = touchAt({50, 50});
    // An empty id marks a row where no touch may be recorded, so the remaining checks, which read
    // the record, are skipped.
    if (std::string(c.id).empty()) {
      EXPECT_FALSE(touch);
      continue;
    }
    ASSERT_TRUE(touch);
    EXPECT_EQ(touch->touchedElement,
              (UIElement{c.id, {c.component}, c.name, c.origin}));
    // The position is in pixels: (50, 50) at scale 2.
    EXPECT_EQ(touch->touchPosition, (platform::CGPoint{100, 100}));
    EXPECT_FALSE(touch->touchedResponder);
  }
}

TEST_F(NamingTest, DeepestWinsElseASiblingBehindNeverTheParent) {
  auto back = UIView::make(CGRectMake(0, 0, 200, 200));
  back->setBackgroundColor(UIColor::whiteColor());
  back->setAccessibilityIdentifier("back");
  auto parent = UIView::make(CGRectMake(10, 10, 100, 100));
  parent->setBackgroundColor(UIColor::whiteColor());
  parent->setAccessibilityIdentifier("parent");
  // Frames are relative to the parent at (10, 10), so in the window the child covers 20 to 40 and
  // the bare view 50 to 100 on both axes. The point (25, 25) therefore hits the child and (60, 60)
  // the bare view.
  auto child = UIView::make(CGRectMake(10, 10, 20, 20));
  child->setBackgroundColor(UIColor::whiteColor());
  child->setAccessibilityIdentifier("child");
  auto bare = UIView::make(CGRectMake(40, 40, 50, 50));  // no content
  parent->addSubview(child);
  parent->addSubview(bare);
  // With the two fillers ahead of them, `back` gets index 2 and `parent` index 3. The later one
  // lies in front.
  root_->addSubview(back);
  root_->addSubview(parent);

  EXPECT_EQ(touchAt({25, 25})->touchedElement.id, "/UIWindow/UIView[0]/parent[3]/child[0]");
  // Over the bare view only: the parent is not taken, the sibling behind the parent is.
  EXPECT_EQ(view_naming::findTargetView(*parent, {60, 60}), nullptr);
  // The search started at the parent does not offer the parent itself, but one started higher up
  // does, because its white background makes it a target.
  EXPECT_EQ(touchAt({60, 60})->touchedElement.id, "/UIWindow/UIView[0]/parent[3]");
  // Without a background the parent no longer qualifies, and the touch falls through to `back`,
  // whose 200 by 200 frame also contains the point.
  parent->setBackgroundColor(nullptr);
  EXPECT_EQ(touchAt({60, 60})->touchedElement.id, "/UIWindow/UIView[0]/back[2]");
  // This point is outside both coloured views, and the root has no content, so nothing is
  // recorded.
  EXPECT_EQ(touchAt({300, 300}), std::nullopt);
}

// Builds a bridge by hand, without rendering a tree. No name is set, so the component "Row" serves
// as the detected name.
std::shared_ptr<DataBridgeUIView> bridge(platform::CGRect frame, std::string path) {
  auto view = DataBridgeUIView::make();
  view->setFrame(frame);
  view->setBackgroundColor(UIColor::colorWithWhite(0, 0));
  view->pathInfo = std::move(path);
  view->component = "Row";
  return view;
}

TEST_F(NamingTest, TheSmallestBridgeUnderTheFingerNamesTheTouchAndTiesGoToTheFirstWalked) {
  auto big = bridge(CGRectMake(0, 0, 300, 300), "List[0]");
  auto front = bridge(CGRectMake(0, 0, 100, 100), "List[0]/Row[1]");
  auto behind = bridge(CGRectMake(0, 0, 100, 100), "List[0]/Row[0]");
  // Two bridges have the same area, 100 by 100, and the larger one lies between them. Subviews are
  // walked from the front, so `front` is met before `behind` and keeps the tie. Area outranks
  // depth: `big` covers `behind` but loses to both.
  root_->addSubview(behind);
  root_->addSubview(big);
  root_->addSubview(front);

  auto touch = touchAt({50, 50});
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->touchedElement, (UIElement{"List[0]/Row[1]", {"Row"}, "Row", Origin::component}));
  // At (200, 200) the large bridge is the only one under the finger.
  EXPECT_EQ(touchAt({200, 200})->touchedElement.id, "List[0]");
}

TEST_F(NamingTest, AMaskMarkerOnABridgeMasksItsResponderToo) {
  auto view = bridge(CGRectMake(0, 0, 100, 100), "Form[0]/Field[1]");
  view->name = "Card number";
  // The marker sits on the element's own id, yet it hides the responder's name as well. Both paths
  // stay as they were, since they come ready-made with the bridge.
  view->accessibilityId = "card data-qvrum-mask";
  view->responderPathInfo = "Form[0]";
  view->responderComponent = "Form";
  view->responderName = "Payment";
  root_->addSubview(view);

  auto touch = touchAt({10, 10});
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->touchedElement, (UIElement{"Form[0]/Field[1]", {"Row"}, "***", Origin::masked}));
  EXPECT_EQ(touch->touchedResponder, (UIElement{"Form[0]", {"Form"}, "***", Origin::masked}));

  // The same view is changed in place: without the marker its real name comes back with origin
  // text. The responder's path and name are still set, but they are not enough by themselves.
  view->accessibilityId.reset();
  view->responderComponent.reset();  // no responder without its component
  touch = touchAt({10, 10});
  EXPECT_EQ(touch->touchedElement.detectedName, "Card number");
  EXPECT_EQ(touch->touchedElement.nameOrigin, Origin::text);
  EXPECT_FALSE(touch->touchedResponder);
}

TEST(NameOriginTest, RawValuesRoundTrip) {
  for (Origin origin : {Origin::text, Origin::masked, Origin::component}) {
    EXPECT_EQ(nameOriginFromRawValue(rawValue(origin)), origin);
  }
  // Parsing is exact: a string that matches no raw value gives no origin instead of a default.
  EXPECT_EQ(nameOriginFromRawValue("Text"), std::nullopt);
}

// ---- SwiftUI view paths ----

TEST(ComponentNameTest, TakesTheFirstPieceThatIsNoWrapperAndItsLetters) {
  // ModifiedContent is skipped as a wrapper, even when nested, but is kept if nothing else is
  // there. Trailing digits are dropped, so "Row2" gives "Row"; a piece without letters such as
  // "_42" is returned whole.
  const std::pair<const char*, const char*> cases[] = {
      {"ModifiedContent<Button<Text>, _PaddingLayout>", "Button"},
      {"ModifiedContent<ModifiedContent<Image, A>, B>", "Image"},
      {"Row2", "Row"},
      {"ModifiedContent", "ModifiedContent"},
      {"_42", "_42"},
  };
  for (const auto& [description, component] : cases) {
    EXPECT_EQ(getComponentName(description), component) << description;
  }
}

class SwiftUITest : public NamingTest {
 protected:
  // List[0] holding Button[2] "Buy" (a responder) holding Text[0]; a plain Row at (0, 400).
  std::shared_ptr<platform::swiftui::View> screen() {
    using platform::swiftui::View;
    auto text = instrumentUIKitBridge(View::make("Text", CGRectMake(10, 10, 80, 20)), 0, false);
    text->setLayerClassName("SwiftUI.ImageLayer");
    // The index in a path is the number passed here, not the position among the children: this is
    // the list's first child but appears as Button[2]. The flag marks it as a responder, and "Buy"
    // becomes its reported name.
    auto button = instrumentUIKitBridge(
        View::make("ModifiedContent<Button<Text>, _PaddingLayout>", CGRectMake(0, 100, 100, 40),
                   {text}),
        2, true, "Buy");
    auto row = instrumentUIKitBridge(View::make("Row2", CGRectMake(0, 400, 375, 44)), 3, false,
                                     std::nullopt, "buy-button");
    return instrumentUIKitBridge(View::make("List<Never, ForEach<Row>>", CGRectMake(0, 0, 375, 600),
                                            {button, row}),
                                 0, false);
  }
};

TEST_F(SwiftUITest, APathRunsThroughTheInstrumentedViewsAndReportsTheEnclosingResponder) {
  platform::swiftui::HostingView hosting(root_);
  hosting.render(screen());

  // The text starts at (10, 10) inside a button at y = 100, so it covers x 10 to 90 and y 110 to
  // 130 in the window.
  auto touch = touchAt({50, 120});  // on the text inside the button
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->touchedElement,
            (UIElement{"List[0]/Button[2]/Text[0]", {"Text"}, "Text", Origin::component}));
  EXPECT_EQ(touch->touchedResponder,
            (UIElement{"List[0]/Button[2]", {"Button"}, "Buy", Origin::text}));

  // The row covers y 400 to 444. None of the views around it is a responder, so none is reported.
  touch = touchAt({5, 410});  // on the row: its accessibility id names its segment
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->touchedElement.id, "List[0]/buy-button[3]");
  EXPECT_FALSE(touch->touchedResponder);
}

TEST_F(SwiftUITest, ABridgeTakesNoPlatformTouchAndIsUpdatedInPlace) {
  platform::swiftui::HostingView hosting(root_);
  auto tree = screen();
  hosting.render(tree);
  auto hit = platform::hitTest(window_, {50, 120});
  ASSERT_TRUE(hit);
  // Bridges lie over the content, so they must not receive the touch themselves; otherwise the
  // app's own controls would stop responding.
  EXPECT_EQ(dynamic_cast<DataBridgeUIView*>(hit.get()), nullptr);

  const auto before = view_naming::collectQVIdentifierUIViews(window_);
  // One bridge for each instrumented view: list, button, text and row.
  ASSERT_EQ(before.size(), 4u);
  hosting.render(tree);
  // Comparing the pointers shows that a second render keeps the same views in the same order
  // instead of replacing them.
  EXPECT_EQ(view_naming::collectQVIdentifierUIViews(window_), before);

  DataBridgeView representable;
  representable.pathInfo = "X[0]";
  auto plain = UIView::make();
  representable.updateUIView(plain);  // not a bridge: left alone
  EXPECT_EQ(plain->accessibilityIdentifier(), "");
  auto made = std::dynamic_pointer_cast<DataBridgeUIView>(representable.makeUIView());
  ASSERT_TRUE(made);
  // Interaction is off so that hit testing passes the bridge by, while it still has a background
  // colour.
  EXPECT_FALSE(made->isUserInteractionEnabled());
  EXPECT_TRUE(made->backgroundColor());
  EXPECT_EQ(made->pathInfo, "X[0]");
  EXPECT_EQ(made->responderPathInfo, std::nullopt);
}

}  // namespace
}  // namespace qvx
