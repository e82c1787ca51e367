#include "agent/ios-core/Persistence/Database/sqlite_database_file_size_monitor.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/thread.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/Persistence/file_size_watch.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;

constexpr double kNow = 1700000000;

class MovableTimeline final : public TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date(seconds.load()); }
  std::atomic<double> seconds{kNow};
};

class RecordingSelfMonitoring final : public SelfMonitoring {
 public:
  void setLegacySelfMonitoringProvider(Provider) override {}
  void setLegacySelfMonitoringProviderObjc(Provider) override {}
  bool log(SelfMonitoringEventName name, std::string_view message) override {
    std::lock_guard guard(lock);
    events.push_back(std::string(reportingName(name)) + ": " + std::string(message));
    return true;
  }
  std::mutex lock;
  std::vector<std::string> events;
};

// The real database on disk, or a fixed size; records, for each reading, whether it was taken on
// the main thread.
class WatchedFile final : public DatabaseFileManager {
 public:
  WatchedFile(std::shared_ptr<SQLiteManager> manager, std::int64_t limit)
      : manager_(std::move(manager)), limit_(limit) {}
  std::int64_t currentFileSizeInBytes() const override {
    std::lock_guard guard(lock);
    readingsOnMain.push_back(platform::Thread::isMainThread());
    if (onReading) onReading();
    return fixedSize ? *fixedSize : manager_->fileManager().currentFileSizeInBytes();
  }
  std::int64_t maxFileSizeInBytes() const override { return limit_; }

  mutable std::mutex lock;
  mutable std::vector<bool> readingsOnMain;
  std::optional<std::int64_t> fixedSize;
  std::function<void()> onReading;

 private:
  std::shared_ptr<SQLiteManager> manager_;
  std::int64_t limit_;
};

class FileSizeMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("MonitorApp");
    manager_ = std::make_shared<SQLiteManager>(
        FilePersistenceMode::disk, SQLiteDatabaseFileManager("QVEvents_", "1.0"), logger_,
        timeline_);
    manager_->start();
  }
  void TearDown() override { manager_->stop(); }

  std::shared_ptr<SQLiteDatabaseFileSizeMonitor> makeMonitor(std::int64_t limit) {
    file_ = std::make_shared<WatchedFile>(manager_, limit);
    monitor_ = std::make_shared<SQLiteDatabaseFileSizeMonitor>(
        CoreTimer::make(), manager_, file_, logger_, selfMonitoring_, timeline_);
    return monitor_;
  }
  void store(double createdAt, std::size_t padding = 0) {
    BeaconEvent event(std::nullopt, platform::Date(createdAt), "https://h/b", "A",
                      DispatchType::normal, {{"pad", Value(std::string(padding, 'x'))}});
    manager_->store(event);
  }
  void storeEvents(int count) {
    for (int i = 0; i < count; ++i) store(timeline_->seconds);
  }
  std::size_t rows() { return manager_->getAllEvents(false).size(); }
  std::string path() const { return manager_->fileManager().currentDatabasePath(); }
  // The database file and its write-ahead log, as the file system sees them.
  std::int64_t bytesOnDisk() const {
    std::int64_t total = 0;
    for (const std::string& file : {path(), path() + "-wal"}) {
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      if (!error) total += static_cast<std::int64_t>(size);
    }
    return total;
  }
  // Runs statements on the file while the manager has it closed.
  void runOnClosedFile(const std::string& sql) {
    manager_->stop();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    manager_->start();
  }
  void waitForPasses() { monitor_->cleanUpQueue()->sync([] {}); }
  std::size_t readings() {
    std::lock_guard guard(file_->lock);
    return file_->readingsOnMain.size();
  }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<MovableTimeline> timeline_ = std::make_shared<MovableTimeline>();
  std::shared_ptr<RecordingSelfMonitoring> selfMonitoring_ =
      std::make_shared<RecordingSelfMonitoring>();
  std::shared_ptr<SQLiteManager> manager_;
  std::shared_ptr<WatchedFile> file_;
  std::shared_ptr<SQLiteDatabaseFileSizeMonitor> monitor_;
};

TEST_F(FileSizeMonitorTest, TheFirstPassComesAFullIntervalAfterStartAndTwoStartsKeepOneTimer) {
  platform::ScopedManualClock clock;
  makeMonitor(1 << 30);
  monitor_->startMonitoring();
  platform::RunLoop::main().runFor(100);
  monitor_->startMonitoring();  // replaces the timer: the first pass is 300 s from here
  EXPECT_TRUE(monitor_->isMonitoring());
  platform::RunLoop::main().runFor(299.999);
  waitForPasses();
  EXPECT_EQ(readings(), 0u);
  platform::RunLoop::main().runFor(0.002);
  waitForPasses();
  EXPECT_EQ(readings(), 1u);
  platform::RunLoop::main().runFor(300);
  waitForPasses();
  EXPECT_EQ(readings(), 2u);
  EXPECT_EQ(file_->readingsOnMain, (std::vector<bool>{false, false}));

  monitor_->stopMonitoring();
  EXPECT_FALSE(monitor_->isMonitoring());
  platform::RunLoop::main().runFor(900);
  waitForPasses();
  EXPECT_EQ(readings(), 2u);
}

TEST_F(FileSizeMonitorTest, EventsOlderThanTenMinutesGoAndOneExactlyTenMinutesOldStays) {
  makeMonitor(1 << 30);
  storeEvents(1);                  // at T
  timeline_->seconds = kNow + 0.001;
  storeEvents(1);                  // at T + 0.001
  timeline_->seconds = kNow + 600.001;  // the cut-off is T + 0.001
  monitor_->performCleanUp();
  EXPECT_EQ(rows(), 1u);
  EXPECT_TRUE(selfMonitoring_->events.empty());
}

// A file within its limit whose free pages are left from earlier deletes: space is given back
// only when the pass itself deletes something.
TEST_F(FileSizeMonitorTest, AFileWithinItsLimitIsRewrittenOnlyWhenEventsExpired) {
  for (const bool expiredEvent : {false, true}) {
    SCOPED_TRACE(expiredEvent);
    // Rows larger than a page: every other one deleted leaves whole pages free.
    for (int i = 0; i < 40; ++i) store(kNow, 64000);
    if (expiredEvent) store(kNow - 601, 64000);
    runOnClosedFile("DELETE FROM Events WHERE id % 2 = 0 AND timestamp = " +
                    std::to_string(kNow));
    makeMonitor(1 << 30);
    const std::int64_t before = bytesOnDisk();
    monitor_->performCleanUp();
    if (expiredEvent) {
      EXPECT_LT(bytesOnDisk(), before * 6 / 10);
    } else {
      EXPECT_EQ(bytesOnDisk(), before);
    }
    EXPECT_EQ(rows(), 20u);
    manager_->removeAll();
  }
}

// auto_vacuum: 0 (none, given back by VACUUM) or 2 (incremental).
class FileSizeMonitorTrimTest : public FileSizeMonitorTest,
                                public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(AutoVacuum, FileSizeMonitorTrimTest, ::testing::Values(0, 2));

TEST_P(FileSizeMonitorTrimTest, AnOversizedFileLosesJustEnoughOfItsOldestEvents) {
  if (GetParam() != 0) {
    runOnClosedFile("PRAGMA auto_vacuum = " + std::to_string(GetParam()) + "; VACUUM");
  }
  // Creation times in an order of their own, so that the oldest are not the first stored.
  constexpr int kEvents = 100;
  constexpr std::int64_t kRowBytes = 16000;
  for (int i = 0; i < kEvents; ++i) store(kNow - 100 + (i * 37) % kEvents, kRowBytes);
  manager_->releaseFreeSpace();
  const std::int64_t limit = bytesOnDisk() * 6 / 10;
  makeMonitor(limit);

  monitor_->performCleanUp();

  const auto events = manager_->getAllEvents(false);
  const int dropped = kEvents - static_cast<int>(events.size());
  // Within the limit, log included, and not more than a row or two below it.
  EXPECT_LE(bytesOnDisk(), limit);
  EXPECT_GT(bytesOnDisk(), limit - 2 * kRowBytes);
  double oldestKept = kNow;
  for (const BeaconEvent& event : events) {
    oldestKept = std::min(oldestKept, event.createdAt()->timeIntervalSince1970());
  }
  EXPECT_EQ(oldestKept, kNow - 100 + dropped);
  // Measured once before and once after the deletes.
  EXPECT_EQ(readings(), 2u);
  EXPECT_EQ(selfMonitoring_->events,
            std::vector<std::string>{"DatabaseCleanupStelk: Dropped " + std::to_string(dropped) +
                                     " event(s)"});
}

// SQLite's secure delete overwrites every page a delete frees through the write-ahead log, and a
// vacuum moves pages through it as well. The pass deletes and compacts in slices and empties the
// log after each, so the database and its log together never grow by more than about one slice,
// whatever the pass deletes; the file only shrinks from where it was.
TEST_F(FileSizeMonitorTest, ThePassNeverGrowsTheFilesOnDiskByMoreThanASlice) {
  manager_->stop();
  FileSizeWatch watch(path());
  manager_->start();
  constexpr int kEvents = 120;
  constexpr std::size_t kRowBytes = 64000;
  struct Case {
    const char* name;
    int expired;  // of kEvents, the oldest
    double limitShare;  // of the store's size before the pass
  };
  for (const Case& c : {Case{"half expired, within the limit", kEvents / 2, 2.0},
                        Case{"over its limit", 0, 0.55},
                        Case{"a third expired and over its limit", kEvents / 3, 0.4}}) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kEvents; ++i) {
      store(i < c.expired ? kNow - 700 + i : kNow - 100 + i, kRowBytes);
    }
    manager_->releaseFreeSpace();
    const std::int64_t before = bytesOnDisk();
    ASSERT_EQ(watch.currentBytes(), before);
    const auto limit = static_cast<std::int64_t>(static_cast<double>(before) * c.limitShare);
    makeMonitor(limit);
    watch.resetPeak();

    monitor_->performCleanUp();

    EXPECT_LE(watch.peakBytes(), before + 1024 * 1024);
    EXPECT_LE(bytesOnDisk(), std::min(before, limit));
    const auto events = manager_->getAllEvents(false);
    EXPECT_LE(events.size(), static_cast<std::size_t>(kEvents - c.expired));
    for (const BeaconEvent& event : events) {
      EXPECT_GE(event.createdAt()->timeIntervalSince1970(), kNow - 100);
    }
    manager_->removeAll();
  }
  manager_->stop();
}

// A writer that stores event after event while the pass runs: its commits are copied out of the
// log as the pass goes (no read of the pass holds the log for long), and it takes the connection
// once between two slices, so the files on disk grow by about a slice and a few commits at most
// from where they were when the pass measured them (before that, the writer's log is the
// store's own).
TEST_F(FileSizeMonitorTest, AWriterStoringDuringThePassAddsLittleToTheFilesOnDisk) {
  manager_->stop();
  FileSizeWatch watch(path());
  manager_->start();
  constexpr int kEvents = 120;
  for (int i = 0; i < kEvents; ++i) store(kNow - 100 + i, 64000);
  manager_->releaseFreeSpace();
  const std::int64_t before = bytesOnDisk();
  const auto limit = static_cast<std::int64_t>(static_cast<double>(before) * 0.55);
  makeMonitor(limit);
  file_->onReading = [&watch] { watch.resetPeak(); };
  std::atomic<bool> stop{false};
  std::atomic<int> stored{0};
  std::thread writer([&] {
    while (!stop.load()) {
      store(kNow);
      ++stored;
    }
  });
  // The pass begins once the writer has committed.
  while (stored.load() == 0) std::this_thread::yield();

  monitor_->performCleanUp();
  stop = true;
  writer.join();

  ASSERT_EQ(readings(), 2u);
  EXPECT_LE(watch.peakBytes(), before + 2 * 1024 * 1024);
  EXPECT_LE(static_cast<int>(rows()) - stored.load(), kEvents);
  manager_->stop();
}

TEST_F(FileSizeMonitorTest, AnEmptyOversizedFileEndsThePass) {
  makeMonitor(500);
  file_->fixedSize = 1 << 20;
  monitor_->performCleanUp();
  EXPECT_TRUE(selfMonitoring_->events.empty());
  const auto lines = logger_->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("warning: Database file still exceeds its size limit");
  }));
}

TEST_F(FileSizeMonitorTest, AFailingPassIsLoggedAndTheTimerGoesOn) {
  platform::ScopedManualClock clock;
  makeMonitor(500);
  manager_->stop();
  monitor_->startMonitoring();
  platform::RunLoop::main().runFor(600.001);
  waitForPasses();
  const auto lines = logger_->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "severe: " + manager_->noDatabaseMessage()), 2);
  EXPECT_TRUE(monitor_->isMonitoring());
  manager_->start();
}

}  // namespace
}  // namespace qvx
