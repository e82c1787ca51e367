/*
 * Checks how AppStateTracker turns the record left by one run into the start reason of the next,
 * and when it writes that record. The fakes supply the app version, the OS version and the
 * pending-crash flag, while the fixture puts the tracker over a real JSON file in a sandbox. A new
 * launch is imitated by making a second tracker over the same path, so the file is what links the
 * two runs. One test swaps the file for an in-memory store that counts writes, and the last one
 * lets a child process exit to run the real exit path.
 */
#include "agent/ios-core/AppState/app_state_tracker.h"

#include <gtest/gtest.h>

#include "tests/agent/core/PropertyManager/recording_logger.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/quorvane_core_agent.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {
namespace {

// Answers with constants, apart from the two public fields that tests change between runs. The
// record's appVersion is matched against appShortVersion, not appVersion: the stored value is
// "2.0", never "1".
class FakeDataProvider final : public BasicDataProviderProtocol {
 public:
  std::optional<std::string> appBundle() const override { return "com.example.app"; }
  std::optional<std::string> appVersion() const override { return "1"; }
  std::optional<std::string> appShortVersion() const override { return shortVersion; }
  std::string operatingSystemVersion() const override { return osVersion; }
  std::optional<std::string> deviceModelIdentifier() const override { return "iPhone15,2"; }
  std::string agentVersion() const override { return "8.349.1.1003"; }
  std::string operatingSystemName() const override { return "iOS"; }
  std::string deviceManufacturer() const override { return "Apple"; }
  std::optional<std::string> executableName() const override { return "Demo"; }
  bool isDeviceRooted() override { return false; }

  // An empty optional stands for an app without a version, a case the tracker must tell apart from
  // a changed version.
  std::optional<std::string> shortVersion = "2.0";
  std::string osVersion = "17.2";
};

// Stands in for the crash reporter; a test sets pending before it asks a tracker for the start
// reason.
class FakeCrashReporting final : public CrashReporting {
 public:
  bool hasPendingReport() override { return pending; }
  bool pending = false;
};

// A tracker over a real file in a fresh sandbox.
class AppStateTrackerTest : public ::testing::Test {
 protected:
  // The sandbox has to be set up first, because path_ is built from the caches directory it
  // provides.
  void SetUp() override {
    platform::AppSandbox::setUpFresh("StateApp");
    path_ = platform::AppSandbox::cachesDirectory() + "/" + AppStateTracker::kFileName;
  }

  // Builds a new store and a new tracker at each call, so two trackers share nothing but the file
  // and the fakes. That is what lets a second call play the next launch.
  std::shared_ptr<AppStateTracker> makeTracker() {
    auto store = std::make_shared<JSONDataStore<AppStateTrackingData>>(
        std::make_shared<ItemStore>(std::make_shared<RecordingLogger>()),
        platform::FileManager::defaultManager(), platform::URL::fileURLWithPath(path_), nullptr);
    return std::make_shared<AppStateTracker>(provider_, crash_, store);
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a tracker can read it. Earlier content is truncated.
  void writeRecord(const std::string& json) { std::ofstream(path_) << json; }

  // Reads the file again at each call, so the checks see what is on disk and not what a tracker
  // holds in memory.
  platform::Value storedRecord() {
    std::ifstream file(path_);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    return platform::JSONSerialization::jsonObjectWithData(text).value();
  }

  std::string path_;
  // The trackers share these objects, so a change made through the fixture also reaches a tracker
  // that already exists. GoogleTest builds a new fixture for each test, so changes do not carry
  // over.
  std::shared_ptr<FakeDataProvider> provider_ = std::make_shared<FakeDataProvider>();
  std::shared_ptr<FakeCrashReporting> crash_ = std::make_shared<FakeCrashReporting>();
};

// Pins the precedence of the reasons: unusable record, changed app version, regular exit, pending
// crash, changed OS version, and last the background flag, which picks boom or foom. Several rows
// meet more than one condition to prove the order: "upgrade" has wasExit true and a crash pending,
// yet 1.9 against 2.0 wins.
TEST_F(AppStateTrackerTest, StartReasonFromThePreviousRunsRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> record;  // file content; none: no file
    std::optional<std::string> appVersion;
    bool pendingCrash;
    AppStartReason expected;
  };
  // Equal to the fake provider's default OS version, so rows built with it cannot be taken for an
  // OS change.
  const std::string os = R"("osVersion":"17.2")";
  const Case cases[] = {
      {"no file", std::nullopt, "2.0", true, AppStartReason::noData},
      {"not JSON", "{appVersion", "2.0", false, AppStartReason::noData},
      {"a required key missing", R"({"appVersion":"2.0","osVersion":"17.2","wasExit":false})",
       "2.0", false, AppStartReason::noData},
      {"upgrade", R"({"appVersion":"1.9",)" + os + R"(,"wasExit":true,"wasInBackground":true})",
       "2.0", true, AppStartReason::appUpgrade},
      {"version missing, app has one", R"({)" + os + R"(,"wasExit":false,"wasInBackground":false})",
       "2.0", false, AppStartReason::appUpgrade},
      {"version missing, app has none",
       R"({)" + os + R"(,"wasExit":false,"wasInBackground":false})", std::nullopt, false,
       AppStartReason::foom},
      {"exit beats crash and OS change",
       R"({"appVersion":"2.0","osVersion":"16.0","wasExit":true,"wasInBackground":false})", "2.0",
       true, AppStartReason::exit},
      {"crash beats OS change",
       R"({"appVersion":"2.0","osVersion":"16.0","wasExit":false,"wasInBackground":true})", "2.0",
       true, AppStartReason::crash},
      {"OS change",
       R"({"appVersion":"2.0","osVersion":"16.0","wasExit":false,"wasInBackground":true})", "2.0",
       false, AppStartReason::osUpgrade},
      {"ended in the background",
       R"({"appVersion":"2.0",)" + os + R"(,"wasExit":false,"wasInBackground":true})", "2.0", false,
       AppStartReason::boom},
      {"ended in the foreground",
       R"({"appVersion":"2.0",)" + os + R"(,"wasExit":false,"wasInBackground":false})", "2.0",
       false, AppStartReason::foom},
  };
  for (const Case& c : cases) {
    // Clears the record of the preceding row, so a row without a record really starts with no
    // file. Removing a file that does not exist is not an error here.
    std::filesystem::remove(path_);
    if (c.record) writeRecord(*c.record);
    provider_->shortVersion = c.appVersion;
    crash_->pending = c.pendingCrash;
    auto tracker = makeTracker();
    EXPECT_EQ(tracker->appStartReason(), c.expected) << c.name;
    // Asking must not use up or alter the answer: the second call has to give the same reason as
    // the first.
    EXPECT_EQ(tracker->appStartReason(), c.expected) << c.name << " (asked again)";
  }
}

TEST_F(AppStateTrackerTest, RecordsThePresentStateAndTheExit) {
  auto tracker = makeTracker();
  tracker->onToBackground();
  EXPECT_FALSE(std::filesystem::exists(path_));  // the flag alone writes nothing

  // Takes up the background flag set above and writes the first record.
  tracker->trackAppState();
  // Compares the whole dictionary, so an extra key would fail the test just as a missing one
  // would.
  EXPECT_EQ(storedRecord(), platform::Value::dict({{"appVersion", "2.0"},
                                                   {"osVersion", "17.2"},
                                                   {"wasExit", false},
                                                   {"wasInBackground", true}}));
  // Versions match, wasExit is false and no crash is pending, so the background flag decides and
  // the result is boom.
  EXPECT_EQ(makeTracker()->appStartReason(), AppStartReason::boom);

  // Returning to the foreground first shows that the exit record carries the current flag and not
  // the one stored earlier.
  tracker->onToForeground();
  tracker->atExit();
  EXPECT_EQ(storedRecord()["wasExit"], platform::Value(true));
  EXPECT_EQ(storedRecord()["wasInBackground"], platform::Value(false));
  EXPECT_EQ(makeTracker()->appStartReason(), AppStartReason::exit);

  // The version is read from the provider again when tracking. Without one the key is left out,
  // which is the form the "version missing" rows above feed in.
  provider_->shortVersion.reset();
  tracker->trackAppState();
  EXPECT_FALSE(storedRecord().contains("appVersion"));
}

// The hang detector asks for the record every second: only a changed record is written.
TEST_F(AppStateTrackerTest, WritesARecordOnlyWhenItChanged) {
  // Keeps each persisted record in order, so the vector's size is the number of writes and its
  // last element is the current record.
  struct CountingStore final : JSONDataStoreProtocol<AppStateTrackingData> {
    bool isDataFileReachable() const override { return !written.empty(); }
    std::optional<AppStateTrackingData> read() const override {
      // Calling back() on an empty vector is undefined, so "nothing stored yet" is answered before
      // it.
      if (written.empty()) return std::nullopt;
      return written.back();
    }
    bool persist(const AppStateTrackingData& record) override {
      written.push_back(record);
      return true;
    }
    void clear() override {}
    std::vector<AppStateTrackingData> written;
  };
  auto store = std::make_shared<CountingStore>();
  AppStateTracker tracker(provider_, crash_, store);
  // Three requests with an unchanged state: the first writes, the other two must not.
  for (int second = 0; second < 3; ++second) tracker.trackAppState();
  ASSERT_EQ(store->written.size(), 1u);
  tracker.onToBackground();
  // The flag has changed, so this call makes the second write; the repeat after it adds none.
  tracker.trackAppState();
  tracker.trackAppState();
  ASSERT_EQ(store->written.size(), 2u);
  EXPECT_TRUE(store->written.back().wasInBackground);
  tracker.onToForeground();
  // The exit makes the third write, and that single record holds both the exit and the return to
  // the foreground.
  tracker.atExit();
  ASSERT_EQ(store->written.size(), 3u);
  EXPECT_TRUE(store->written.back().wasExit);
  EXPECT_FALSE(store->written.back().wasInBackground);
}

TEST_F(AppStateTrackerTest, AProcessThatExitsRegularlyLeavesAnExitRecord) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this test's sandbox
  // The statement runs in a forked child, so the exit hook is installed there and not in the test
  // process. std::exit matters because it runs registered exit handlers, which _exit would skip.
  EXPECT_EXIT(
      {
        QuorvaneCoreAgent::setupAppStateTracker(makeTracker());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The next launch reads the record the exit handler wrote.
  EXPECT_EQ(storedRecord()["wasExit"], platform::Value(true));
  EXPECT_EQ(makeTracker()->appStartReason(), AppStartReason::exit);
}

}  // namespace
}  // namespace qvx
