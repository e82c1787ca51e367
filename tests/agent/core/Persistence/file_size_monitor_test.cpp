#include "agent/ios-core/Persistence/Database/sqlite_database_file_size_monitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;

class MovableTimeline final : public TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date(seconds.load()); }
  std::atomic<double> seconds{1700000000};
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

// A file whose size is 1000 bytes per stored event (or a fixed size); records each reading.
class RowSizedFile final : public DatabaseFileManager {
 public:
  RowSizedFile(std::shared_ptr<SQLiteManager> manager, std::int64_t limit)
      : manager_(std::move(manager)), limit_(limit) {}
  std::int64_t currentFileSizeInBytes() const override {
    const auto rows = static_cast<std::int64_t>(manager_->getAllEvents(false).size());
    readings.push_back(rows);
    return fixedSize ? *fixedSize : rows * 1000;
  }
  std::int64_t maxFileSizeInBytes() const override { return limit_; }

  mutable std::vector<std::int64_t> readings;
  std::optional<std::int64_t> fixedSize;

 private:
  std::shared_ptr<SQLiteManager> manager_;
  std::int64_t limit_;
};

class FileSizeMonitorTest : public testing::Test {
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
    file_ = std::make_shared<RowSizedFile>(manager_, limit);
    monitor_ = std::make_shared<SQLiteDatabaseFileSizeMonitor>(
        CoreTimer::make(), manager_, file_, logger_, selfMonitoring_, timeline_);
    return monitor_;
  }
  void storeEvents(int count) {
    for (int i = 0; i < count; ++i) {
      BeaconEvent event(std::nullopt, std::nullopt, "https://h/b", "A", DispatchType::normal,
                        {{"n", Value(std::int64_t{i})}});
      manager_->store(event);
    }
  }
  std::size_t rows() { return manager_->getAllEvents(false).size(); }

  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<MovableTimeline> timeline_ = std::make_shared<MovableTimeline>();
  std::shared_ptr<RecordingSelfMonitoring> selfMonitoring_ =
      std::make_shared<RecordingSelfMonitoring>();
  std::shared_ptr<SQLiteManager> manager_;
  std::shared_ptr<RowSizedFile> file_;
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
  EXPECT_TRUE(file_->readings.empty());
  platform::RunLoop::main().runFor(0.002);
  EXPECT_EQ(file_->readings.size(), 1u);
  platform::RunLoop::main().runFor(300);
  EXPECT_EQ(file_->readings.size(), 2u);

  monitor_->stopMonitoring();
  EXPECT_FALSE(monitor_->isMonitoring());
  platform::RunLoop::main().runFor(900);
  EXPECT_EQ(file_->readings.size(), 2u);
}

TEST_F(FileSizeMonitorTest, EventsOlderThanTenMinutesGoAndOneExactlyTenMinutesOldStays) {
  makeMonitor(1 << 30);
  storeEvents(1);                  // at T
  timeline_->seconds = 1700000000.001;
  storeEvents(1);                  // at T + 0.001
  timeline_->seconds = 1700000600.001;  // the cut-off is T + 0.001
  monitor_->performCleanUp();
  EXPECT_EQ(rows(), 1u);
  EXPECT_TRUE(selfMonitoring_->events.empty());
}

TEST_F(FileSizeMonitorTest, AnOversizedFileLosesItsOldestEventsTwentyAtATime) {
  makeMonitor(500);
  storeEvents(45);
  monitor_->performCleanUp();
  EXPECT_EQ(rows(), 0u);
  EXPECT_EQ(file_->readings, (std::vector<std::int64_t>{45, 25, 5, 0}));
  EXPECT_EQ(selfMonitoring_->events,
            std::vector<std::string>{"DatabaseCleanupStelk: Dropped 45 event(s)"});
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
  const auto lines = logger_->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "severe: " + manager_->noDatabaseMessage()), 2);
  EXPECT_TRUE(monitor_->isMonitoring());
  manager_->start();
}

}  // namespace
}  // namespace qvx
