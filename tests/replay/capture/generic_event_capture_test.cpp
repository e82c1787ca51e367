// Generic events of cross-platform layers: the main-thread rule, the layer's time stamp, the
// layer's own image stored as it is, and the key window captured in its place.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <thread>

#include "platform/foundation/values/value.h"
#include "platform/graphics/image_codec.h"
#include "platform/uikit/ui_graphics.h"
#include "replay/QuorvaneSessionReplay/capture/generic_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/event_kinds.h"
#include "tests/replay/capture/capture_logic_fixture.h"

namespace qvx::replay {
namespace {

using capture_logic_fixture::CaptureLogicTest;

// Puts a generic logic on top of the shared capture fixture, so tests can look at the captures,
// the log and the stored requests after a call.
class GenericEventCaptureTest : public CaptureLogicTest {
 public:
  // A solid image of `width` x `height` in one colour, as PNG bytes.
  static platform::Bytes solidPNG(std::uint32_t width, std::uint32_t height) {
    // The pixels are four bytes each, red, green, blue and opaque alpha. One flat colour lets a
    // test compare decoded pixels even after lossy encoding.
    platform::Bitmap bitmap{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i) {
      bitmap.rgba.insert(bitmap.rgba.end(), {200, 40, 90, 255});
    }
    return *platform::UIImage::imageWithBitmap(std::move(bitmap))->pngData();
  }

  // The base set-up comes first, so that the logic gets a tracker and sessions that are ready.
  void SetUp() override {
    CaptureLogicTest::SetUp();
    logic_ = std::make_shared<GenericLogic>(tracker_, sessions_);
  }

  std::shared_ptr<GenericLogic> logic_;
  int completions_ = 0;
  // The callback holds a plain pointer to the fixture and adds to an int without a lock. It suits
  // completions that run on the test's own thread; the test that finishes on the global queue uses
  // a promise instead.
  std::function<void()> countCompletion() {
    return [this] { ++completions_; };
  }
};

TEST_F(GenericEventCaptureTest, OffTheMainThreadNothingButTheLineAndTheError) {
  std::optional<ReplayError> error;
  // The error is written on the worker and read only after the join, so the two threads never
  // touch it at the same time.
  std::thread worker([&] { error = logic_->trackEvent("tap", 250, std::nullopt, countCompletion()); });
  worker.join();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is("TrackCustomEventError", 0));
  // A refused event does not run the completion either; the caller learns of the refusal only from
  // the returned error.
  EXPECT_EQ(completions_, 0);
  EXPECT_TRUE(tracker_->captures.empty());
  const auto records = logger_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].force);
  EXPECT_EQ(records[0].level, static_cast<std::int64_t>(LogLevel::severe));
  // A search that may match only at position 0 is a prefix test: the result is 0 if the message
  // begins with this text.
  EXPECT_EQ(records[0].message.rfind("Track generic event has been executed out of mainThread", 0),
            0u);
  EXPECT_NE(records[0].message.find("NSThread"), std::string::npos);
}

// Time stamps are whole milliseconds and may be negative: 250 becomes 0.25 s and -1500 becomes
// -1.5 s after 1970.
TEST_F(GenericEventCaptureTest, TheLayersTimeStampIsKeptToTheMillisecondAndExtremesStayDefined) {
  const struct {
    std::optional<std::int64_t> timestamp;
    // Also empty for the two extreme stamps. They get no exact check, only the one that an event
    // and its dictionary come out.
    std::optional<double> seconds;  // none: the time of the call
  } cases[] = {
      {250, 0.25},
      {-1500, -1.5},
      {std::nullopt, std::nullopt},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Each round reads the first capture, so the previous round's has to go.
    tracker_->captures.clear();
    EXPECT_FALSE(logic_->trackEvent("named", c.timestamp, std::nullopt, nullptr));
    ASSERT_EQ(tracker_->captures.size(), 1u);
    const auto event = std::dynamic_pointer_cast<GenericEvent>(tracker_->captures[0].event);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name(), "named");
    if (c.seconds) {
      EXPECT_DOUBLE_EQ(event->startTime().timeIntervalSince1970(), *c.seconds);
    } else if (!c.timestamp) {
      // Compares two separate readings of the current time, so it holds only while the clock
      // stands still between them.
      EXPECT_DOUBLE_EQ(event->startTime().timeIntervalSince1970(),
                       platform::Date::now().timeIntervalSince1970());
    }
    // The dictionary form is defined for every time stamp.
    const auto form = event->toTimedDictionary();
    EXPECT_FALSE(form.dictionary.empty());
  }
  // One line for each of the five cases, the extreme ones included.
  EXPECT_EQ(logged("Tracking generic event named \"named\""), 5u);
}

// A missing session is not an error: the call returns none and writes no line, but the caller
// still gets its completion.
TEST_F(GenericEventCaptureTest, WithoutSessionOnlyTheCompletionRunsOnce) {
  sessions_->clearCurrentSession();
  EXPECT_FALSE(logic_->trackEvent("tap", 1, solidPNG(4, 4), countCompletion()));
  EXPECT_EQ(completions_, 1);
  EXPECT_TRUE(tracker_->captures.empty());
  EXPECT_TRUE(logger_->records().empty());
}

// Four bytes that cannot be decoded are treated as if no image had been given, so the call falls
// back to a fullscreen capture.
TEST_F(GenericEventCaptureTest, BytesThatAreNoImageCaptureTheWindowWithTheCompletionAsBothHandlers) {
  logic_->trackEvent("tap", 1, platform::Bytes{1, 2, 3, 4}, countCompletion());
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_TRUE(tracker_->captures[0].fullscreen);
  EXPECT_EQ(completions_, 1);  // the recording engine runs the completion handler
}

TEST_F(GenericEventCaptureTest, TheLayersImageIsStoredAsItIsWithTheWindowsFrame) {
  // The window is ten times the size of the image and starts at y 20, so the metadata checked
  // below can only come from the window and not from the 32 x 46 pixels.
  window_->setFrame(platform::CGRectMake(0, 20, 320, 460));
  // A promise can be set only once, so a second run of the completion would throw instead of
  // passing unnoticed.
  std::promise<void> stored;
  logic_->trackEvent("screen", 1, solidPNG(32, 46), [&stored] { stored.set_value(); });
  // The encoding runs on the global queue; wait for its completion, not for time.
  ASSERT_EQ(stored.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(tracker_->captures.empty());  // nothing rendered
  ASSERT_EQ(store_.factory->requests.size(), 1u);
  const auto& request = store_.factory->requests[0];
  EXPECT_EQ(request.viewMetadata.x(), 0);
  EXPECT_EQ(request.viewMetadata.y(), 20);
  EXPECT_EQ(request.viewMetadata.width(), 320);
  EXPECT_EQ(request.viewMetadata.height(), 460);
  ASSERT_TRUE(request.imageData);
  ASSERT_GT(request.imageData->size(), 2u);
  // The image went in as PNG, so these first two bytes show that it was encoded again before it
  // was stored.
  EXPECT_EQ((*request.imageData)[0], 0xFF);  // JPEG
  EXPECT_EQ((*request.imageData)[1], 0xD8);
  const auto decoded = platform::UIImage::imageWithData(*request.imageData);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->pixelWidth(), 32u);
  ASSERT_EQ(decoded->pixelHeight(), 46u);
  const auto& pixels = decoded->bitmap()->rgba;
  const std::uint8_t expected[] = {200, 40, 90, 255};
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // JPEG is lossy, so each channel may be off by up to 12. The index modulo 4 picks the expected
    // red, green, blue or alpha value.
    EXPECT_LE(std::abs(int(pixels[i]) - int(expected[i % 4])), 12) << "byte " << i;
    // Stops at the first failure; a wrong picture could otherwise print up to 32 x 46 x 4 = 5888
    // messages.
    if (::testing::Test::HasFailure()) break;
  }
}

// The frame comes from the window, so without one the image cannot be stored, but the completion
// must still run.
TEST_F(GenericEventCaptureTest, AnImageWithoutWindowIsDroppedWithTheLineAndTheCompletion) {
  // Takes the shared application away, and the key window with it.
  platform::UIApplication::resetSharedApplicationForTesting();
  logic_->trackEvent("screen", 1, solidPNG(4, 4), countCompletion());
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(logged("Cannot get UIWindow"), 1u);
  EXPECT_TRUE(store_.factory->requests.empty());
}

}  // namespace
}  // namespace qvx::replay
