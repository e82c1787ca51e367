/*
 * Checks the clean-up that limits the database by age and by file size. Expired measurements are
 * removed, and while the file is over its limit the oldest ones that may go are deleted in steps
 * with a vacuum after them. The tests call the clean-up directly or let the timer start it by
 * moving the clock. Timer work runs on the clean-up queue, so an empty sync on that queue waits
 * for it before the log is read.
 */
#include <atomic>
#include <thread>

#include "agent/classic/Quorvane/Communication/qvx_database_file_size_monitor.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/agent/classic/Communication/db_manager_fixture.h"

namespace qvx::testing {
namespace {

// A store whose VACUUM always fails.
class FailingVacuumLayer final : public QVXSqliteAbstractionLayer {
 public:
  // Counts its calls, so a test can tell that the trim gave up after the first failure and did not
  // try again.
  int vacuum() override {
    ++vacuums;
    return -1;
  }
  std::atomic<int> vacuums{0};
};

// The monitor is created here over the fixture's store, so its clean-ups can be run without
// starting the worker's thread.
class FileSizeMonitorTest : public DBManagerTest {
 protected:
  void SetUp() override {
    DBManagerTest::SetUp();
    monitor_ = QVXDatabaseFileSizeMonitor::initWithSqliteAbstractionLayer(layer_);
  }
  // `count` measurements of each type, all recent.
  void fill(const std::vector<int64_t>& types, int count,
            const std::shared_ptr<QVXSqliteAbstractionLayer>& layer) {
    QVXMeasurementList rows;
    for (const auto type : types) {
      for (int i = 0; i < count; ++i) {
        // Ages fall by half a second per row, from 100 s for row 0 to 78 s for row 44, so the
        // index gives the age order within a type and no row is near the 600 s limit.
        rows.push_back(measurement(type, "m" + std::to_string(type) + "-" + std::to_string(i),
                                   100.0 - i * 0.5));
      }
    }
    ASSERT_EQ(layer->insertBulkMeasurements(&rows), static_cast<int>(rows.size()));
  }
  std::vector<std::string> deletionSteps() {
    std::vector<std::string> steps;
    for (const auto& line : logLines("deleteOldestMeasurements: deleted ")) {
      // Skips the 8 characters of "deleted ", which leaves for example "20 measurements".
      steps.push_back(line.substr(line.find("deleted ") + 8));
    }
    return steps;
  }

  std::shared_ptr<QVXDatabaseFileSizeMonitor> monitor_;
};

// The 45 named events go as 20, 20 and 5; the step that finds 0 ends the loop, as the file is
// still over the limit. The total is reported as one event, not one per step. The two crashes and
// two self-monitoring rows remain.
TEST_F(FileSizeMonitorTest, TrimsInStepsOfTwentyAndReportsWhatItDropped) {
  fill({QVXEventTypeNamed}, 45, layer_);
  fill({QVXEventTypeCrash, QVXEventTypeSelfMonitoring}, 2, layer_);
  monitor_->setMaxDatabaseSizeInBytes(1024);  // below any database file
  monitor_->performCleanUpNow();
  EXPECT_EQ(deletionSteps(), (std::vector<std::string>{"20 measurements", "20 measurements",
                                                       "5 measurements", "0 measurements"}));
  EXPECT_EQ(countLog("Database cleanup: no more measurements to delete, but still over size limit"),
            1u);
  EXPECT_EQ(countLog("Database cleanup: removed 45 oldest measurements to reduce size."), 1u);
  ASSERT_EQ(selfMonitoring_->events.size(), 1u);
  EXPECT_EQ(selfMonitoring_->events[0],
            (std::pair<std::string, std::string>{"DatabaseCleanup", "events_dropped:45"}));
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 4u);
}

TEST_F(FileSizeMonitorTest, CrashAndSelfMonitoringMeasurementsAreNeverTrimmed) {
  fill({QVXEventTypeCrash, QVXEventTypeSelfMonitoring}, 10, layer_);
  monitor_->setMaxDatabaseSizeInBytes(1024);
  monitor_->performCleanUpNow();
  EXPECT_EQ(countLog("exceeds limit (1024 bytes), removing oldest measurements"), 1u);
  EXPECT_EQ(countLog("Database cleanup: no more measurements to delete, but still over size limit"),
            1u);
  // Nothing was dropped, so no clean-up event is reported even though the file stayed over the
  // limit.
  EXPECT_TRUE(selfMonitoring_->events.empty());
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 20u);

  // Within the limit nothing is trimmed.
  clearLog();
  monitor_->setMaxDatabaseSizeInBytes(QVXDatabaseFileSizeMonitor::kDefaultMaxDatabaseSizeInBytes);
  EXPECT_EQ(monitor_->trimDatabaseToSizeLimit(layer_), 0);
  // 209715200 is 200 * 1024 * 1024.
  EXPECT_EQ(countLog("is within limit (209715200 bytes)"), 1u);
}

// Deleting rows does not by itself shrink an SQLite file, so going on after a failed vacuum could
// empty the store without getting below the limit. The trim stops after one step: 20 of 45 are
// gone and 25 remain.
TEST_F(FileSizeMonitorTest, AFailedVacuumEndsTheTrim) {
  auto failing = QVXSqliteAbstractionLayer::createAs<FailingVacuumLayer>();
  ASSERT_NE(failing, nullptr);
  fill({QVXEventTypeNamed}, 45, failing);
  monitor_->setMaxDatabaseSizeInBytes(1024);
  EXPECT_EQ(monitor_->trimDatabaseToSizeLimit(failing), 20);
  EXPECT_EQ(failing->vacuums.load(), 1);
  EXPECT_EQ(failing->getAllMeasurements()->size(), 25u);
  EXPECT_EQ(countLog("vacuum failed"), 1u);
}

TEST_F(FileSizeMonitorTest, TheTimerCleansEveryIntervalUnlessOfflineRecoveryIsOff) {
  // These three are about 100 s old and reach only about 400 s when the timer fires, so they stay.
  // "old" goes from 500 to 800 s and is removed, while the crash is kept at 1200 s: 5 rows less 1
  // leaves 4.
  fill({QVXEventTypeNamed}, 3, layer_);
  const QVXMeasurementList old{measurement(QVXEventTypeNamed, "old", 500),
                               measurement(QVXEventTypeCrash, "old crash", 900)};
  ASSERT_EQ(layer_->insertBulkMeasurements(&old), 2);
  monitor_->startMonitoring();
  monitor_->startMonitoring();  // one timer still
  EXPECT_TRUE(monitor_->isMonitoring());
  // One second short of the interval, so no clean-up may have run yet.
  clock_->advance(299);
  monitor_->cleanupQueue()->sync([] {});
  EXPECT_EQ(countLog("Database file size monitor: performing cleanup"), 0u);
  clock_->advance(1);
  monitor_->cleanupQueue()->sync([] {});
  EXPECT_EQ(countLog("Database file size monitor: performing cleanup"), 1u);
  // 300 s later everything but the crash is older than 600 s.
  EXPECT_EQ(countLog("Database cleanup: removed 1 expired measurements"), 1u);
  EXPECT_EQ(layer_->getAllMeasurements()->size(), 4u);
  monitor_->stopMonitoring();
  EXPECT_FALSE(monitor_->isMonitoring());
  EXPECT_EQ(countLog("Database file size monitor stopped"), 2u);  // the restart stopped it too

  clearLog();
  setProperties({{"QVXEnableOfflineRecovery", platform::Value(false)}});
  monitor_->startMonitoring();
  EXPECT_FALSE(monitor_->isMonitoring());
  EXPECT_EQ(countLog("Database file size monitor not started: offline recovery is disabled"), 1u);
  // Two full intervals pass, so a timer started by mistake would show in the log.
  clock_->advance(600);
  monitor_->cleanupQueue()->sync([] {});
  monitor_->stopMonitoring();
  EXPECT_EQ(countLog("performing cleanup"), 0u);
  EXPECT_EQ(countLog("Database file size monitor stopped"), 0u);
}

TEST_F(FileSizeMonitorTest, ProducersLoseNothingWhileTheMonitorCleans) {
  QVXMeasurementList old;
  for (int i = 0; i < 50; ++i)
    old.push_back(measurement(QVXEventTypeNamed, "old" + std::to_string(i), 700));
  ASSERT_EQ(layer_->insertBulkMeasurements(&old), 50);
  ASSERT_TRUE(manager_->startDBMgrThread());
  std::atomic<bool> producing{true};
  std::vector<std::thread> producers;
  // Four threads with 60 measurements each give the 240 expected at the end. That is far below the
  // queue's limit, so no insert may be refused for lack of room.
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([this, p] {
      for (int i = 0; i < 60; ++i) {
        auto m =
            measurement(QVXEventTypeNamed, "p" + std::to_string(p) + "-" + std::to_string(i), 5);
        EXPECT_TRUE(manager_->enqueueInsertMeasurement(m));
      }
    });
  }
  // The clean-ups go through the clean-up queue, where the timer's own work runs too.
  std::thread cleaner([this, &producing] {
    while (producing.load())
      monitor_->cleanupQueue()->sync([this] { monitor_->performCleanUpNow(); });
  });
  for (auto& producer : producers) producer.join();
  manager_->waitUntilQueueEmpty();
  // The cleaner is stopped only once the queue is empty, so it competes with the writes up to the
  // last one.
  producing = false;
  cleaner.join();
  // One more clean-up after all writes makes the result independent of timing: the 50 old rows, at
  // 700 s, must be gone and the new ones, at 5 s, must remain.
  monitor_->cleanupQueue()->sync([this] { monitor_->performCleanUpNow(); });
  const auto stored = layer_->getAllMeasurements();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 240u);
  EXPECT_EQ(countLog("Lost measurements"), 0u);
}

}  // namespace
}  // namespace qvx::testing
