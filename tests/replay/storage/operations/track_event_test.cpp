// Tracking one event: its metadata, its screenshot (stored once, counted once per session), its
// place in the session and in the store, and its log lines, over the real store and folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/operations/track_event_operation.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"

namespace qvx::replay::upkeep_test {
namespace {

// Runs track operations against the real store and screenshot folder and judges each one by its
// traces: files on disk, sizes given to the metrics, the event's metadata, its row, its place in
// the session and the log lines. The two functions here are answers for the capture-log switch, a
// static hook on TrackEventOperation<Event> that outlives a single test, so SetUp installs one and
// TearDown removes it. Most checks compare against a state taken just before tracking, so
// arranging, clearing the logger and tracking must happen in that order.
bool trackingCaptureLogOn() { return true; }
bool trackingCaptureLogOff() { return false; }

class TrackEventTest : public StorageUpkeepTest {
 protected:
  void SetUp() override {
    StorageUpkeepTest::SetUp();
    TrackEventOperation<Event>::setCaptureLogSwitchForTesting(&trackingCaptureLogOn);
    session_ = makeSession("A", 2);
    current_->setCurrentSession(session_);
  }
  void TearDown() override {
    // The switch is static, so an answer left in place would carry over into later tests of the
    // same process.
    TrackEventOperation<Event>::setCaptureLogSwitchForTesting(nullptr);
    StorageUpkeepTest::TearDown();
  }

  // The lines tracking writes itself, reduced to their kind, in order.
  std::vector<std::string> trackingLines() const {
    std::vector<std::string> kinds;
    // rfind with position 0 can only match at the start, so it is a prefix test. The variable rest
    // of a line, such as a hash or an error text, is ignored, and lines of no listed kind are
    // dropped.
    for (const auto& message : logger_->messages()) {
      if (message.rfind("CAPLOG ", 0) == 0) kinds.push_back("capture");
      if (message.rfind("Screenshot stored for: ", 0) == 0) kinds.push_back("stored");
      // " tracked" is eight characters long. The size check comes first because size() - 8 would
      // wrap around for a shorter message; "touch tracked" has 13 characters and is compared from
      // position 5.
      if (message.size() > 8 && message.compare(message.size() - 8, 8, " tracked") == 0) {
        kinds.push_back("tracked");
      }
      if (message.rfind("Errors saving screenshot: ", 0) == 0) kinds.push_back("screenshot error");
      if (message.rfind("Save event operation failed due to error: ", 0) == 0) {
        kinds.push_back("save failure");
      }
    }
    return kinds;
  }
  bool isStored(const std::shared_ptr<Event>& event) {
    const auto rows = events();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const auto& row) { return row.id == event->identifier(); });
  }
  bool inSession(const std::shared_ptr<Event>& event) const {
    const auto all = session_->events();
    // Compares pointers, so only the very object that was tracked counts, not an equal copy.
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  void fillWithStrays() {
    // Five images of 4096 bytes, 20480 in all, go straight into the store without being tracked.
    // The table expects the next screenshot to be refused after this.
    for (std::uint32_t i = 0; i < 5; ++i) {
      const auto stray = upkeepImage(4096, 300 + i);
      store_->writeScreenshot(CommonCryptoWrapper::md5(stray), stray);
    }
  }

  std::shared_ptr<Session> session_;
};

TEST_F(TrackEventTest, OutcomeTable) {
  struct Row {
    std::string situation;
    std::function<void()> arrange;
    bool withImage;
    bool useFailingSave;
    // The fields above are the inputs of a row; from here on they are expectations.
    bool fileWritten;
    std::size_t counted;
    bool screenshotFields;
    bool inSession;
    bool stored;
    std::vector<std::string> lines;
  };
  const platform::Bytes image = upkeepImage(2048, 7);
  // The two "store failed" rows both lose the screenshot but differ in the event's fate: after
  // strays it is still tracked, while after the session's own images it reaches neither the
  // session nor the store and two save failures are logged. An image the session already lists
  // gets its metadata fields without a file being written or a size counted.
  const std::vector<Row> rows = {
      {"no image", [] {}, false, false, false, 0, false, true, true, {"tracked"}},
      {"image among session.images",
       [&] { session_->addImage(std::make_shared<SessionImage>(CommonCryptoWrapper::md5(image))); },
       true, false, false, 0, true, true, true, {"capture", "tracked"}},
      {"image stored", [] {}, true, false, true, 1, true, true, true,
       {"capture", "stored", "tracked"}},
      {"store failed, session not stopped", [this] { fillWithStrays(); }, true,
       false, false, 0, false, true, true, {"capture", "screenshot error", "tracked"}},
      {"store failed, session stopped",
       [this] {
         // The same 20480 bytes as fillWithStrays writes, but tracked as touches of this session.
         for (std::uint32_t i = 0; i < 5; ++i) trackTouch(session_, upkeepImage(4096, 400 + i));
       },
       true, false, false, 0, false, false, false,
       {"capture", "screenshot error", "save failure", "save failure"}},
      {"save failed", [] {}, true, true, true, 1, true, true, false,
       {"capture", "stored", "save failure"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.situation);
    // The framework has already run SetUp once, so each row first tears that state down and builds
    // a new one. The state of the last row is left for the framework's own TearDown, which keeps
    // the calls paired.
    TearDown();
    SetUp();
    row.arrange();
    // Taken after arrange, because filling the folder already adds files and, through tracking,
    // may add sizes.
    const auto filesBefore = filesOnDisk().size();
    const auto countedBefore = metrics_->sizes().size();
    logger_->clear();
    auto event = std::make_shared<TouchEvent>(0.1, 1, 2, 3.0, false);
    auto factory = trackFactory_;
    if (row.useFailingSave) {
      // Only the event save goes through this client, whose model is missing. Screenshots, metrics
      // and session stay those of the fixture, so the row shows a stored screenshot whose event
      // has no row.
      auto unloaded = makeClient(nullptr, platform::URL::fileURLWithPath(
                                              platform::AppSandbox::temporaryDirectory() +
                                                  "/None.momd",
                                              true));
      auto failingEvents = std::make_shared<EventOperationFactory>(
          std::make_shared<EventsRepository>(unloaded, queries_), logManager_, controller_);
      factory = std::make_shared<TrackEventOperationFactory<Event>>(
          failingEvents, checkpointFactory_, localStorageFactory_, store_, metrics_);
    }
    factory
        ->makeOperation(TrackEventOperationFactory<Event>::TrackEventOperationType::track(
            event, session_, UIViewMetadata{},
            row.withImage ? std::optional<platform::Bytes>(image) : std::nullopt))
        ->start();
    // The folder must also have grown, so a file that was there before does not count as written.
    const bool written = store_->screenshotExists(CommonCryptoWrapper::md5(image)) &&
                         filesOnDisk().size() > filesBefore;
    EXPECT_EQ(written, row.fileWritten);
    EXPECT_EQ(metrics_->sizes().size() - countedBefore, row.counted);
    ASSERT_TRUE(event->uiMetadata());
    EXPECT_EQ(event->uiMetadata()->screenshotId.has_value(), row.screenshotFields);
    EXPECT_EQ(event->uiMetadata()->screenshotSize.has_value(), row.screenshotFields);
    EXPECT_EQ(inSession(event), row.inSession);
    EXPECT_EQ(isStored(event), row.stored);
    EXPECT_EQ(trackingLines(), row.lines);
  }
}

TEST_F(TrackEventTest, FramesSizesAndTheCaptureLine) {
  // Fractions are cut toward zero, so -3.7 gives -3 and not -4. NaN gives 0, and values beyond the
  // 64-bit range stop at its ends, where a plain cast would be undefined.
  EXPECT_EQ(framePosition(10.9), 10);
  EXPECT_EQ(framePosition(-3.7), -3);
  EXPECT_EQ(framePosition(std::nan("")), 0);
  EXPECT_EQ(framePosition(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(framePosition(-std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::int64_t>::min());
  // Seconds become rounded milliseconds: 1.2344 is 1234.4 and gives 1234, 1.2346 is 1234.6 and
  // gives 1235. A time that cannot be expressed leaves the piece out entirely.
  EXPECT_EQ(captureTimePiece(1.2344), " at=1234");
  EXPECT_EQ(captureTimePiece(1.2346), " at=1235");
  EXPECT_EQ(captureTimePiece(1e300), "");
  EXPECT_EQ(captureTimePiece(std::nan("")), "");

  const auto image = upkeepImage(1536, 3);
  auto event = std::make_shared<TouchEvent>(0.1, 1, 2, 3.0, false);
  event->setStartTime(platform::Date(1.2346));
  // The four numbers are height, width, x and y, in that order.
  const UIViewMetadata view(std::nullopt, "", 20.2, 100.5, 10.9, -3.7);
  track(event, session_, image, view);
  const auto metadata = event->uiMetadata();
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->positionX, 10);
  EXPECT_EQ(metadata->positionY, -3);
  EXPECT_EQ(metadata->width, 100);
  EXPECT_EQ(metadata->height, 20);
  // 1536 / 1024 = 1.5: the metadata holds kibibytes, while the capture line and the metrics use
  // bytes.
  EXPECT_EQ(metadata->screenshotSize, 1.5);
  EXPECT_EQ(metadata->screenshotId, CommonCryptoWrapper::md5(image));
  EXPECT_EQ(logger_->count("CAPLOG emit md5=" + CommonCryptoWrapper::md5(image) +
                           " type=touch bytes=1536 at=1235"),
            1u);
  EXPECT_EQ(logger_->count("Screenshot stored for: touch"), 1u);
  EXPECT_EQ(logger_->count("touch tracked"), 1u);

  // With the switch off there is no capture line.
  TrackEventOperation<Event>::setCaptureLogSwitchForTesting(&trackingCaptureLogOff);
  logger_->clear();
  trackTouch(session_, upkeepImage(1024, 4));
  EXPECT_EQ(logger_->count("CAPLOG"), 0u);
  EXPECT_EQ(logger_->count("touch tracked"), 1u);
}

TEST_F(TrackEventTest, TheSameImageTwiceIsStoredByBothAndCountedOnce) {
  const auto image = upkeepImage(2048, 5);
  const auto first = trackTouch(session_, image);
  const auto second = trackTouch(session_, image);
  // Both events share one file because it is found by the hash of its bytes. The second store
  // still succeeds and logs its line, but adds no second size.
  EXPECT_EQ(metrics_->sizes(), std::vector<std::int64_t>{2048});
  EXPECT_EQ(filesOnDisk().size(), 1u);
  EXPECT_TRUE(isStored(first));
  EXPECT_TRUE(isStored(second));
  EXPECT_EQ(first->uiMetadata()->screenshotId, second->uiMetadata()->screenshotId);
  EXPECT_EQ(logger_->count("Screenshot stored for: touch"), 2u);
}

TEST_F(TrackEventTest, AGestureIsStoredThroughItsCheckpointsOnly) {
  auto gesture = std::make_shared<GestureEvent>();
  for (int i = 0; i < 2; ++i) {
    auto point = std::make_shared<Checkpoint>(platform::Date(10.0 + i), i, i);
    point->setGestureEvent(gesture);
    gesture->addCheckpoint(point);
  }
  track(gesture, session_, std::nullopt);
  auto points = client()->fetch("DBCheckpoint", nullptr, CheckpointMapper());
  ASSERT_TRUE(points.isSuccess());
  EXPECT_EQ(points.value().size(), 2u);
  // The gesture's row comes along with its checkpoints, as the empty gesture below shows by having
  // none.
  EXPECT_TRUE(isStored(gesture));

  // Without checkpoints nothing is stored, and the gesture is still tracked.
  auto empty = std::make_shared<GestureEvent>();
  // The first gesture logged "gesture tracked" too, and the count below must see only the second.
  logger_->clear();
  track(empty, session_, std::nullopt);
  EXPECT_FALSE(isStored(empty));
  EXPECT_EQ(logger_->count("gesture tracked"), 1u);
  EXPECT_TRUE(inSession(empty));
}

}  // namespace
}  // namespace qvx::replay::upkeep_test
