#include <gtest/gtest.h>

#include <thread>

#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using Crash = QVXLifecycle::CrashEvent;
using Text = std::optional<std::string>;

// Keeps the crash measurements and the sessions queued with their reports.
class CrashDatabase final : public QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t, std::any) override { return true; }
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) override {
    std::lock_guard lock(mutex);
    inserted.push_back(std::move(measurement));
    return true;
  }
  void waitUntilQueueEmpty() override {}
  bool enqueueSession(std::shared_ptr<QVXSessionInfo> session,
                      const std::string& formattedCrash) override {
    std::lock_guard lock(mutex);
    reports.emplace_back(session->sessionId(), formattedCrash);
    return true;
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<QVXMeasurement>> inserted;
  std::vector<std::pair<uint32_t, std::string>> reports;
};

class CrashEventTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    globals_->setDbManager(crashDb_);
  }
  static Crash external() {
    Crash crash;
    crash.exceptionName = "Fatal";
    crash.exceptionReason = "why";
    crash.signalName = std::string();
    crash.crashTimestamp = now();
    crash.formattedReport = "frames";
    crash.errorTechnologyType = "d";
    return crash;
  }

 public:
  void previousRun(std::shared_ptr<QVXSessionInfo> session) {
    globals_->sessionCache()->setPreviousRunSessionInfo(std::move(session));
  }

 protected:
  std::shared_ptr<CrashDatabase> crashDb_ = std::make_shared<CrashDatabase>();
  std::shared_ptr<QVXLifecycleTracker> tracker_ = QVXLifecycleTracker::shared();
};

TEST_F(CrashEventTest, CrashInputsBecomeOneMeasurementAndItsReport) {
  struct Row {
    const char* name;
    std::function<void(Crash&)> change;
    std::function<void(CrashEventTest&)> arrange;
    Text expectName, expectReason, expectTech, expectFlag;
    Text stored;  // the report stored, none when none is
    uint32_t session;
  };
  const auto none = [](CrashEventTest&) {};
  const Row rows[] = {
      {"external", [](Crash&) {}, none, "Fatal", "why", "d", "1", "frames", 7},
      {"signal without name",
       [](Crash& c) {
         c.exceptionName.reset();
         c.signalName = "SIGSEGV";
         c.exceptionReason = "bad access";
       },
       none, "SIGSEGV", "SIGSEGV: bad access", "d", "1", "frames", 7},
      {"no reason",
       [](Crash& c) {
         c.signalName = "SIGSEGV";
         c.exceptionReason.reset();
       },
       none, "Fatal", "SIGSEGV", "d", "1", "frames", 7},
      {"no technology", [](Crash& c) { c.errorTechnologyType.reset(); }, none, "Fatal", "why", "i",
       "1", "frames", 7},
      {"empty report", [](Crash& c) { c.formattedReport = std::string(); }, none, "Fatal", "why",
       "d", "1", "", 7},
      {"previous session from the current one", [](Crash& c) { c.usePreviousSession = true; },
       none, "Fatal", "why", "d", "0", "frames", 6},
      {"previous run's record",
       [](Crash& c) { c.usePreviousSession = true; },
       [](CrashEventTest& t) {
         auto previous = QVXSessionInfo::createWithVisitorId(1, 3, 1);
         t.previousRun(previous);
       },
       "Fatal", "why", "d", "0", "frames", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    crashDb_->inserted.clear();
    crashDb_->reports.clear();
    row.arrange(*this);
    Crash crash = external();
    row.change(crash);
    tracker_->createCrashEvent(crash);
    ASSERT_EQ(crashDb_->inserted.size(), 1u);
    const auto& m = *crashDb_->inserted[0];
    EXPECT_EQ(m.eventType(), QVXEventTypeCrash);
    EXPECT_EQ(m.name(), row.expectName);
    EXPECT_EQ(m.lifecycleSignalName(), row.expectReason);
    EXPECT_EQ(m.errorTechnologyType(), row.expectTech);
    EXPECT_EQ(m.customValueString(), row.expectFlag);
    EXPECT_EQ(m.customValue(), 0);
    EXPECT_EQ(m.sessionId(), row.session);
    EXPECT_FALSE(m.referenceTimestamp().has_value());
    ASSERT_EQ(crashDb_->reports.size(), 1u);
    EXPECT_EQ(crashDb_->reports[0].second, *row.stored);
  }
  EXPECT_TRUE(selfMonitoring_->events.empty());
}

TEST_F(CrashEventTest, RefusedCrashesTakeNoNumberAndMissingReportsAreReported) {
  // No opt-in: nothing at all.
  setPrivacy(true);
  QVXPrivacyManager::sharedInstance()->setCrashReportingOptedIn(false);
  tracker_->createCrashEvent(external());
  EXPECT_TRUE(crashDb_->inserted.empty());
  EXPECT_TRUE(selfMonitoring_->events.empty());
  setPrivacy(false);

  // An inactive session: the skip line and the missing-report event.
  session_->setActive(false);
  tracker_->createCrashEvent(external());
  EXPECT_TRUE(crashDb_->inserted.empty());
  EXPECT_EQ(linesWith("Skipping crash event creation for inactive session 7").size(), 1u);
  EXPECT_EQ(selfMonitoring_->names(), std::vector<std::string>{"SelfMonitoringMissingCrashReport"});
  session_->setActive(true);

  // No report: the measurement, no stored report, the event again.
  Crash noReport = external();
  noReport.formattedReport.reset();
  tracker_->createCrashEvent(noReport);
  ASSERT_EQ(crashDb_->inserted.size(), 1u);
  EXPECT_TRUE(crashDb_->reports.empty());
  EXPECT_EQ(selfMonitoring_->names().size(), 2u);
  EXPECT_EQ(crashDb_->inserted[0]->lifecycleSequence0(), 999999999u);

  tracker_->createCrashEvent(external());
  ASSERT_EQ(crashDb_->inserted.size(), 2u);
  EXPECT_EQ(crashDb_->inserted[1]->lifecycleSequence0(), 999999998u);
}

TEST_F(CrashEventTest, AnOverlongReportIsCutAndLogged) {
  Crash crash = external();
  crash.formattedReport = std::string(200000, 'x');
  tracker_->createCrashEvent(crash);
  ASSERT_EQ(crashDb_->reports.size(), 1u);
  EXPECT_EQ(crashDb_->reports[0].second, std::string(131072, 'x'));
  EXPECT_EQ(linesWith("crash report exceeded the maximum length and was truncated").size(), 1u);
}

TEST_F(CrashEventTest, CrashesOnManyThreadsAtOnceGetDistinctNumbers) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this] { tracker_->createCrashEvent(external()); });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> numbers;
  for (const auto& m : crashDb_->inserted) numbers.insert(m->lifecycleSequence0());
  EXPECT_EQ(numbers.size(), 8u);
  EXPECT_EQ(*numbers.begin(), 999999992u);
}

}  // namespace
}  // namespace qvx::testing
