// The capture engine end to end: walks over one fixture window, routing of full-window captures,
// partial captures, and the hand-off of each event to the store. Images are decoded and searched
// for the private text's colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/uikit/ui_typing.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/input_logic.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/screenshots/capture_masks.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_validator_error.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"
#include "replay/QuorvaneSessionReplay/screenshots/swiftui_masking.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_errors.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/ma_notification_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/capture/capture_fakes.h"
#include "tests/replay/screenshots/logged_screen_fixture.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace {

using namespace screen_fixture;
using capture_fakes::RecordingTrackEventOperationFactory;
using capture_fakes::RecordingWorkable;

// Both recorders are told from the global queue, by overlapping captures at once; their lists are
// read once the captures ended.
class EngineScheduler final : public Scheduler {
 public:
  EngineScheduler() : Scheduler(nullptr, 30.0, nullptr, nullptr) {}
  void addScreenshotSize(std::int64_t size) override {
    std::lock_guard guard(lock_);
    sizes.push_back(size);
  }
  // Sizes stand in order of arrival, which is not fixed when captures overlap; such a test has to
  // compare them without regard to order. They pile up until a test clears them.
  std::vector<std::int64_t> sizes;

 private:
  std::mutex lock_;
};

// Keeps, for each finished capture, whether it came with image bytes. The lock matters even for
// single flags, because vector<bool> packs several of them into one word.
class EngineOverlay final : public ScreenshotDebugTool {
 public:
  void showOverlay(const std::optional<platform::Bytes>& imageData,
                   const UIViewMetadata&) override {
    std::lock_guard guard(lock_);
    shown.push_back(imageData.has_value());
  }
  void presentOverlay(const platform::Bytes&, const UIViewMetadata&) override {}
  std::vector<bool> shown;

 private:
  std::mutex lock_;
};

// The margins leave room for JPEG loss around pure green (0,255,0). White fails on its red and
// blue, the black of a mask fails on its green, and a half-blended text edge on white, about
// (128,255,128), is not counted either.
bool engineGreen(const std::uint8_t* p) { return p[1] > 150 && p[0] < 110 && p[2] < 110; }

// Steps over whole RGBA pixels; the bool result adds 0 or 1 to the count.
std::size_t engineGreenPixels(const Bitmap& bitmap) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4) n += engineGreen(&bitmap.rgba[i]);
  return n;
}

// Missing bytes and bytes that cannot be decoded both give an empty result, so callers check it
// before looking at pixels. The bitmap is returned as a copy and does not depend on the decoded
// image.
std::optional<Bitmap> engineDecoded(const std::optional<platform::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  const auto image = UIImage::imageWithData(*bytes);
  if (!image) return std::nullopt;
  return *image->bitmap();
}

// A JPEG stream starts with FF D8, while a PNG starts with 89, so two bytes tell the formats
// apart.
bool isJpeg(const platform::Bytes& bytes) {
  return bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

// One 390x844 window with a root controller, captured by a tracker whose image source, registry
// and masking are the production classes. What leaves the tracker ends in recorders: the stored
// event in factory_, the queued operation in workable_, the byte count in scheduler_ and the
// overlay call in overlay_. Tests act on the window, run a capture and then read those four.
class EngineTest : public LoggedScreenTest {
 public:
  void SetUp() override {
    LoggedScreenTest::SetUp();
    window_->setFrame(CGRectMake(0, 0, 390, 844));
    window_->setBackgroundColor(UIColor::whiteColor());
    root_ = controller("EngineRoot");
    clearView(root_, CGRectMake(0, 0, 390, 844));
    show(root_);
    imageSource_->setCurrentUIWindow(window_);
    UIApplication::sharedApplication()->becomeActive();
    // Starts with everything masked, so a test that expects to see content has to relax the
    // configuration itself.
    useConfiguration(std::make_shared<MaskingConfiguration>(MaskingLevelType::maskAll));
    tracker_ = makeTracker();
  }
  // The tracker and the validators reach the configuration through the same shared controller. A
  // test can therefore switch it between two captures without building a new tracker.
  static void useConfiguration(std::shared_ptr<MaskingConfiguration> configuration) {
    Assembly::shared().configurationController()->setCurrentMaskingConfiguration(
        std::move(configuration));
  }
  // Copies the fixture's collaborators as they are at the time of the call. A test that replaces
  // registry_ has to call this again, or the old tracker goes on using the old registry. The tests
  // of the shared flow and of the capture logics pass a validator of their own; the ones that call
  // the tracker directly leave it null.
  std::shared_ptr<EventTracker> makeTracker(
      std::shared_ptr<ValidationProtocol> screenshotable = nullptr,
      std::shared_ptr<DominantColorProtocol> colour = std::make_shared<DominantColor>()) {
    EventTracker::Fields fields;
    fields.screenshotableValidator = std::move(screenshotable);
    fields.imageDataSource = imageSource_;
    fields.workable = workable_;
    fields.trackingConfiguration = Assembly::shared().configurationController();
    fields.trackEventOperationFactory = factory_;
    fields.scheduler = scheduler_;
    fields.visibleViewControllersDS = registry_;
    fields.occlusionHitTest = std::make_shared<OcclusionHitTest>();
    fields.screenshotDebugTool = overlay_;
    fields.dominantColor = std::move(colour);
    // A function and not a finished validator, so one is asked for at the time of use instead of
    // being fixed when the tracker is built.
    fields.makeNotMaskedValidator = [] { return Assembly::shared().makeNotMaskedValidator(); };
    fields.maskListDataSource = Assembly::shared().configurationController();
    return std::make_shared<EventTracker>(std::move(fields));
  }

  // The capture validators as the engine builds them.
  static std::shared_ptr<ValidationProtocol> validators() {
    // The same not-masked validator stands in the list and inside the parent rule. walkBoth builds
    // the whole set afresh, after the test has chosen its configuration.
    auto notMasked = Assembly::shared().makeNotMaskedValidator();
    return std::make_shared<Validator>(std::vector<std::shared_ptr<ValidationProtocol>>{
        notMasked, std::make_shared<ParentViewScreenshotableRule>(
                       notMasked, std::make_shared<NonTransparentValidationRule>())});
  }

  // Runs a full-window capture and waits for its completion (or failure).
  enum class End { completed, failed };
  // Turns the two callbacks into one blocking result. The promise lives on this stack frame and
  // takes one value, so exactly one of the callbacks has to run, once: none would leave the test
  // waiting, two would throw. The calling thread is blocked meanwhile, so the end of the capture
  // must not need it.
  End fullscreen() {
    std::promise<End> done;
    tracker_->trackFullscreen(nullptr, nullptr, [&done] { done.set_value(End::completed); },
                              [&done] { done.set_value(End::failed); });
    return done.get_future().get();
  }
  // Has no failure callback to listen to: a partial capture that is refused would leave this
  // waiting for good. Tests that expect a refusal call the tracker directly.
  void partial(const std::shared_ptr<UIView>& view, std::optional<CGRect> region) {
    std::promise<void> done;
    tracker_->trackPartial(window_, nullptr, nullptr, view, region, false,
                           [&done] { done.set_value(); });
    done.get_future().get();
  }
  // With or without a window to capture, the application active or not.
  void arrange(bool window, bool active) {
    imageSource_->setCurrentUIWindow(window ? window_ : nullptr);
    // The reset comes before the state is set below, so that it cannot undo the active or inactive
    // state the caller asked for.
    if (!window) UIApplication::resetSharedApplicationForTesting();
    if (active) {
      UIApplication::sharedApplication()->becomeActive();
    } else {
      UIApplication::sharedApplication()->resignActive();
    }
  }
  // The reference points into the recorder's list; it holds until the list is cleared or grows, so
  // copy what has to outlast the next capture. EXPECT is used because ASSERT cannot return from a
  // function with a result.
  const TrackEventOperationType::Track& onlyRequest() const {
    EXPECT_EQ(factory_->requests.size(), 1u);
    return factory_->requests.back();
  }

  // Takes a full-window capture by the layer walk, then by the hit test, and hands each decoded
  // picture to `check`.
  void checkEachWalk(const std::function<void(const Bitmap&)>& check) {
    // The hit test comes last and the property is not put back, so a capture made later in the
    // same test still runs the hit test unless the property is set again. Clearing the requests in
    // each round lets the check below demand exactly one.
    for (const bool hitTest : {false, true}) {
      SCOPED_TRACE(hitTest ? "hit test" : "layer walk");
      setProperty("QVXUseHitTestImplementation", platform::Value(hitTest));
      factory_->requests.clear();
      ASSERT_EQ(fullscreen(), End::completed);
      ASSERT_EQ(factory_->requests.size(), 1u);
      const auto bitmap = engineDecoded(factory_->requests.back().imageData);
      ASSERT_TRUE(bitmap);
      check(*bitmap);
    }
  }
  // The private text in green is in the picture (more than a few pixels of it), or none of it.
  static void expectGreenText(const Bitmap& bitmap, bool shown) {
    // Hidden text gets no tolerance: a single green pixel fails. The shown case is the control
    // that proves the search would find the text if it were drawn, and it asks for more than 50
    // pixels so that a stray one does not satisfy it.
    if (shown) {
      EXPECT_GT(engineGreenPixels(bitmap), 50u);
    } else {
      EXPECT_EQ(engineGreenPixels(bitmap), 0u);
    }
  }

  // A text field with green private text over the root view.
  std::shared_ptr<UITextField> greenField(CGRect frame) {
    auto field = UITextField::make("4111 1111 1111 1111", frame);
    // Pure green is what engineGreen looks for, which makes any drawn part of the text countable.
    field->setTextColor(UIColor::colorWithRed(0, 1, 0, 1));
    return field;
  }

  std::shared_ptr<UIViewController> root_;
  std::shared_ptr<ImageDataSource> imageSource_ = std::make_shared<ImageDataSource>();
  std::shared_ptr<RecordingWorkable> workable_ = std::make_shared<RecordingWorkable>();
  std::shared_ptr<RecordingTrackEventOperationFactory> factory_ =
      std::make_shared<RecordingTrackEventOperationFactory>();
  std::shared_ptr<EngineScheduler> scheduler_ = std::make_shared<EngineScheduler>();
  std::shared_ptr<EngineOverlay> overlay_ = std::make_shared<EngineOverlay>();
  // Held by its base type so that a test can put a counting or a depth-based registry here before
  // it calls makeTracker again.
  std::shared_ptr<VisibleViewControllersDataSource> registry_ =
      std::make_shared<VisibleViewControllersDataSourceImpl>();
  std::shared_ptr<EventTracker> tracker_;
};

// ---- The two walks on one fixture ----

struct WalkCase {
  // Also becomes the last part of the generated test name, so it may hold just letters, digits and
  // underscores and has to differ from case to case.
  const char* name;
  bool reactNative;
  bool colourMasking;
};

// Runs both mask collectors directly, without a picture, so the tests compare exact rectangles and
// colours instead of pixels.
class WalkFixture : public EngineTest {
 public:
  // Both walks over every subview of the window.
  struct Walked {
    CollectedMasks layer;
    CollectedMasks hit;
  };
  // Takes the layer rules from the shared configuration; the other overload lets a test hand in
  // its own, for example an empty list.
  Walked walkBoth(bool reactNative, bool colourMasking, bool swiftUI) {
    return walkBoth(reactNative, colourMasking, swiftUI,
                    notMaskedLayerRules(Assembly::shared().configurationController()));
  }
  Walked walkBoth(bool reactNative, bool colourMasking, bool swiftUI,
                  const LayerRules& layerRules) {
    // The layer walk measures views against the list of visible controllers, so the registry is
    // rebuilt first; a list from before the test added its views would not know them. The hit test
    // takes no such list. Nor does it take the React Native or colour flags, which are arguments
    // of the layer walk alone.
    registry_->updateVisibleViewControllers(window_);
    const auto visible = registry_->getVisibleViewControllers();
    const auto rules = validators();
    Walked walked;
    for (const auto& subview : window_->subviews()) {
      walked.layer.append(collectMasks(subview, *rules, visible, DominantColor(), swiftUI,
                                       reactNative, colourMasking, layerRules));
      walked.hit.append(collectHitTestMasks(subview, *rules, OcclusionHitTest(), swiftUI,
                                            layerRules));
    }
    return walked;
  }
};

class WalkTest : public WalkFixture, public ::testing::WithParamInterface<WalkCase> {};

// The rectangles of the masks that lie inside `region`, and their colours ("" for none).
struct MasksIn {
  // A set, so two masks with the same rectangle merge here. The separate count of masks below is
  // what still tells them apart.
  RectSet rectangles;
  std::vector<std::string> colours;
  std::size_t masks = 0;
};
// Keeps a mask if its bounding rectangle lies wholly inside the region, that is, if the
// intersection of the two equals the bounding rectangle. (10,10,200,100) belongs to the region
// (0,0,390,115) but not to (0,115,390,70). A mask that straddles two regions is counted in
// neither, which the caller notices by comparing totals.
MasksIn walkMasksIn(const Masks& masks, CGRect region) {
  MasksIn found;
  for (const auto& mask : masks) {
    const CGRect bounding = mask->boundingRect();
    if (mask->rectangles.empty() || !(platform::CGRectIntersection(region, bounding) == bounding)) {
      continue;
    }
    ++found.masks;
    found.rectangles.insert(mask->rectangles.begin(), mask->rectangles.end());
    found.colours.push_back(mask->maskingColor ? hexString(*mask->maskingColor, false) : "");
  }
  return found;
}

TEST_P(WalkTest, BothWalksAgreeOnWhatIsMasked) {
  const WalkCase& c = GetParam();
  // The flag handed to walkBoth reaches the layer walk alone. The hit test has no such argument,
  // yet its result for the faded view is expected to change with the flavour, so the property has
  // to be set as well.
  if (c.reactNative) setProperty("QVXFlavor", platform::Value("react_native"));
  auto configuration = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  configuration->add(MaskingRule::texts);
  configuration->addNonMaskedView({"keep-me"});
  useConfiguration(configuration);
  const auto& root = root_->view();

  // A masked container with a masked label: one mask, the container's.
  auto container = UIView::make(CGRectMake(10, 10, 200, 100));
  container->setAccessibilityIdentifier("data-qvrum-mask");
  container->addSubview(label("inner", CGRectMake(5, 5, 50, 20)));
  // A non-masked-list view: nothing for it or its label.
  auto kept = UIView::make(CGRectMake(10, 120, 200, 60));
  kept->setAccessibilityIdentifier("keep-me");
  kept->addSubview(label("kept", CGRectMake(5, 5, 50, 20)));
  // Half transparent: skipped natively, visited under React Native.
  auto faded = UIView::make(CGRectMake(10, 190, 200, 60));
  faded->setAlpha(0.5);
  auto fadedLabel = label("faded", CGRectMake(5, 5, 50, 20));
  fadedLabel->setTextColor(UIColor::colorWithRed(1, 0, 0, 1));
  faded->addSubview(fadedLabel);
  // A text marker whose left half lies under an opaque view: the hit test still masks all of it.
  auto marker = QVSwiftUIMaskMarkerView::make(QVMaskKind::text, nullptr);
  marker->setFrame(CGRectMake(10, 260, 200, 60));
  // A masked view wholly under an opaque view: nothing of it is seen by the hit test.
  auto covered = UIView::make(CGRectMake(10, 330, 200, 60));
  covered->setAccessibilityIdentifier("data-qvrum-mask");
  // The order of insertion is the order from back to front. The opaque view at (10,260,100,60)
  // comes after the marker and hides its left half, x 10 to 110 of 10 to 210. The one at
  // (0,320,390,80) comes after the covered view and hides all of it, y 330 to 390. Reordering this
  // list changes what is hidden.
  for (const auto& view : {container, kept, faded, std::shared_ptr<UIView>(marker),
                           opaqueView(CGRectMake(10, 260, 100, 60)), covered,
                           opaqueView(CGRectMake(0, 320, 390, 80))}) {
    root->addSubview(view);
  }
  // A child controller's view, and a masked view of it that lies outside the controller's area
  // with a label reaching back in.
  auto child = controller("EngineWalkChild");
  child->setView(opaqueView(CGRectMake(200, 420, 190, 100)));
  root_->addChildViewController(child);
  root->addSubview(child->view());
  // In window coordinates this view is at (200-190, 420), that is (10,420,100,40), left of the
  // child's area, which begins at x 200. Its label runs from x 10+150=160 to 260 at y 425; cut to
  // the child's area, (200,425,60,20) remains. That is the rectangle the native layer walk must
  // report.
  auto outside = UIView::make(CGRectMake(-190, 0, 100, 40));
  outside->setAccessibilityIdentifier("data-qvrum-mask");
  outside->addSubview(label("reaching in", CGRectMake(150, 5, 100, 20)));
  child->view()->addSubview(outside);

  const auto walked = walkBoth(c.reactNative, c.colourMasking, false);

  // One horizontal band of the window per fixture element, with the rectangles each walk must find
  // there. The bands do not overlap, so a mask is credited to one element at most.
  struct Element {
    const char* name;
    CGRect region;
    RectSet layer;
    RectSet hit;
  };
  const RectSet none;
  // Expected rectangles are in window coordinates. The faded label, for instance, sits at (5,5) in
  // a view at (10,190), which gives (15,195,50,20); its container holds no text itself and adds
  // nothing. The covered view shows where the walks differ on purpose: the layer walk masks it,
  // the hit test finds it out of sight.
  const Element elements[] = {
      {"masked container", CGRectMake(0, 0, 390, 115), {CGRectMake(10, 10, 200, 100)},
       {CGRectMake(10, 10, 200, 100)}},
      {"non-masked list", CGRectMake(0, 115, 390, 70), none, none},
      {"half transparent", CGRectMake(0, 185, 390, 70),
       c.reactNative ? RectSet{CGRectMake(15, 195, 50, 20)} : none,
       c.reactNative ? RectSet{CGRectMake(15, 195, 50, 20)} : none},
      {"marker", CGRectMake(0, 255, 390, 65), {CGRectMake(10, 260, 200, 60)},
       {CGRectMake(10, 260, 200, 60)}},
      {"covered", CGRectMake(0, 325, 390, 80), {CGRectMake(10, 330, 200, 60)}, none},
      // Natively the outside view meets no area and is not validated, but its label is; React
      // Native measures it against its own rectangle, which it always meets.
      {"outside its controller's area", CGRectMake(0, 415, 390, 110),
       c.reactNative ? RectSet{CGRectMake(10, 420, 100, 40)} : RectSet{CGRectMake(200, 425, 60, 20)},
       {CGRectMake(10, 420, 100, 40)}},
  };
  std::size_t layerSeen = 0;
  std::size_t hitSeen = 0;
  for (const Element& element : elements) {
    SCOPED_TRACE(element.name);
    const auto layer = walkMasksIn(walked.layer.viewMasks, element.region);
    const auto hit = walkMasksIn(walked.hit.viewMasks, element.region);
    EXPECT_EQ(layer.rectangles, element.layer);
    EXPECT_EQ(hit.rectangles, element.hit);
    layerSeen += layer.masks;
    hitSeen += hit.masks;
    for (const auto& colour : hit.colours) {
      // Hit-test masks are black, except a marker's, which has no colour.
      EXPECT_EQ(colour, element.region.origin.y == 255 ? "" : "000000");
    }
    if (!c.colourMasking) {
      for (const auto& colour : layer.colours) EXPECT_EQ(colour, "");
    }
  }
  // Each band was checked for what it should hold; the totals catch the rest, such as a mask
  // between bands, one across two bands, a duplicate, or one without rectangles.
  EXPECT_EQ(layerSeen, walked.layer.viewMasks.size()) << "a mask outside every element";
  EXPECT_EQ(hitSeen, walked.hit.viewMasks.size()) << "a mask outside every element";
  // The label was given pure red text, so FF0000 shows that the mask takes the text's colour. The
  // list has one entry, which also proves that the faded container got no mask of its own.
  if (c.colourMasking) {
    const auto faded = walkMasksIn(walked.layer.viewMasks, CGRectMake(0, 185, 390, 70));
    EXPECT_EQ(faded.colours, std::vector<std::string>{"FF0000"}) << "the label's text colour";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixture, WalkTest,
                         ::testing::Values(WalkCase{"Native", false, false},
                                           WalkCase{"ReactNative", true, false},
                                           WalkCase{"ReactNativeColour", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WalkFixture, ImageLayersAreMaskedFromIOS26WithoutSwiftUIInstrumentation) {
  struct Row {
    const char* version;
    bool swiftUI;
    bool masked;
  };
  // Masking needs both conditions at once, version 26.0 and no instrumentation; the other rows
  // break one or both of them.
  const Row rows[] = {
      {"25.0", false, false}, {"26.0", false, true}, {"26.0", true, false}, {"25.0", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.version) + (row.swiftUI ? " with SwiftUI" : ""));
    setSystemVersion(row.version);
    // The flag goes in twice, as a property here and as an argument of walkBoth below, and the two
    // must agree, as they do in a real capture.
    setProperty("QVXSwiftUIEnableSessionReplayInstrumentation", platform::Value(row.swiftUI));
    auto configuration = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    configuration->add(MaskingRule::images);
    useConfiguration(configuration);

    // The rows share one root view. Without this the host of the previous row would stay in the
    // window and its masks would be counted in the next row.
    for (const auto& previous : root_->view()->subviews()) previous->removeFromSuperview();
    auto host = UIView::make(CGRectMake(10, 400, 200, 100));
    root_->view()->addSubview(host);
    // An image layer whose delegate is a view: tested itself, its own image sublayer is not.
    auto delegated = CALayer::make(CALayer::classNamed("ImageLayer"));
    delegated->setFrame(CGRectMake(0, 0, 50, 50));
    delegated->setDelegate(host);
    auto beneath = CALayer::make(CALayer::classNamed("ImageLayer"));
    beneath->setFrame(CGRectMake(60, 0, 20, 20));
    delegated->addSublayer(beneath);
    // An image layer inside a plain group layer: reached through the group.
    auto group = CALayer::make();
    group->setFrame(CGRectMake(100, 0, 100, 100));
    auto grouped = CALayer::make(CALayer::classNamed("ImageLayer"));
    grouped->setFrame(CGRectMake(0, 0, 50, 50));
    group->addSublayer(grouped);
    host->layer()->addSublayer(delegated);
    host->layer()->addSublayer(group);

    const auto walked = walkBoth(false, false, row.swiftUI);
    // The host is at (10,400). The layer with a delegate keeps its own offset, giving
    // (10,400,50,50); the grouped one adds the group's offset of 100, giving (110,400,50,50). The
    // layer beneath the first would be (70,400,20,20), and its absence shows that the walk does
    // not go below a layer it has tested.
    const RectSet expected = row.masked ? RectSet{CGRectMake(10, 400, 50, 50),
                                                  CGRectMake(110, 400, 50, 50)}
                                        : RectSet{};
    const auto layer = walkMasksIn(walked.layer.layerMasks, window_->bounds());
    const auto hit = walkMasksIn(walked.hit.layerMasks, window_->bounds());
    EXPECT_EQ(layer.rectangles, expected);
    EXPECT_EQ(hit.rectangles, expected);
    for (const auto& colour : hit.colours) EXPECT_EQ(colour, "000000");
    // Masks for image layers are kept apart from masks for views. The host is a plain view and the
    // configuration was asked for images, so no view mask may appear.
    EXPECT_TRUE(walked.layer.viewMasks.empty());
    EXPECT_TRUE(walked.hit.viewMasks.empty());
  }
}

TEST_F(WalkFixture, AnEmptyLayerRuleListMasksImageLayersInBothWalks) {
  setSystemVersion("26.0");
  auto host = UIView::make(CGRectMake(10, 400, 200, 100));
  root_->view()->addSubview(host);
  auto image = CALayer::make(CALayer::classNamed("ImageLayer"));
  image->setFrame(CGRectMake(0, 0, 50, 50));
  host->layer()->addSublayer(image);

  // The explicit empty list replaces the rules that the configuration would give. With no rule to
  // vouch for it, an image layer has to end up masked; an empty list must not be read as
  // permission to show it.
  const auto walked = walkBoth(false, false, false, LayerRules{});
  const RectSet expected{CGRectMake(10, 400, 50, 50)};
  EXPECT_EQ(walkMasksIn(walked.layer.layerMasks, window_->bounds()).rectangles, expected);
  EXPECT_EQ(walkMasksIn(walked.hit.layerMasks, window_->bounds()).rectangles, expected);
}

TEST_F(EngineTest, AnEmptyRuleListMasksEveryView) {
  auto view = UIView::make(CGRectMake(10, 10, 50, 50));
  root_->view()->addSubview(view);
  // The same principle for views: a validator without rules raises no error, yet the verdict must
  // be masked and not shown.
  EXPECT_EQ(captureVerdict(view, Validator({})), CaptureVerdict::masked);
}

// ---- Full-window captures ----

TEST_F(EngineTest, AFullWindowCaptureNeverShowsAMaskedField) {
  root_->view()->addSubview(greenField(CGRectMake(20, 100, 300, 40)));
  for (const bool hitTest : {false, true}) {
    SCOPED_TRACE(hitTest ? "hit test" : "layer walk");
    setProperty("QVXUseHitTestImplementation", platform::Value(hitTest));
    factory_->requests.clear();
    scheduler_->sizes.clear();
    ASSERT_EQ(fullscreen(), End::completed);
    const auto& request = onlyRequest();
    ASSERT_TRUE(request.imageData);
    EXPECT_TRUE(isJpeg(*request.imageData));
    const auto bitmap = engineDecoded(request.imageData);
    ASSERT_TRUE(bitmap);
    // One pixel per window point, which is what lets other tests use window coordinates as pixel
    // indices.
    EXPECT_EQ(bitmap->width, 390u);
    EXPECT_EQ(engineGreenPixels(*bitmap), 0u);
    // The scheduler hears of each image once, with the size of the encoded bytes and not of the
    // bitmap. The list was cleared for this round, so a second report would show up as an extra
    // entry.
    EXPECT_EQ(scheduler_->sizes,
              std::vector<std::int64_t>{static_cast<std::int64_t>(request.imageData->size())});
    EXPECT_EQ(request.viewMetadata.height(), 844);
  }
  // Positive control: with nothing masked the text is drawn.
  auto none = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  // A custom configuration already masks things before any rule is added, as the search bar test
  // relies on. The rules have to be removed for the text to show.
  none->removeAllRules();
  useConfiguration(none);
  factory_->requests.clear();
  ASSERT_EQ(fullscreen(), End::completed);
  // The loop left the property on the hit test, so that is the walk this control runs.
  EXPECT_GT(engineGreenPixels(*engineDecoded(onlyRequest().imageData)), 50u);
}

// Pixels inside `rect` (window points, at scale 1) that are not near black, the mask colour of
// both walks without colour masking.
std::size_t engineUnmaskedPixels(const Bitmap& bitmap, CGRect rect) {
  std::size_t n = 0;
  // Covers the rectangle up to but not including its far edges: (32,96,320,48) means x 32 to 351
  // and y 96 to 143. The rectangle must lie inside the bitmap and start at zero or above, since
  // the pixel index is computed from it directly.
  for (auto y = static_cast<std::uint32_t>(rect.origin.y); y < CGRectGetMaxY(rect); ++y) {
    for (auto x = static_cast<std::uint32_t>(rect.origin.x); x < CGRectGetMaxX(rect); ++x) {
      const std::uint8_t* p = &bitmap.rgba[(std::size_t{y} * bitmap.width + x) * 4];
      // Encoding does not keep black exactly black, so channel values up to 60 still pass as mask.
      n += std::max({p[0], p[1], p[2]}) > 60;
    }
  }
  return n;
}

TEST_F(EngineTest, ASearchBarsTypedTextIsMaskedAtEveryLevelThatMasksInputs) {
  // On 16-point edges, so that no JPEG block mixes the bar with the white around it.
  const CGRect barRect = CGRectMake(32, 96, 320, 48);
  auto bar = UISearchBar::make(std::nullopt, CGRectMake(0, 0, 10, 10));
  bar->setFrame(barRect);  // the search field follows the bar
  bar->setTextColor(UIColor::colorWithRed(0, 1, 0, 1));
  root_->view()->addSubview(bar);
  // Typed through the driver and not assigned, so the text gets into the bar's inner field the way
  // a user's would.
  platform::TypingDriver(bar).type("4111 1111 1111 1111");

  // The custom level gets no added rules here; what it masks from the start has to include inputs.
  const MaskingLevelType levels[] = {MaskingLevelType::maskAll,
                                     MaskingLevelType::maskInputsAndWebViews,
                                     MaskingLevelType::custom};
  for (const MaskingLevelType level : levels) {
    SCOPED_TRACE("level " + std::to_string(static_cast<int>(level)));
    useConfiguration(std::make_shared<MaskingConfiguration>(level));
    checkEachWalk([&](const Bitmap& bitmap) {
      // Missing green alone could also mean that the bar was left out of the picture or painted
      // over in white. The second check demands the mask's black over the whole bar.
      expectGreenText(bitmap, false);
      EXPECT_EQ(engineUnmaskedPixels(bitmap, barRect), 0u) << "only the mask in the bar";
    });
  }
  // Positive control: with nothing masked the typed text is drawn.
  auto none = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  none->removeAllRules();
  useConfiguration(none);
  checkEachWalk([](const Bitmap& bitmap) { expectGreenText(bitmap, true); });
}

TEST_F(EngineTest, BlankIdentifiersInTheNonMaskedListLeaveACardMasked) {
  auto cardLabel = label("4111 1111 1111 1111", CGRectMake(20, 100, 300, 40));
  cardLabel->setTextColor(UIColor::colorWithRed(0, 1, 0, 1));
  // The two identifiers are chosen for the blanks in them: one space occurs in both, two spaces in
  // the field's. A plain search for the listed text inside the identifier would therefore match
  // and show the card. The control entry "card" does occur in both, and proves that such a partial
  // match normally works.
  cardLabel->setAccessibilityIdentifier("card number");
  auto cardField = greenField(CGRectMake(20, 200, 300, 40));
  cardField->setAccessibilityIdentifier("card  field");
  root_->view()->addSubview(cardLabel);
  root_->view()->addSubview(cardField);
  struct Case {
    const char* name;
    std::string listed;
    bool shown;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"one space", " ", false},
      {"two spaces", "  ", false},
      {"a real identifier, as control", "card", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto configuration = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
    configuration->addNonMaskedView({c.listed});
    useConfiguration(configuration);
    checkEachWalk([&](const Bitmap& bitmap) { expectGreenText(bitmap, c.shown); });
  }
}

TEST_F(EngineTest, APasswordShownDuringItsEditStaysMasked) {
  // No rule masks fields: only the secure entry keeps the password out of the picture.
  auto none = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  none->removeAllRules();
  useConfiguration(none);
  auto password = greenField(CGRectMake(20, 100, 300, 40));
  password->setSecureTextEntry(true);
  root_->view()->addSubview(password);
  const auto input = TrackableInputView::fromObject(password);
  // Made without collaborators, because the test needs just what the logic does to the field
  // itself at the start and the end of an edit.
  const auto logic = InputLogic::make(nullptr, nullptr, nullptr, nullptr);
  logic->startTracking(*input);  // attaches itself to the field for the edit
  // From here on the field itself no longer says that it is secure. The text stays hidden only
  // because the logic noted the secure entry at the start, so the tracking has to begin before
  // this line.
  password->setSecureTextEntry(false);  // "show password"

  struct Step {
    const char* name;
    std::function<void()> before;
    bool shown;
  };
  // The steps build on each other and must stay in this order. The second ends the edit, which
  // drops the protection, and with no masking rules the text must then appear; this is also the
  // control for the first step.
  const Step steps[] = {
      {"during the edit", [] {}, false},
      {"after the edit", [&] { logic->endTracking(*input); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    checkEachWalk([&](const Bitmap& bitmap) { expectGreenText(bitmap, step.shown); });
  }
}

// Counts the registry's rebuilds.
class CountingRegistry final : public VisibleViewControllersDataSourceImpl {
 public:
  // Still does the real rebuild after counting, as the layer walk needs the list.
  void updateVisibleViewControllers(const std::shared_ptr<UIWindow>& window) override {
    ++updates;
    VisibleViewControllersDataSourceImpl::updateVisibleViewControllers(window);
  }
  int updates = 0;
};

TEST_F(EngineTest, RoutingByWindowAndApplicationState) {
  // Only the layer walk rebuilds the registry of visible controllers: the count tells the walks
  // apart.
  auto counting = std::make_shared<CountingRegistry>();
  // Replaced before makeTracker, since the tracker keeps the registry it is built with.
  registry_ = counting;
  tracker_ = makeTracker();
  struct Row {
    const char* name;
    bool window;
    bool active;
    bool hitTest;
    End end;
    std::size_t stored;
    bool image;
    const char* line;
    int layerWalks;
  };
  const char* kInactive = "Cannot track fullscreen as application is not active";
  // Three outcomes are covered. Without a window the capture fails and nothing is stored. While
  // the application is inactive it completes and the event is stored, but without an image and
  // without a walk. Otherwise there is an image, and the property decides which walk made it.
  const Row rows[] = {
      {"no window", false, true, false, End::failed, 0, false, "Cannot get UIWindow", 0},
      {"no window, hit test", false, true, true, End::failed, 0, false, "Cannot get UIWindow", 0},
      {"active: the layer walk", true, true, false, End::completed, 1, true, nullptr, 1},
      {"active: the hit test", true, true, true, End::completed, 1, true, nullptr, 0},
      {"inactive", true, false, false, End::completed, 1, false, kInactive, 0},
      {"inactive, hit test", true, false, true, End::completed, 1, false, kInactive, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    factory_->requests.clear();
    logger_->clear();
    counting->updates = 0;
    setProperty("QVXUseHitTestImplementation", platform::Value(row.hitTest));
    // Has to run for each row, because a row without a window resets the application, and the next
    // row needs its state set again.
    arrange(row.window, row.active);
    EXPECT_EQ(fullscreen(), row.end);
    EXPECT_EQ(counting->updates, row.layerWalks);
    ASSERT_EQ(factory_->requests.size(), row.stored);
    if (row.stored) {
      EXPECT_EQ(factory_->requests[0].imageData.has_value(), row.image);
    }
    // A row without an expected message looks for the common beginning "Cannot" instead and
    // demands none.
    EXPECT_EQ(logger_->count(row.line ? row.line : "Cannot"), row.line ? 1u : 0u);
    // An event without a picture still describes the window it belongs to.
    if (!row.active) {
      EXPECT_EQ(factory_->requests[0].viewMetadata.width(), 390);
    }
  }
}

TEST_F(EngineTest, TheWindowRectangleFollowsNarrowerBoundsAndTheSizeCheck) {
  UIApplication::sharedApplication()->becomeActive();
  struct Row {
    CGRect frame;
    CGRect bounds;
    std::optional<std::uint32_t> height;
    std::size_t sizeLines;
  };
  // An empty height means that no image is expected. In the first row the bounds are 44 points
  // shorter than the frame, and the picture must follow the bounds. The third row is too wide;
  // 16384.5 is rounded up to 16385 in the message. The last has no width, which gives no image
  // either but is not worth a message.
  const Row rows[] = {
      {CGRectMake(0, 0, 390, 844), CGRectMake(0, 0, 390, 800), 800u, 0},
      {CGRectMake(0, 0, 390, 844), CGRectMake(0, 0, 390, 844), 844u, 0},
      {CGRectMake(0, 0, 16384.5, 844), CGRectMake(0, 0, 16384.5, 844), std::nullopt, 1},
      {CGRectMake(0, 0, 0, 844), CGRectMake(0, 0, 0, 844), std::nullopt, 0},
  };
  for (const Row& row : rows) {
    factory_->requests.clear();
    logger_->clear();
    window_->setFrame(row.frame);
    window_->setBounds(row.bounds);
    ASSERT_EQ(fullscreen(), End::completed);
    const auto& request = onlyRequest();
    ASSERT_EQ(request.imageData.has_value(), row.height.has_value()) << row.frame.size.width;
    if (row.height) {
      EXPECT_EQ(engineDecoded(request.imageData)->height, *row.height);
    }
    // The full text checks the numbers; the bare beginning makes sure that no other size was
    // reported besides.
    EXPECT_EQ(logger_->count("Invalid image size: {16385.0, 844.0}"), row.sizeLines);
    EXPECT_EQ(logger_->count("Invalid image size"), row.sizeLines);
  }
}

// ---- Partial captures ----

TEST_F(EngineTest, APartialCaptureMasksWhatTheWindowDrawsOverTheView) {
  UIApplication::sharedApplication()->becomeActive();
  // A chat input bar floating over the bottom edge of a scroll area, outside its subtree.
  auto scroll = UIView::make(CGRectMake(0, 0, 390, 600));
  scroll->setBackgroundColor(UIColor::whiteColor());
  root_->view()->addSubview(scroll);
  // The field is a sibling added after the scroll area, so the window draws it on top, at y 560 to
  // 600 of the captured 600. Looking for masks in the scroll area's own subtree alone would miss
  // it and show its text.
  root_->view()->addSubview(greenField(CGRectMake(0, 560, 390, 40)));
  partial(scroll, std::nullopt);
  const auto& request = onlyRequest();
  ASSERT_TRUE(request.imageData);
  EXPECT_TRUE(isJpeg(*request.imageData)) << "one rectangle gives a JPEG";
  const auto bitmap = engineDecoded(request.imageData);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->height, 600u);
  EXPECT_EQ(engineGreenPixels(*bitmap), 0u);
  EXPECT_EQ(request.viewMetadata.height(), 600);
}

TEST_F(EngineTest, APartialCaptureOfTwoRectanglesIsAPngWithAClearGap) {
  // Two child controllers: a band in front of the middle of the other's view, which keeps two
  // rectangles, above and below the band (the depth-based registry).
  registry_ = std::make_shared<NewVisibleViewControllersDataSourceImpl>();
  tracker_ = makeTracker();
  auto back = controller("EnginePartialBack");
  auto band = controller("EnginePartialBand");
  back->setView(opaqueView(CGRectMake(0, 250, 390, 200)));
  band->setView(opaqueView(CGRectMake(0, 300, 390, 100)));
  // The band is added last and so lies in front. Swapping the two would leave the back view whole,
  // and the picture would have one rectangle and no gap.
  for (const auto& child : {back, band}) {
    root_->addChildViewController(child);
    root_->view()->addSubview(child->view());
  }
  partial(back->view(), std::nullopt);
  const auto& request = onlyRequest();
  ASSERT_TRUE(request.imageData);
  // The gap needs transparency, which JPEG cannot hold, so a capture of more than one rectangle
  // has to use another format.
  EXPECT_FALSE(isJpeg(*request.imageData));
  const auto bitmap = engineDecoded(request.imageData);
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->width, 390u);
  ASSERT_EQ(bitmap->height, 200u);
  const auto alphaAt = [&](std::size_t x, std::size_t y) {
    return bitmap->rgba[(y * bitmap->width + x) * 4 + 3];
  };
  // The view covers y 250 to 450 and the band 300 to 400. Relative to the picture that leaves 0 to
  // 50 and 150 to 200 visible, with the gap in between; rows 10, 100 and 190 sample the three
  // parts.
  EXPECT_EQ(alphaAt(100, 10), 255) << "the part above the band";
  EXPECT_EQ(alphaAt(100, 100), 0) << "the gap stays transparent";
  EXPECT_EQ(alphaAt(100, 190), 255) << "the part below the band";
  EXPECT_EQ(request.viewMetadata.y(), 250);
  EXPECT_EQ(request.viewMetadata.height(), 200);
}

TEST_F(EngineTest, APartialCaptureRebuildsTheRegistryOnlyForAnUnknownTopController) {
  auto counting = std::make_shared<CountingRegistry>();
  registry_ = counting;
  tracker_ = makeTracker();
  auto view = UIView::make(CGRectMake(0, 0, 100, 100));
  root_->view()->addSubview(view);
  // The expected counts add up over the steps, as the counter is not reset between them: the first
  // capture fills the registry, the second reuses it, and a new root causes one more rebuild.
  struct Step {
    const char* name;
    std::function<void()> arrange;
    int updates;
  };
  const Step steps[] = {
      {"empty registry", [] {}, 1},
      {"top controller registered", [] {}, 1},
      {"a new root controller",
       [&] {
         auto other = controller("EnginePartialOtherRoot");
         clearView(other, CGRectMake(0, 0, 390, 844));
         // Moves the view over to the new root, so it is still in the window when it is captured.
         other->view()->addSubview(view);
         show(other);
       },
       2},
      {"the new one registered", [] {}, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.arrange();
    partial(view, std::nullopt);
    EXPECT_EQ(counting->updates, step.updates);
  }
}

TEST_F(EngineTest, TwoOverlappingCapturesAreBothStored) {
  root_->view()->addSubview(greenField(CGRectMake(20, 100, 300, 40)));
  auto view = UIView::make(CGRectMake(0, 0, 390, 600));
  root_->view()->addSubview(view);

  // The first capture's end waits until the second has started: both are under way at once.
  std::promise<void> secondStarted;
  // Shared, so the callback can wait on its own handle while this thread keeps the promise. The
  // wait works because captures end on the concurrent global queue: trackFullscreen returns before
  // its end, and the second capture can finish while the first callback holds a thread.
  auto started = secondStarted.get_future().share();
  std::promise<void> firstDone;
  std::promise<void> secondDone;
  tracker_->trackFullscreen(
      nullptr, nullptr,
      [&] {
        started.wait();
        firstDone.set_value();
      },
      nullptr);
  tracker_->trackPartial(window_, nullptr, nullptr, view, std::nullopt, false,
                         [&] { secondDone.set_value(); });
  secondStarted.set_value();
  firstDone.get_future().wait();
  secondDone.get_future().wait();

  const auto requests = factory_->requestsSoFar();
  ASSERT_EQ(requests.size(), 2u);
  // The captures may finish in either order and could have equal sizes, so neither a list nor a
  // plain set would compare correctly.
  std::multiset<std::int64_t> sizes;
  for (const auto& request : requests) {
    ASSERT_TRUE(request.imageData);
    EXPECT_EQ(engineGreenPixels(*engineDecoded(request.imageData)), 0u);
    sizes.insert(static_cast<std::int64_t>(request.imageData->size()));
  }
  EXPECT_EQ(std::multiset<std::int64_t>(scheduler_->sizes.begin(), scheduler_->sizes.end()), sizes);
  EXPECT_EQ(workable_->operationCount(), 2u);
  EXPECT_EQ(overlay_->shown, (std::vector<bool>{true, true}));
}

TEST_F(EngineTest, APartialCaptureWithARegionTakesTheRegion) {
  auto view = UIView::make(CGRectMake(0, 0, 390, 600));
  root_->view()->addSubview(view);
  // The view starts at the window's origin, so an offset of (10,20) reads the same in both
  // coordinate systems. The picture has the region's size and not the view's.
  partial(view, CGRectMake(10, 20, 100, 50));
  const auto& request = onlyRequest();
  EXPECT_EQ(engineDecoded(request.imageData)->width, 100u);
  EXPECT_EQ(request.viewMetadata.x(), 10);
  EXPECT_EQ(request.viewMetadata.y(), 20);
}

TEST_F(EngineTest, AnUnusableRegionStoresTheEventWithoutImageAndZeroMetadata) {
  auto view = UIView::make(CGRectMake(0, 0, 390, 600));
  root_->view()->addSubview(view);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // None of these rectangles can be turned into whole pixels: NaN and infinity have no integer
  // value, and the null rectangle has an infinite origin. The event must still be stored and the
  // completion called, with zeros as metadata and without a message about the size.
  for (const CGRect region : {CGRectMake(nan, 0, 10, 10), CGRectMake(0, 0, inf, 10),
                              platform::CGRectNull}) {
    factory_->requests.clear();
    logger_->clear();
    partial(view, region);
    const auto& request = onlyRequest();
    EXPECT_FALSE(request.imageData);
    EXPECT_EQ(request.viewMetadata.width(), 0);
    EXPECT_EQ(request.viewMetadata.height(), 0);
    EXPECT_EQ(request.viewMetadata.x(), 0);
    EXPECT_EQ(logger_->count("Invalid image size"), 0u);
  }
}

TEST_F(EngineTest, APartialCaptureWithoutRootControllerStoresNothing) {
  auto view = UIView::make(CGRectMake(0, 0, 100, 100));
  // The view is put straight into the window, so it can be captured in principle and the missing
  // root controller is the one thing that stops it.
  window_->setRootViewController(nullptr);
  window_->addSubview(view);
  bool completed = false;
  // Not run through partial(), which would wait for a completion that is not going to come. The
  // refusal happens before the call returns, so the flag can be checked at once.
  tracker_->trackPartial(window_, nullptr, nullptr, view, std::nullopt, false,
                         [&completed] { completed = true; });
  EXPECT_FALSE(completed);
  EXPECT_TRUE(factory_->requests.empty());
  EXPECT_EQ(logger_->count("Cannot get visible view controller"), 1u);
}

// ---- End of a capture ----

TEST_F(EngineTest, TheEndOfACaptureHandsTheEventToTheStoreOnce) {
  const auto metadata = std::make_shared<const UIViewMetadata>(std::nullopt, "v", 1, 2, 3, 4);
  int completions = 0;
  // The context carries all that the end of a capture needs, and its first member does not keep
  // the tracker alive: the last part of this test passes a weak pointer there.
  const EventTracker::CaptureContext context{tracker_, nullptr, nullptr, metadata,
                                             [&completions] { ++completions; }};
  EventTracker::handleCapturedImage(platform::Bytes(7, 1), context);
  EXPECT_EQ(scheduler_->sizes, std::vector<std::int64_t>{7});
  // An event without an image goes the same way: it is stored, queued, shown to the overlay as
  // missing, and completed. The byte total is the one step left out.
  EventTracker::handleCapturedImage(std::nullopt, context);
  EXPECT_EQ(scheduler_->sizes.size(), 1u) << "no bytes, nothing added to the total";
  ASSERT_EQ(factory_->requests.size(), 2u);
  EXPECT_FALSE(factory_->requests[1].imageData);
  EXPECT_EQ(workable_->operations.size(), 2u);
  EXPECT_EQ(overlay_->shown, (std::vector<bool>{true, false}));
  EXPECT_EQ(completions, 2);

  // A tracker released meanwhile: nothing stored, nothing called.
  std::weak_ptr<EventTracker> gone;
  {
    // The sole strong reference ends with this block, so the context below meets a tracker that is
    // already gone. Its bytes are valid, which shows that the missing tracker alone stops the
    // hand-off.
    auto released = makeTracker();
    gone = released;
  }
  EventTracker::handleCapturedImage(platform::Bytes(7, 1),
                                    {gone, nullptr, nullptr, metadata, [&completions] { ++completions; }});
  EXPECT_EQ(factory_->requests.size(), 2u);
  EXPECT_EQ(completions, 2);
}

// ---- The shared flow of the capture logics ----

// A screenshot validator with a scripted verdict: none, false (masked) or true (refused).
class ScriptedVerdict final : public ValidationProtocol {
 public:
  explicit ScriptedVerdict(std::optional<bool> verdict) : verdict_(verdict) {}
  std::shared_ptr<ValidationProtocol> copy() const override {
    // A copy starts its own count at zero, so `asked` covers just the calls made on this very
    // object.
    return std::make_shared<ScriptedVerdict>(verdict_);
  }
  void validate(const platform::Id&) const override {
    ++asked;
    // Returning without an exception is the passing verdict. Otherwise the kind of error decides
    // how the event is marked: containsMaskedKey as masked, notInsideScreenBounds as not masked,
    // and in both cases without an image.
    if (!verdict_) return;
    if (!*verdict_) throw MaskingValidatorError::error(MaskingValidatorError::containsMaskedKey);
    throw VisibleValidationError::error(VisibleValidationError::notInsideScreenBounds);
  }
  mutable int asked = 0;

 private:
  std::optional<bool> verdict_;
};

class ScriptedColour final : public DominantColorProtocol {
 public:
  // A null colour stands for a view whose colour cannot be found.
  explicit ScriptedColour(std::shared_ptr<platform::UIColor> colour) : colour_(std::move(colour)) {}
  std::shared_ptr<platform::UIColor> dominantColor(const platform::UIView&) const override {
    return colour_;
  }

 private:
  std::shared_ptr<platform::UIColor> colour_;
};

TEST_F(EngineTest, TheSharedFlowFollowsWindowStateAndVerdict) {
  struct Row {
    const char* name;
    bool window;
    bool active;
    std::optional<bool> verdict;
    bool colour;
    std::size_t stored;
    bool image;
    bool success;
    std::optional<bool> masked;
    const char* line;
  };
  const char* kMasked = "Trying to take screenshot from masked view with mask color: ";
  // The inactive row carries a refusing verdict on purpose: if it were asked, the event would be
  // marked. A refused event is still stored and still counts as a success, just without its
  // picture. The colour of the last row is missing, which must not hinder the refusal itself.
  const Row rows[] = {
      {"no window", false, true, std::nullopt, true, 0, false, false, std::nullopt,
       "Cannot get UIWindow"},
      {"inactive", true, false, false, true, 1, false, true, std::nullopt,
       "Cannot track partial as application is not active"},
      {"verdict none", true, true, std::nullopt, true, 1, true, true, std::nullopt, nullptr},
      {"verdict false", true, true, false, true, 1, false, true, true, "Optional(\"FF0000\")"},
      {"verdict true", true, true, true, true, 1, false, true, false, "Optional(\"FF0000\")"},
      {"no colour", true, true, false, false, 1, false, true, true, "color: nil"},
  };
  auto view = UIView::make(CGRectMake(10, 20, 100, 50));
  root_->view()->addSubview(view);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    factory_->requests.clear();
    logger_->clear();
    auto verdict = std::make_shared<ScriptedVerdict>(row.verdict);
    // Verdict and colour are fixed when a tracker is built, so each row needs its own.
    tracker_ = makeTracker(verdict, std::make_shared<ScriptedColour>(
                                        row.colour ? UIColor::colorWithRed(1, 0, 0, 1) : nullptr));
    arrange(row.window, row.active);
    // The flow writes the masked flag and the colour into the event, so a reused one would carry
    // the result of the row before.
    auto event = std::make_shared<Event>(TrackingEventType::custom);
    std::promise<void> done;
    bool succeeded = false;
    capturePartial(*tracker_, event, nullptr, view, std::nullopt, false, [&] {
      succeeded = true;
      done.set_value();
    });
    // Waits only where a completion is due; without a window there is none. The promise also
    // orders the threads, so the flag written on the capture's thread can be read here.
    if (row.success) done.get_future().wait();
    EXPECT_EQ(succeeded, row.success);
    ASSERT_EQ(factory_->requests.size(), row.stored);
    if (row.stored) {
      const auto& request = factory_->requests[0];
      EXPECT_EQ(request.imageData.has_value(), row.image);
      // Inactive: the window describes the event; otherwise the view.
      EXPECT_EQ(request.viewMetadata.width(), row.active ? 100 : 390);
    }
    if (!row.active) {
      EXPECT_EQ(verdict->asked, 0) << "no validation while inactive";
    }
    if (row.masked) {
      EXPECT_EQ(event->masked(), *row.masked);
      // Without a dominant colour the event must hold no colour at all, and not an empty text.
      EXPECT_EQ(event->maskColor(), row.colour ? std::optional<std::string>("FF0000") : std::nullopt);
      EXPECT_EQ(logger_->count(kMasked), 1u);
    }
    if (row.line) {
      EXPECT_EQ(logger_->count(row.line), 1u);
    }
  }
}

TEST_F(EngineTest, OrientationsInDegrees) {
  // The raw values are not in order of angle: 3 stands for 270 degrees and 4 for 90. Values
  // outside 1 to 4 give -1.
  const std::pair<long, std::int64_t> rows[] = {{1, 0}, {2, 180}, {3, 270}, {4, 90}, {0, -1}, {5, -1}};
  for (const auto& [raw, degrees] : rows) EXPECT_EQ(toDegrees(raw), platform::Value(degrees)) << raw;
}

// ---- Custom events ----

class CustomEventTest : public EngineTest {
 public:
  void SetUp() override {
    EngineTest::SetUp();
    // The logics record nothing without a current session, so one is set before each test; tests
    // about its absence clear it again.
    sessions_->setCurrentSession(
        std::make_shared<Session>(VisitId{"v", 1, 1}, SessionState::recording, 390, 844));
    // A verdict that passes, so the validator does not hold back any picture in these tests.
    tracker_ = makeTracker(std::make_shared<ScriptedVerdict>(std::nullopt));
  }
  // Made anew for each call and gone at the end of the statement, while the capture it began may
  // still be running. The capture must not rely on the logic object.
  CustomLogic logic() { return CustomLogic(tracker_, sessions_); }
  // Waits until `count` operations were queued (captures finish on the global queue).
  void waitForOperations(std::size_t count) {
    while (workable_->operationCount() < count) std::this_thread::yield();
  }
  std::shared_ptr<CurrentSessionDataSourceImpl> sessions_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
};

TEST_F(CustomEventTest, OffTheMainThreadNothingIsRecorded) {
  std::optional<ReplayError> error;
  // Joined at once, so the error can be read without a lock.
  std::thread([&] { error = logic().trackCustomEvent("x", nullptr, std::nullopt, true); }).join();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description(), "Track custom event calls must be executed from main Thread");
  EXPECT_TRUE(factory_->requests.empty());
  const auto records = logger_->records();
  // Exactly one record: the usual line that announces a custom event must not be written for a
  // refused call.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].force);
  EXPECT_EQ(records[0].level, 3) << "SEVERE";
  EXPECT_EQ(records[0].category, 0x8000000) << "Tracking";
  EXPECT_TRUE(records[0].message.starts_with(
      "Track custom event has been executed out of mainThread <NSThread"))
      << records[0].message;
}

TEST_F(CustomEventTest, TheTargetDependsOnViewFrameAndScreenshot) {
  auto view = UIView::make(CGRectMake(10, 20, 100, 50));
  root_->view()->addSubview(view);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::shared_ptr<UIView> view;
    std::optional<CGRect> frame;
    bool screenshot;
    bool image;
    double width;  // of the stored metadata
  };
  // The widths tell which target was chosen: 390 is the window, 100 the view, 40 the given frame.
  // A frame is ignored when there is no screenshot to take (second row) or when the view is the
  // window itself (third row). The NaN frame keeps the event but gives no image and zero metadata.
  const Row rows[] = {
      {"no screenshot, no view: the window", nullptr, std::nullopt, false, false, 390},
      {"no screenshot, a view", view, CGRectMake(0, 0, 5, 5), false, false, 100},
      {"a window as view: whole window", window_, CGRectMake(0, 0, 5, 5), true, true, 390},
      {"nothing given: whole window", nullptr, std::nullopt, true, true, 390},
      {"frame only: the region", nullptr, CGRectMake(0, 0, 40, 30), true, true, 40},
      {"an unusable frame", nullptr, CGRectMake(nan, 0, 10, 10), true, false, 0},
      {"a view", view, std::nullopt, true, true, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    factory_->requests.clear();
    logger_->clear();
    // The queued operations add up over the rows, unlike the requests, so the wait is for one more
    // than before.
    const std::size_t before = workable_->operationCount();
    EXPECT_FALSE(logic().trackCustomEvent("tap", row.view, row.frame, row.screenshot));
    // An event reaches the queue after its request was recorded, so the request can be read once
    // this returns.
    waitForOperations(before + 1);
    const auto& request = onlyRequest();
    EXPECT_EQ(request.imageData.has_value(), row.image);
    EXPECT_EQ(request.viewMetadata.width(), row.width);
    EXPECT_EQ(logger_->count("Tracking custom event named \"tap\""), 1u);
    const auto custom = std::dynamic_pointer_cast<CustomEvent>(request.event);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->name(), "tap");
  }
}

TEST_F(CustomEventTest, WithoutSessionNothingIsRecordedOrLogged) {
  sessions_->clearCurrentSession();
  // A missing session is not an error for the caller, unlike a wrong thread: the result is empty
  // and the log stays silent.
  EXPECT_FALSE(logic().trackCustomEvent("x", nullptr, std::nullopt, true));
  EXPECT_TRUE(factory_->requests.empty());
  EXPECT_TRUE(logger_->records().empty());
}

// ---- Session start and metrics ----

class RecordingSelfMonitoring final : public QVXSelfMonitoringProtocol {
 public:
  void setDbManager(std::shared_ptr<QVXDataPersistanceProtocol>) override {}
  int32_t monitoringEventWithName(const std::string& name,
                                  const std::optional<std::string>& payload) override {
    // A missing payload is recorded as an empty text.
    calls.emplace_back(name, payload.value_or(""));
    return 0;
  }
  int32_t monitoringException(const platform::NSException&, const std::string&) override {
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> calls;
};

class StartSessionTest : public CustomEventTest {
 public:
  // Hides the logic() of the base class and returns a start-session logic on the same tracker and
  // sessions. What it emits is caught in emitted_ through this fixture, so the logic must not
  // outlive the test. The lock is there because the race test emits from two threads.
  std::shared_ptr<StartSessionLogic> logic() {
    return std::make_shared<StartSessionLogic>(
        tracker_, sessions_, metrics_,
        [this](const std::string& name, const std::string& payload) {
          std::lock_guard guard(emittedLock_);
          emitted_.emplace_back(name, payload);
        },
        std::make_shared<std::mutex>(), std::nullopt);
  }
  static ConfigurationNotificationData configuration(bool full) {
    ConfigurationNotificationData data;
    data.fullSessionConfigReceived = full;
    return data;
  }
  // Shared with the logic, so a test can leave metrics behind before the start, as an earlier run
  // that never ended would.
  std::shared_ptr<SRScreenshotMetricsAccumulator> metrics_ =
      std::make_shared<SRScreenshotMetricsAccumulator>();
  std::mutex emittedLock_;
  std::vector<std::pair<std::string, std::string>> emitted_;
};

TEST_F(StartSessionTest, AFirstLaunchRecordsTheStartAndEmitsNothing) {
  const auto start = logic();
  start->sessionStarted();
  waitForOperations(1);
  const auto& request = onlyRequest();
  EXPECT_EQ(request.event->type(), TrackingEventType::startSession);
  EXPECT_TRUE(request.imageData);
  while (logger_->count("Tracked startSession Event") == 0) std::this_thread::yield();
  EXPECT_EQ(logger_->count("Tracking start session event"), 1u);
  // No metrics were left over, so there is nothing to hold for later.
  EXPECT_FALSE(start->pendingCrashRecoveryPayload());
  start->configurationDidChange(configuration(true));
  // The picture taken above does not count here: the tracker is not given metrics_, so it still
  // holds no screenshot when the session ends.
  start->sessionWillEnd();
  EXPECT_TRUE(emitted_.empty()) << "no screenshots, nothing to report";
}

TEST_F(StartSessionTest, LeftoverMetricsWaitForTheFullConfiguration) {
  setProperty("QVXFlavor", platform::Value("react_native"));
  // Plays a session that recorded a screenshot and was never ended. The start below has to take
  // these numbers out before it begins to count for the new session.
  metrics_->startSession(platform::Date::now());
  metrics_->recordScreenshot(100);
  const auto start = logic();
  sessions_->clearCurrentSession();
  start->sessionStarted();
  EXPECT_TRUE(factory_->requests.empty()) << "no session, no event";
  ASSERT_TRUE(start->pendingCrashRecoveryPayload());
  // A partial configuration must leave the payload pending. The first full one emits it, and the
  // second finds nothing left, hence one entry and not two.
  start->configurationDidChange(configuration(false));
  EXPECT_TRUE(emitted_.empty());
  start->configurationDidChange(configuration(true));
  start->configurationDidChange(configuration(true));
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].first, "SRScreenshotMetrics");
  EXPECT_NE(emitted_[0].second.find("\"react_native\""), std::string::npos) << emitted_[0].second;
  // The metrics of the new session began even without a session: they are reported at its end.
  metrics_->recordScreenshot(7);
  start->sessionWillEnd();
  EXPECT_EQ(emitted_.size(), 2u);
}

TEST_F(StartSessionTest, PlatformTextsByFlavour) {
  // Two flavours pass through unchanged; other values, known or not, count as native.
  const std::pair<const char*, const char*> rows[] = {
      {"flutter", "flutter"}, {"react_native", "react_native"}, {"plain", "native"}, {"", "native"}};
  for (const auto& [flavor, platformText] : rows) {
    setProperty("QVXFlavor", platform::Value(flavor));
    EXPECT_EQ(StartSessionLogic::platformText(), platformText) << flavor;
  }
}

TEST_F(StartSessionTest, TheDefaultEmitterReachesTheAgentsSelfMonitoring) {
  const auto globals = QVXGlobals::sharedInstance();
  // The globals are shared by the whole process, so the manager found here is put back before the
  // ASSERT below, which would leave the test early if it failed.
  const auto previous = globals->selfMonitoringManager();
  globals->setSelfMonitoringManager(nullptr);
  StartSessionLogic::defaultEmitFn()("SRScreenshotMetrics", "{}");  // dropped, no crash
  auto manager = std::make_shared<RecordingSelfMonitoring>();
  globals->setSelfMonitoringManager(manager);
  StartSessionLogic::defaultEmitFn()("SRScreenshotMetrics", "{\"a\":1}");
  globals->setSelfMonitoringManager(previous);
  ASSERT_EQ(manager->calls.size(), 1u);
  EXPECT_EQ(manager->calls[0], std::make_pair(std::string("SRScreenshotMetrics"),
                                              std::string("{\"a\":1}")));
}

TEST_F(StartSessionTest, AStartAndAConfigurationChangeRaceOnThePendingPayload) {
  const auto start = logic();
  sessions_->clearCurrentSession();
  // Each round leaves one payload. If the change runs after the start has stored it, the change
  // emits it; if it comes too early, the payload stays pending. The extra change after both joins
  // collects that case, so the sum is one per round however the threads interleave. A lost payload
  // would give less than 50, a double emission more.
  for (int round = 0; round < 50; ++round) {
    metrics_->startSession(platform::Date::now());
    metrics_->recordScreenshot(10);
    std::thread starter([&] { start->sessionStarted(); });
    std::thread changer([&] { start->configurationDidChange(configuration(true)); });
    starter.join();
    changer.join();
    start->configurationDidChange(configuration(true));
  }
  EXPECT_EQ(emitted_.size(), 50u) << "each leftover payload is emitted exactly once";
}

}  // namespace
}  // namespace qvx::replay
