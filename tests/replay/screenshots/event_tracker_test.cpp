// The capture engine end to end: walks over one fixture window, routing of full-window captures,
// partial captures, and the hand-off of each event to the store. Images are decoded and searched
// for the private text's colour.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/tracking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/capture_masks.h"
#include "replay/QuorvaneSessionReplay/screenshots/dominant_color.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/screenshots/occlusion_hit_test.h"
#include "replay/QuorvaneSessionReplay/screenshots/screenshot_debug_tool.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"
#include "replay/QuorvaneSessionReplay/storage/scheduler.h"
#include "tests/replay/capture/capture_fakes.h"
#include "tests/replay/screenshots/screen_fixture.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace {

using namespace screen_fixture;
using capture_fakes::RecordingTrackEventOperationFactory;
using capture_fakes::RecordingWorkable;

class EngineScheduler final : public Scheduler {
 public:
  EngineScheduler() : Scheduler(nullptr, 30.0, nullptr, nullptr) {}
  void addScreenshotSize(std::int64_t size) override { sizes.push_back(size); }
  std::vector<std::int64_t> sizes;
};

class EngineOverlay final : public ScreenshotDebugTool {
 public:
  void showOverlay(const std::optional<platform::Bytes>& imageData,
                   const UIViewMetadata&) override {
    shown.push_back(imageData.has_value());
  }
  void presentOverlay(const platform::Bytes&, const UIViewMetadata&) override {}
  std::vector<bool> shown;
};

bool engineGreen(const std::uint8_t* p) { return p[1] > 150 && p[0] < 110 && p[2] < 110; }

std::size_t engineGreenPixels(const Bitmap& bitmap) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < bitmap.rgba.size(); i += 4) n += engineGreen(&bitmap.rgba[i]);
  return n;
}

std::optional<Bitmap> engineDecoded(const std::optional<platform::Bytes>& bytes) {
  if (!bytes) return std::nullopt;
  const auto image = UIImage::imageWithData(*bytes);
  if (!image) return std::nullopt;
  return *image->bitmap();
}

bool isJpeg(const platform::Bytes& bytes) {
  return bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

class EngineTest : public ScreenTest {
 public:
  void SetUp() override {
    ScreenTest::SetUp();
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    properties_->reset();
    window_->setFrame(CGRectMake(0, 0, 390, 844));
    window_->setBackgroundColor(UIColor::whiteColor());
    root_ = controller("EngineRoot");
    clearView(root_, CGRectMake(0, 0, 390, 844));
    show(root_);
    imageSource_->setCurrentUIWindow(window_);
    UIApplication::sharedApplication()->becomeActive();
    useConfiguration(std::make_shared<MaskingConfiguration>(MaskingLevelType::maskAll));
    tracker_ = makeTracker();
  }
  void TearDown() override {
    properties_->reset();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
    ScreenTest::TearDown();
  }

  static void useConfiguration(std::shared_ptr<MaskingConfiguration> configuration) {
    Assembly::shared().configurationController()->setCurrentMaskingConfiguration(
        std::move(configuration));
  }
  void setProperty(const std::string& key, platform::Value value) {
    properties_->addOverrides({{key, std::move(value)}});
  }

  std::shared_ptr<EventTracker> makeTracker() {
    EventTracker::Fields fields;
    fields.imageDataSource = imageSource_;
    fields.workable = workable_;
    fields.trackingConfiguration = Assembly::shared().configurationController();
    fields.trackEventOperationFactory = factory_;
    fields.scheduler = scheduler_;
    fields.visibleViewControllersDS = registry_;
    fields.occlusionHitTest = std::make_shared<OcclusionHitTest>();
    fields.screenshotDebugTool = overlay_;
    fields.dominantColor = std::make_shared<DominantColor>();
    fields.makeNotMaskedValidator = [] { return Assembly::shared().makeNotMaskedValidator(); };
    fields.maskListDataSource = Assembly::shared().configurationController();
    return std::make_shared<EventTracker>(std::move(fields));
  }

  // The capture validators as the engine builds them.
  static std::shared_ptr<ValidationProtocol> validators() {
    auto notMasked = Assembly::shared().makeNotMaskedValidator();
    return std::make_shared<Validator>(std::vector<std::shared_ptr<ValidationProtocol>>{
        notMasked, std::make_shared<ParentViewScreenshotableRule>(
                       notMasked, std::make_shared<NonTransparentValidationRule>())});
  }

  // Runs a full-window capture and waits for its completion (or failure).
  enum class End { completed, failed };
  End fullscreen() {
    std::promise<End> done;
    tracker_->trackFullscreen(nullptr, nullptr, [&done] { done.set_value(End::completed); },
                              [&done] { done.set_value(End::failed); });
    return done.get_future().get();
  }
  void partial(const std::shared_ptr<UIView>& view, std::optional<CGRect> region) {
    std::promise<void> done;
    tracker_->trackPartial(window_, nullptr, nullptr, view, region, false,
                           [&done] { done.set_value(); });
    done.get_future().get();
  }
  const TrackEventOperationType::Track& onlyRequest() const {
    EXPECT_EQ(factory_->requests.size(), 1u);
    return factory_->requests.back();
  }

  // A text field with green private text over the root view.
  std::shared_ptr<UITextField> greenField(CGRect frame) {
    auto field = UITextField::make("4111 1111 1111 1111", frame);
    field->setTextColor(UIColor::colorWithRed(0, 1, 0, 1));
    return field;
  }

  std::shared_ptr<PropertyManager> properties_ = qvx::Assembly::shared().getPropertyManager();
  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
  std::shared_ptr<UIViewController> root_;
  std::shared_ptr<ImageDataSource> imageSource_ = std::make_shared<ImageDataSource>();
  std::shared_ptr<RecordingWorkable> workable_ = std::make_shared<RecordingWorkable>();
  std::shared_ptr<RecordingTrackEventOperationFactory> factory_ =
      std::make_shared<RecordingTrackEventOperationFactory>();
  std::shared_ptr<EngineScheduler> scheduler_ = std::make_shared<EngineScheduler>();
  std::shared_ptr<EngineOverlay> overlay_ = std::make_shared<EngineOverlay>();
  std::shared_ptr<VisibleViewControllersDataSource> registry_ =
      std::make_shared<VisibleViewControllersDataSourceImpl>();
  std::shared_ptr<EventTracker> tracker_;
};

// ---- The two walks on one fixture ----

struct WalkCase {
  const char* name;
  bool reactNative;
  bool colourMasking;
  // Expected view masks: layer walk, hit-test walk.
  std::size_t layerMasks;
  std::size_t hitTestMasks;
};

class WalkTest : public EngineTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTest, BothWalksAgreeOnWhatIsMasked) {
  const WalkCase& c = GetParam();
  if (c.reactNative) setProperty("QVXFlavor", platform::Value("react_native"));
  auto configuration = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  configuration->add(MaskingRule::texts);
  configuration->addNonMaskedView({"keep-me"});
  useConfiguration(configuration);

  // A masked container with a masked label: one mask, the container's.
  auto container = UIView::make(CGRectMake(10, 10, 200, 100));
  container->setAccessibilityIdentifier("data-qvrum-mask");
  auto inner = label("inner", CGRectMake(5, 5, 50, 20));
  container->addSubview(inner);
  // A non-masked-list view: nothing for it or its label.
  auto kept = UIView::make(CGRectMake(10, 200, 200, 100));
  kept->setAccessibilityIdentifier("keep-me");
  kept->addSubview(label("kept", CGRectMake(5, 5, 50, 20)));
  // Half transparent: skipped natively, visited under React Native.
  auto faded = UIView::make(CGRectMake(10, 400, 200, 100));
  faded->setAlpha(0.5);
  auto fadedLabel = label("faded", CGRectMake(5, 5, 50, 20));
  fadedLabel->setTextColor(UIColor::colorWithRed(1, 0, 0, 1));
  faded->addSubview(fadedLabel);
  for (const auto& view : {container, kept, faded}) root_->view()->addSubview(view);

  registry_->updateVisibleViewControllers(window_);
  const auto visible = registry_->getVisibleViewControllers();
  const auto rules = validators();
  const auto layerRules = notMaskedLayerRules(Assembly::shared().configurationController());
  CollectedMasks layer;
  CollectedMasks hit;
  for (const auto& subview : window_->subviews()) {
    layer.append(collectMasks(subview, *rules, visible, DominantColor(), false, c.reactNative,
                              c.colourMasking, layerRules));
    hit.append(collectHitTestMasks(subview, *rules, OcclusionHitTest(), false, layerRules));
  }
  ASSERT_EQ(layer.viewMasks.size(), c.layerMasks);
  ASSERT_EQ(hit.viewMasks.size(), c.hitTestMasks);
  EXPECT_TRUE(layer.viewMasks[0]->rectangles.count(CGRectMake(10, 10, 200, 100)));
  EXPECT_TRUE(hit.viewMasks[0]->rectangles.count(CGRectMake(10, 10, 200, 100)));
  ASSERT_TRUE(hit.viewMasks[0]->maskingColor);
  EXPECT_EQ(hexString(*hit.viewMasks[0]->maskingColor, false), "000000") << "hit-test masks are black";
  if (c.layerMasks > 1) {
    const auto& fadedMask = layer.viewMasks[1];
    EXPECT_TRUE(fadedMask->rectangles.count(CGRectMake(15, 405, 50, 20)));
    if (c.colourMasking) {
      ASSERT_TRUE(fadedMask->maskingColor);
      EXPECT_EQ(hexString(*fadedMask->maskingColor, false), "FF0000") << "the label's text colour";
    } else {
      EXPECT_FALSE(fadedMask->maskingColor);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, WalkTest,
    ::testing::Values(WalkCase{"Native", false, false, 1, 1},
                      WalkCase{"ReactNative", true, false, 2, 2},
                      WalkCase{"ReactNativeColour", true, true, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, AnEmptyRuleListMasksEveryView) {
  auto view = UIView::make(CGRectMake(10, 10, 50, 50));
  root_->view()->addSubview(view);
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
    EXPECT_EQ(bitmap->width, 390u);
    EXPECT_EQ(engineGreenPixels(*bitmap), 0u);
    EXPECT_EQ(scheduler_->sizes,
              std::vector<std::int64_t>{static_cast<std::int64_t>(request.imageData->size())});
    EXPECT_EQ(request.viewMetadata.height(), 844);
  }
  // Positive control: with nothing masked the text is drawn.
  auto none = std::make_shared<MaskingConfiguration>(MaskingLevelType::custom);
  none->removeAllRules();
  useConfiguration(none);
  factory_->requests.clear();
  ASSERT_EQ(fullscreen(), End::completed);
  EXPECT_GT(engineGreenPixels(*engineDecoded(onlyRequest().imageData)), 50u);
}

TEST_F(EngineTest, RoutingByWindowAndApplicationState) {
  struct Row {
    const char* name;
    bool window;
    bool active;
    End end;
    std::size_t stored;
    bool image;
    const char* line;
  };
  const Row rows[] = {
      {"no window", false, true, End::failed, 0, false, "Cannot get UIWindow"},
      {"active", true, true, End::completed, 1, true, nullptr},
      {"inactive", true, false, End::completed, 1, false,
       "Cannot track fullscreen as application is not active"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    factory_->requests.clear();
    logger_->clear();
    imageSource_->setCurrentUIWindow(row.window ? window_ : nullptr);
    if (!row.window) UIApplication::resetSharedApplicationForTesting();
    if (row.active) {
      UIApplication::sharedApplication()->becomeActive();
    } else {
      UIApplication::sharedApplication()->resignActive();
    }
    EXPECT_EQ(fullscreen(), row.end);
    ASSERT_EQ(factory_->requests.size(), row.stored);
    if (row.stored) {
      EXPECT_EQ(factory_->requests[0].imageData.has_value(), row.image);
    }
    EXPECT_EQ(logger_->count(row.line ? row.line : "Cannot"), row.line ? 1u : 0u);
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

TEST_F(EngineTest, APartialCaptureWithARegionTakesTheRegion) {
  auto view = UIView::make(CGRectMake(0, 0, 390, 600));
  root_->view()->addSubview(view);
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
  window_->setRootViewController(nullptr);
  window_->addSubview(view);
  bool completed = false;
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
  const EventTracker::CaptureContext context{tracker_, nullptr, nullptr, metadata,
                                             [&completions] { ++completions; }};
  EventTracker::handleCapturedImage(platform::Bytes(7, 1), context);
  EXPECT_EQ(scheduler_->sizes, std::vector<std::int64_t>{7});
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
    auto released = makeTracker();
    gone = released;
  }
  EventTracker::handleCapturedImage(platform::Bytes(7, 1),
                                    {gone, nullptr, nullptr, metadata, [&completions] { ++completions; }});
  EXPECT_EQ(factory_->requests.size(), 2u);
  EXPECT_EQ(completions, 2);
}

}  // namespace
}  // namespace qvx::replay
