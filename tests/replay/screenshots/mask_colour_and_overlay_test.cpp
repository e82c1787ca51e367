// The mask colour, its text form, the SwiftUI markers and the developer overlay.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/dispatch/main_queue.h"
#include "platform/time/manual_clock.h"
#include "platform/uikit/ui_scene.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"
#include "replay/QuorvaneSessionReplay/screenshots/swiftui_masking.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "tests/replay/screenshots/screen_fixture.h"

namespace qvx::replay {
namespace {

using namespace screen_fixture;

// Gives an empty vector for a null colour, so "no colour" and a real colour go through the same
// EXPECT_EQ. The components start at -1, outside the usual 0 to 1 range, so a getRed that wrote
// nothing would show up as a mismatch instead of passing for black.
std::vector<double> rgba(const std::shared_ptr<UIColor>& color) {
  if (!color) return {};
  double r = -1, g = -1, b = -1, a = -1;
  color->getRed(&r, &g, &b, &a);
  return {r, g, b, a};
}

// Builds a 4 by 4 image of one colour: 16 pixels of four bytes each, so 64 bytes in r, g, b, a
// order.
std::shared_ptr<UIImage> solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Bitmap bitmap{4, 4, {}};
  for (int i = 0; i < 16; ++i) bitmap.rgba.insert(bitmap.rgba.end(), {r, g, b, a});
  return UIImage::imageWithBitmap(std::move(bitmap));
}

class OverlayTest : public ScreenTest {
 public:
  void SetUp() override {
    ScreenTest::SetUp();
    properties_->reset();
  }
  void TearDown() override {
    // Runs blocks still waiting on the main queue while the overrides and the screen exist, so
    // that none of them spills into the next test.
    platform::drainMainQueue();
    properties_->reset();
    ScreenTest::TearDown();
  }
  std::shared_ptr<PropertyManager> properties_ = qvx::Assembly::shared().getPropertyManager();
};

// Walks through the sources of a mask colour view by view. An empty vector means the view offers
// no colour, which is a different answer from opaque black.
TEST(MaskColourTest, TheColourComesFromTheViewsOwnColours) {
  const DominantColor plain;
  auto label = UILabel::make("x");
  label->setTextColor(UIColor::redColor());
  EXPECT_EQ(rgba(plain.dominantColor(*label)), std::vector<double>({1, 0, 0, 1}));

  auto button = UIButton::make("Go");
  // State 0 is the normal state and 1 the highlighted one. Both have a title colour, and the
  // expected blue shows that the normal state decides.
  button->setTitleColor(UIColor::colorWithRed(0, 0, 1, 1), 0);
  button->setTitleColor(UIColor::redColor(), 1);
  EXPECT_EQ(rgba(plain.dominantColor(*button)), std::vector<double>({0, 0, 1, 1}));

  // The image is solid red and the tint green. Green is expected, so for this tab bar class the
  // tint wins over the pixels.
  auto tab = UIView::make<UIImageView>(
      privateUIKitClass("UITabBarSwappableImageView", UIImageView::staticClass()));
  tab->setImage(solid(255, 0, 0, 255));
  tab->setTintColor(UIColor::colorWithRed(0, 1, 0, 1));
  EXPECT_EQ(rgba(plain.dominantColor(*tab)), std::vector<double>({0, 1, 0, 1}));

  // The same blue image twice: at alpha 127 of 255 it yields no colour, at 255 it yields blue.
  // Pixel alpha therefore takes part in the choice, not just the colour bytes.
  EXPECT_EQ(rgba(plain.dominantColor(*UIImageView::make(solid(0, 0, 255, 127)))),
            std::vector<double>{});
  EXPECT_EQ(rgba(plain.dominantColor(*UIImageView::make(solid(0, 0, 255, 255)))),
            std::vector<double>({0, 0, 1, 1}));
  EXPECT_EQ(rgba(plain.dominantColor(*UIImageView::make())), std::vector<double>{});
  EXPECT_EQ(rgba(plain.dominantColor(*UITextField::make("x"))), std::vector<double>{})
      << "a field without text colour";

  // A plain view's background is not used as the mask colour: green goes in and opaque black comes
  // out.
  auto green = UIView::make();
  green->setBackgroundColor(UIColor::colorWithRed(0, 1, 0, 1));
  EXPECT_EQ(rgba(plain.dominantColor(*green)), std::vector<double>({0, 0, 0, 1}));

  // The React Native source keeps the text's red but answers with alpha 1 although the text colour
  // has 0.5, so the mask is opaque. An image view without an image still gives no colour.
  label->setTextColor(UIColor::colorWithRed(1, 0, 0, 0.5));
  EXPECT_EQ(rgba(ReactNativeDominantColor().dominantColor(*label)),
            std::vector<double>({1, 0, 0, 1}));
  EXPECT_EQ(rgba(ReactNativeDominantColor().dominantColor(*UIImageView::make())),
            std::vector<double>{});
}

// Each component is scaled to 255 and cut, not rounded: 0.5 gives 127.5, then 127, written 7F.
// Out-of-range values are clamped, so 1.5 becomes FF and -0.2 becomes 00, and NaN becomes 00 as
// well. The alpha pair appears just when it is asked for and usable: white at alpha 0.5 gives
// FFFFFF7F, while a pattern colour or a NaN alpha falls back to six digits.
TEST(MaskColourTest, HexTextHasSixOrEightDigits) {
  struct Row {
    std::shared_ptr<UIColor> color;
    bool alpha;
    const char* text;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {UIColor::blackColor(), false, "000000"},
      {UIColor::whiteColor(), false, "FFFFFF"},
      {UIColor::colorWithRed(0.5, 0, 0, 1), false, "7F0000"},
      {UIColor::colorWithRed(1, 1, 1, 0.5), true, "FFFFFF7F"},
      {UIColor::colorWithRed(1, 1, 1, 0.5), false, "FFFFFF"},
      {UIColor::colorWithPatternImage(nullptr), true, "000000"},
      {UIColor::colorWithExtendedRed(1.5, nan, -0.2, 1), false, "FF0000"},
      {UIColor::colorWithExtendedRed(0, 0, 0, nan), true, "000000"},
  };
  for (const Row& row : rows) EXPECT_EQ(hexString(*row.color, row.alpha), row.text) << row.text;
}

// The comparisons are between pointers: a second call under the same flavour must hand back the
// same object, not an equal one. The flavour is looked up at each call, so dropping the override
// is enough to switch to the plain source.
TEST_F(OverlayTest, TheRegistryHoldsOneColourSourcePerFlavour) {
  auto& assembly = Assembly::shared();
  properties_->addOverrides({{"QVXFlavor", platform::Value("react_native")}});
  const auto rn = assembly.makeDominantColor();
  EXPECT_TRUE(std::dynamic_pointer_cast<ReactNativeDominantColor>(rn));
  EXPECT_EQ(assembly.makeDominantColor(), rn);
  properties_->reset();
  const auto plain = assembly.makeDominantColor();
  EXPECT_FALSE(std::dynamic_pointer_cast<ReactNativeDominantColor>(plain));
  EXPECT_EQ(assembly.makeDominantColor(), plain);
}

// ---- SwiftUI markers ----

TEST_F(OverlayTest, SwiftUIMarkersAreMaskedByTheirRules) {
  auto host = UIView::make(CGRectMake(0, 0, 300, 300));
  platform::swiftui::HostingView hosting(host);
  auto masked = platform::swiftui::View::make("Text", CGRectMake(0, 0, 100, 20));
  // The first view gets the general mask, which holds whatever the rules say; the next two get
  // markers that count while the rule for their kind is enabled.
  quorvaneMasked(*masked);
  auto text = platform::swiftui::View::make("Text", CGRectMake(0, 30, 100, 20));
  qvMask(*text, QVMaskKind::text);
  auto image = platform::swiftui::View::make("Image", CGRectMake(0, 60, 100, 20));
  qvMask(*image, QVMaskKind::image, UIColor::redColor());
  auto root = platform::swiftui::View::make("VStack", CGRectMake(0, 0, 300, 300),
                                            {masked, text, image});
  // Rendering creates the UIKit views that the lookups below depend on. Children keep the order of
  // the list passed to the stack, so subviews 0, 1 and 2 belong to masked, text and image.
  hosting.render(root);
  // Each overlay's view sits in a host named after its representable.
  const auto overlayOf = [](const std::shared_ptr<UIView>& parent) {
    // The representable's host is the last subview of its parent, and the overlay is the first
    // view inside that host.
    return parent->subviews().back()->subviews().front();
  };
  const auto stack = host->subviews().front();
  const auto maskedOverlay = overlayOf(stack->subviews()[0]);
  const auto textMarker = overlayOf(stack->subviews()[1]);
  const auto imageMarker = overlayOf(stack->subviews()[2]);
  EXPECT_EQ(typeName(*maskedOverlay->superview()), "RepresentableHost<QVIdentifierView>");
  EXPECT_EQ(typeName(*textMarker->superview()), "RepresentableHost<QVSwiftUIMaskMarker>");
  // An overlay lies on top of the app's content, so it must let touches through and draw nothing:
  // black with alpha 0 is a clear colour.
  for (const auto& overlay : {maskedOverlay, textMarker, imageMarker}) {
    EXPECT_FALSE(overlay->isUserInteractionEnabled());
    EXPECT_EQ(rgba(overlay->backgroundColor()), std::vector<double>({0, 0, 0, 0}));
  }
  EXPECT_TRUE(maskedOverlay->isAccessibilityElement());
  // The general mask works through its accessibility identifier, which carries the default masking
  // key. That is why the verdict below is false, meaning masked, under a level that enables
  // neither texts nor images.
  EXPECT_EQ(maskedOverlay->accessibilityIdentifier(), kDefaultMaskingKey);

  auto controller = Assembly::shared().configurationController();
  controller->setCurrentMaskingConfiguration(
      std::make_shared<MaskingConfiguration>(MaskingLevelType::maskInputsAndWebViews));
  EXPECT_EQ(Assembly::shared().makeNotMaskedValidator()->verdict(*maskedOverlay), false);

  auto custom = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  controller->setCurrentMaskingConfiguration(custom);
  // The validator is made after the custom configuration is set and then kept. The later rule
  // changes go through the same configuration object, and the validator sees them without being
  // made again.
  const auto validator = Assembly::shared().makeNotMaskedValidator();
  EXPECT_EQ(validator->verdict(*textMarker), false);
  custom->remove(MaskingRule::texts);
  EXPECT_EQ(validator->verdict(*textMarker), std::nullopt) << "shown once texts is removed";
  // Starts from no rules and adds one at a time, so each verdict on the image marker depends on a
  // known set: texts alone gives no verdict, texts with images gives false.
  custom->removeAllRules();
  custom->add(MaskingRule::texts);
  EXPECT_EQ(validator->verdict(*imageMarker), std::nullopt) << "texts alone leaves images";
  custom->add(MaskingRule::images);
  EXPECT_EQ(validator->verdict(*imageMarker), false);

  // The marker view cannot be made through its UIKit initialisers.
  EXPECT_FALSE(platform::msgSend<platform::Id>(
      platform::alloc<QVSwiftUIMaskMarkerView>(QVSwiftUIMaskMarkerView::staticClass()),
      QVX_SEL("initWithFrame:"), CGRect{}));
}

TEST_F(OverlayTest, EnclosingControllerStopsAtTheWindowWhileOwningKeepsWalking) {
  auto view = UIView::make(CGRectMake(0, 0, 10, 10));
  window_->addSubview(view);
  EXPECT_FALSE(enclosingViewController(*view));
  EXPECT_FALSE(enclosingViewController(*window_));
  // The window's next responder is the application, and its delegate chain may hold a controller
  // elsewhere: the owning controller keeps walking past the window.
  auto root = controller("OverlayRoot");
  show(root);
  // A view has one superview, so this moves it from the window into the controller's view. The
  // responder chain from the view now meets root before the window, and both lookups agree.
  root->view()->addSubview(view);
  EXPECT_EQ(enclosingViewController(*view), root);
  EXPECT_EQ(owningViewController(*view), root);
}

// ---- Developer overlay ----

struct OverlayCase {
  const char* name;
  bool mask;
  bool frame;
};

class OverlaySwitchTest : public OverlayTest, public ::testing::WithParamInterface<OverlayCase> {};

// Follows one overlay from the request, through the block on the main queue and the window it
// creates, to the end of the fade, for each combination of switches.
TEST_P(OverlaySwitchTest, ShowsTheImageAndOrTheFrameThenFadesAway) {
  const OverlayCase& c = GetParam();
  // Has to be in place before the overlay is shown, since the fade is moved on by hand further
  // down and would otherwise depend on real time.
  platform::ScopedManualClock clock;
  if (c.mask) properties_->addOverrides({{"QVXDebugMasking", platform::Value(true)}});
  if (c.frame) properties_->addOverrides({{"QVXDebugFrameHighlight", platform::Value(true)}});
  auto scene = UIWindowScene::make();
  UIApplication::sharedApplication()->addConnectedScene(scene);
  ScreenshotDebugToolImpl tool(std::make_shared<ImageDataSource>(), SessionReplayFlagsProvider{});
  const auto png = solid(1, 2, 3, 255)->pngData();
  // A call without image data must queue nothing, even with the frame switch on. The drain below
  // therefore finds one block, from the second call, not two.
  tool.showOverlay(std::nullopt, UIViewMetadata(std::nullopt, "", 10, 20, 30, 40));
  tool.showOverlay(png, UIViewMetadata(std::nullopt, "", 10, 20, 30, 40));
  // With both switches off neither call may reach the main queue, so no window appears and the
  // rest of the test has nothing to look at.
  if (!c.mask && !c.frame) {
    EXPECT_EQ(platform::drainMainQueue(), 0u);
    EXPECT_TRUE(scene->windows().empty());
    return;
  }
  EXPECT_EQ(platform::drainMainQueue(), 1u);
  ASSERT_EQ(scene->windows().size(), 1u);
  // Held weakly so that the test itself does not keep the window alive; otherwise the expiry check
  // at the end could never succeed.
  std::weak_ptr<UIWindow> window = scene->windows()[0];
  const auto views = window.lock()->subviews();
  // Each switch adds one view: 1 for MaskOnly or FrameOnly, 2 for Both.
  ASSERT_EQ(views.size(), std::size_t(c.mask) + std::size_t(c.frame));
  std::shared_ptr<UIImageView> image;
  std::shared_ptr<UIView> frame;
  for (const auto& view : views) {
    if (auto asImage = std::dynamic_pointer_cast<UIImageView>(view)) {
      image = asImage;
    } else {
      frame = view;
    }
  }
  EXPECT_EQ(bool(image), c.mask);
  EXPECT_EQ(bool(frame), c.frame);
  if (image) {
    // Shows the argument order of the metadata: 10 is the height, 20 the width, 30 the x and 40
    // the y, which makes the rectangle (30, 40, 20, 10).
    EXPECT_EQ(image->frame(), CGRectMake(30, 40, 20, 10));
    ASSERT_TRUE(image->image());
    // The clock has not moved yet, but the view's properties already hold the animation's end
    // values, as they do in UIKit once an animation has been set up.
    EXPECT_EQ(image->alpha(), 0.0);
    EXPECT_EQ(image->transform(), CGAffineTransformMakeScale(0.96, 0.96));
  }
  if (frame) {
    EXPECT_EQ(frame->layer()->borderWidth(), 5.0);
    EXPECT_EQ(rgba(frame->layer()->borderColor()), std::vector<double>({1, 0, 0, 1}));
    EXPECT_EQ(frame->alpha(), 0.0);
  }
  EXPECT_FALSE(window.expired());
  // Moves time past the end of the fade, then drains the queue in case the completion's work was
  // put there. The window must be gone after both steps.
  clock->advance(0.6);
  platform::drainMainQueue();
  EXPECT_TRUE(window.expired()) << "the completion let the window go";
}

// The generator returns the case's name, so failures read as Off, MaskOnly, FrameOnly or Both.
// GoogleTest needs these names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Switches, OverlaySwitchTest,
                         ::testing::Values(OverlayCase{"Off", false, false},
                                           OverlayCase{"MaskOnly", true, false},
                                           OverlayCase{"FrameOnly", false, true},
                                           OverlayCase{"Both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The order of the steps follows the order of preference from last to first: no key window gives a
// zero frame, a key window lends its frame, and a connected scene takes over from both. One tool
// serves all three steps, so it looks these up anew at each call.
TEST_F(OverlayTest, TheOverlayWindowSitsOnTheSceneElseOnTheCaptureWindowsFrame) {
  auto source = std::make_shared<ImageDataSource>();
  ScreenshotDebugToolImpl tool(source, SessionReplayFlagsProvider{});
  EXPECT_EQ(tool.makeOverlayWindow()->frame(), CGRectZero);
  window_->setFrame(CGRectMake(5, 6, 70, 80));
  window_->makeKeyAndVisible();
  EXPECT_EQ(tool.makeOverlayWindow()->frame(), CGRectMake(5, 6, 70, 80));
  auto scene = UIWindowScene::make();
  UIApplication::sharedApplication()->addConnectedScene(scene);
  EXPECT_EQ(tool.makeOverlayWindow()->windowScene(), scene);
}

}  // namespace
}  // namespace qvx::replay
