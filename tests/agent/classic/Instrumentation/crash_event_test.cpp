/*
 * Checks how a crash becomes one stored measurement plus one report queued for a session. Crash
 * values go to the lifecycle tracker, which writes to the database double that the fixture puts in
 * the globals, and the tests read that double back. The last test makes a real crash in a child
 * process and processes the report it leaves, so parent and child must use the same device
 * directories. Measurement numbers count down from 999999999, which shows whether a refused crash
 * has used one up.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_boot_controller.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "platform/crash/crash_reporter.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using Crash = QVXLifecycle::CrashEvent;
using Text = std::optional<std::string>;

// Keeps the crash measurements and the sessions queued with their reports.
class CrashDatabase final : public QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t, std::any) override { return true; }
  // Locks because one test creates crashes on eight threads at once. The tests read the vectors
  // without the lock, after those threads are joined.
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) override {
    std::lock_guard lock(mutex);
    inserted.push_back(std::move(measurement));
    return true;
  }
  void waitUntilQueueEmpty() override {}
  bool enqueueSession(std::shared_ptr<QVXSessionInfo> session,
                      const std::string& formattedCrash) override {
    std::lock_guard lock(mutex);
    // Keeps the session's number beside the text, and an empty text still makes an entry. A crash
    // without a report is therefore told apart by the absence of an entry.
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
    // The base SetUp runs first; putting the recording database in place afterwards makes it the
    // one in use when a test starts.
    globals_->setDbManager(crashDb_);
    tracker_ = QVXLifecycleTracker::shared();
  }
  // The baseline that the tests vary. Its signal name is present but empty, and the reason "why"
  // then comes out alone, with no signal or colon in front of it.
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
  // Public because the table's arrange functions reach it through a CrashEventTest reference. The
  // test body belongs to a derived class, and C++ refuses a protected member through a reference
  // to the base.
  void previousRun(std::shared_ptr<QVXSessionInfo> session) {
    globals_->sessionCache()->setPreviousRunSessionInfo(std::move(session));
  }

 protected:
  std::shared_ptr<CrashDatabase> crashDb_ = std::make_shared<CrashDatabase>();
  std::shared_ptr<QVXLifecycleTracker> tracker_;
};

// Each row changes the baseline crash and gives the values expected from it. A missing name falls
// back to the signal, a present signal is put before the reason as in "SIGSEGV: bad access", and a
// missing technology becomes "i". The flag is "1" for a crash of the current session and "0" for
// one of the previous session.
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
         // Session number 3 differs from 6, the number just below the current 7. The result
         // therefore shows that a recorded previous session wins over counting back by one. The
         // record stays in the cache after the row, so a later row that uses the previous session
         // would find it too.
         auto previous = QVXSessionInfo::createWithVisitorId(1, 3, 1);
         t.previousRun(previous);
       },
       "Fatal", "why", "d", "0", "frames", 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The database outlives the rows, so both lists are emptied for the size checks below to count
    // one row's output.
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
  // Absent differs from empty here: the table above stores an empty report as "", while a missing
  // one queues nothing and raises the self-monitoring event.
  noReport.formattedReport.reset();
  tracker_->createCrashEvent(noReport);
  ASSERT_EQ(crashDb_->inserted.size(), 1u);
  EXPECT_TRUE(crashDb_->reports.empty());
  // One event came from the inactive session and one from this crash; the crash refused for lack
  // of opt-in added none.
  EXPECT_EQ(selfMonitoring_->names().size(), 2u);
  // The first number of the countdown is still free, so neither refused crash has taken one.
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
  // The limit is 131072 characters (128 * 1024), and the start of the report is what is kept.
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
  // Eight numbers down from 999999999 end at 999999992. The set is sorted, so its first element is
  // the lowest; a skipped number would push it lower, and a repeated one would shrink the set.
  EXPECT_EQ(*numbers.begin(), 999999992u);
}

// The death-test child runs the test again from its start, on a device of its own: it moves to
// the device of the parent, which names it in the environment.
void shareTheDeviceWithTheChild() {
  static constexpr const char* kVariable = "QVX_CRASH_TEST_DEVICE";
  const platform::SandboxLayout mine = platform::AppSandbox::layout();
  // The variable tells the two processes apart: the parent finds it unset, sets it and goes on,
  // and the child inherits it. It must be removed after the death test, or later code in the
  // parent would be taken for the child.
  const char* parentRoot = std::getenv(kVariable);
  if (parentRoot == nullptr) {
    ::setenv(kVariable, mine.deviceRoot.c_str(), 1);
    return;
  }
  // Swaps the root and keeps the rest: with roots /b here and /a in the parent, /b/home becomes
  // /a/home. The path must begin with this process's device root.
  const auto moved = [&](const std::string& path) {
    return parentRoot + path.substr(mine.deviceRoot.size());
  };
  ASSERT_TRUE(platform::AppSandbox::setUp({parentRoot, moved(mine.home), moved(mine.bundle)}));
}

// Reads raw bytes, whitespace included. A file that can't be opened gives an empty string, which
// the caller has to check.
std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last run crashed right after the agent started its crash reporter, on an agent clock (a
// manual clock here) that stands years apart from the wall clock. Its pending report, processed
// as at the next start, counts from the session the crash ended: on the agent's clock, and never
// from before the session's start.
TEST_F(CrashEventTest, ACrashOfTheLastRunCountsFromItsSessionOnTheAgentsClock) {
  // In this style the child starts the program anew and runs the test up to the death statement.
  // The device must therefore be shared before that statement, in both processes.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shareTheDeviceWithTheChild();
  // Accepts death by a signal as well as a non-zero exit, and the empty pattern matches whatever
  // the child prints.
  EXPECT_EXIT(
      {
        Assembly::shared().getCrashReporting()->start();
        std::abort();
      },
      [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); },
      "");
  ::unsetenv("QVX_CRASH_TEST_DEVICE");
  const std::string report = fileBytes(platform::CrashReporter::pendingReportPath());
  ASSERT_FALSE(report.empty());

  // process() is passed no tracker, so the fixture's one is put in the service slot beforehand;
  // its measurement is then expected in the recording database.
  ServiceSlot<QVXLifecycle>::set(tracker_);
  struct Row {
    const char* name;
    double sessionBegan;  // seconds before the crash reporter started
    int64_t earliestT0, latestT0;
  };
  // The report's time is one second before the crash: a crash in its session's first second
  // would otherwise stand before the session.
  const Row rows[] = {
      {"a session 5 s old", 5, 4000, 4000 + 60000},
      {"a session begun as the reporter started", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Puts the saved bytes back so that both rows process the same report. The temporary stream
    // closes at the end of this statement, so the file is complete before process() reads it.
    std::ofstream(platform::CrashReporter::pendingReportPath(), std::ios::binary) << report;
    auto previous = QVXSessionInfo::createWithVisitorId(1, 3, 1);
    // Uses the agent's clock, not the wall clock. For the first row the crash lies 5 s after this
    // start and the report's time one second earlier, giving 4000 ms, with a minute of slack
    // above. The second row would give -1000 and must be held at 0.
    previous->setStartedTimestamp(now().addingTimeInterval(-row.sessionBegan));
    previousRun(previous);
    crashDb_->inserted.clear();
    QVXCrashReporting::process();
    ASSERT_EQ(crashDb_->inserted.size(), 1u);
    const auto& m = *crashDb_->inserted[0];
    EXPECT_EQ(m.sessionId(), 3u);
    const std::string section = QVXMessageBuilder::stringForEventMeasurement(m, *previous);
    // Cutting at "&st=" keeps text inside the report from matching the t0 pattern. The pattern
    // admits a minus sign so that a negative time fails the range check with its value shown.
    const std::string head = section.substr(0, section.find("&st="));  // without the report
    std::smatch t0;
    ASSERT_TRUE(std::regex_search(head, t0, std::regex("&t0=(-?[0-9]+)&"))) << head;
    EXPECT_GE(std::stoll(t0[1]), row.earliestT0) << head;
    EXPECT_LE(std::stoll(t0[1]), row.latestT0) << head;
  }
}

}  // namespace
}  // namespace qvx::testing
