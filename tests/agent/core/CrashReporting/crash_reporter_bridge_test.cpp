/*
 * Drives the crash reporter bridge through starting, writing custom data, and reading and purging
 * reports, against a reporter whose answers the tests script. Reports are built as parsed
 * structures and encoded to bytes, so the bridge has to parse them just as it would a stored one.
 * Failures don't throw: they show up as empty results, log lines and self-monitoring names, and
 * the tests check these together. One test covers the debugger detector instead, through
 * process-wide overrides that have to be lifted afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/CrashReporting/crash_reporter_bridge.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/base64.h"
#include "platform/kernel/process_facts.h"
#include "tests/agent/core/CrashReporting/crash_fakes.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using crashtesting::FixedClock;
using crashtesting::ScriptedDebugger;
using crashtesting::ScriptedReporter;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Has just enough for the bridge to build a model. An empty customData stands for a crash that
// happened before any context was written.
platform::ParsedCrashReport pendingFixture(std::optional<std::vector<std::uint8_t>> customData) {
  platform::ParsedCrashReport r;
  r.signal = platform::CrashReportSignal{"SIGSEGV", std::string("SEGV_MAPERR"), 1, 0x10};
  r.system = platform::CrashReportSystem{platform::Date::withTimeIntervalSince1970(1714557600), "Linux", "x86_64"};
  r.threads.push_back({0, true, {0x10}, {}});
  r.customData = std::move(customData);
  return r;
}

struct BridgeFixture : ::testing::Test {
  void SetUp() override { platform::AppSandbox::setUpFresh("BridgeApp"); }
  // Both settings belong to the process, not to this fixture, so one left in place would affect
  // later tests.
  void TearDown() override {
    platform::setDebuggerAttachedOverride(std::nullopt);
    platform::setTracedFlagReadFailsForTesting(false);
  }
  // Each call makes a new bridge over the same reporter and logger, so two bridges in one test see
  // the same pending report. The clock stands at 7, which is the value expected in alignedTo.
  std::shared_ptr<CrashReporterBridge> bridge(bool cache = false) {
    return std::make_shared<CrashReporterBridge>(reporter, logger, debugger, std::make_shared<FixedClock>(7), cache);
  }
  std::shared_ptr<ScriptedReporter> reporter = std::make_shared<ScriptedReporter>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<ScriptedDebugger> debugger = std::make_shared<ScriptedDebugger>();
};

TEST_F(BridgeFixture, StartIsSkippedUnderADebuggerAndHappensOnceOtherwise) {
  auto b = bridge();
  debugger->attached = true;
  // A start refused because of a debugger leaves the bridge unstarted, so the later call can still
  // succeed. The reporter isn't touched: it is neither enabled nor aligned.
  b->start();
  EXPECT_FALSE(b->isStarted());
  EXPECT_EQ(reporter->enableCalls, 0);
  EXPECT_FALSE(reporter->alignedTo.has_value());
  EXPECT_TRUE(logger->contains("warning: Debugger detected, disabling crash detection for this run."));
  debugger->attached = false;
  b->start();
  // A repeated start only logs; the call count below shows that the reporter isn't enabled twice.
  b->start();
  EXPECT_EQ(reporter->enableCalls, 1);
  EXPECT_EQ(reporter->alignedTo, 7.0);  // crashes are stamped on the agent's clock
  EXPECT_TRUE(logger->contains("info: Started crash reporter successfully."));
  EXPECT_TRUE(logger->contains("info: Crash reporter is already initialized."));

  auto failing = std::make_shared<ScriptedReporter>();
  failing->enableError = "no handlers";
  CrashReporterBridge second(failing, logger, debugger, std::make_shared<FixedClock>(7), false);
  second.start();
  // A failed start isn't tried again: the reporter has still been asked only once after this call.
  second.start();
  EXPECT_EQ(failing->enableCalls, 1);
  EXPECT_TRUE(logger->contains("severe: Could not enable crash reporter: no handlers"));
  EXPECT_EQ(logger->selfMonitoringNames().back(), "CoreAgentCrashReporterStartFailed");
}

TEST_F(BridgeFixture, TheDebuggerDetectorTreatsAFailedReadAsNoDebuggerAndReportsIt) {
  auto selfMonitoring = std::make_shared<crashtesting::RecordingSelfMonitoring>();
  DebuggerDetector detector(selfMonitoring, logger);
  platform::setDebuggerAttachedOverride(true);
  EXPECT_TRUE(detector.isDebuggerAttached());
  platform::setDebuggerAttachedOverride(false);
  EXPECT_FALSE(detector.isDebuggerAttached());
  // The override has to go first, because while it is set it answers in place of the read that is
  // about to fail.
  platform::setDebuggerAttachedOverride(std::nullopt);
  platform::setTracedFlagReadFailsForTesting(true);
  EXPECT_FALSE(detector.isDebuggerAttached());
  EXPECT_FALSE(detector.isDebuggerAttached());
  // The result of a failed read isn't remembered: two calls give two events. The calls answered by
  // the override gave none.
  ASSERT_EQ(selfMonitoring->all().size(), 2u);
  EXPECT_EQ(selfMonitoring->all()[1].first, SelfMonitoringEventName::coreAgentDebuggerSysctlFailed);
  EXPECT_EQ(selfMonitoring->all()[1].second, "sysctl failed");
  EXPECT_TRUE(logger->contains("warning: sysctl failed"));
}

TEST_F(BridgeFixture, CustomDataRoundTripsAndAnythingUnreadableGivesTheDefault) {
  auto b = bridge();
  CrashEnrichmentData data{platform::ValueDict{{"a", platform::Value(std::int64_t{1})}}, true};
  // The bytes that this leaves in the reporter are the input of the first case below, so the round
  // trip uses what the bridge itself wrote.
  b->update(data);
  ASSERT_TRUE(reporter->customData.has_value());
  EXPECT_TRUE(logger->contains("info: Set current enrichment: Session Active: true, attributes: {\"a\":1}"));

  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> bytes;
    platform::ValueDict attributes;
    bool active;
  };
  // This is valid Base64, but the byte 0xff can't occur in UTF-8, so the failure comes one step
  // later than in the "%%%" case.
  const std::string notUtf8 = platform::base64Encoded(platform::Bytes{0xff, 0xfe, '{', '}'});
  // The default is no attributes and an active session. A missing member, a null or bad Base64
  // discards everything, so a stored false comes back as true. Bytes that aren't UTF-8 lose only
  // the attributes, and the stored false is kept.
  const Case cases[] = {
      {"round trip", reporter->customData, data.attributes, true},
      {"no data", std::nullopt, {}, true},
      {"missing member", bytesOf(R"({"isSessionActive":false})"), {}, true},
      {"null attributes", bytesOf(R"({"isSessionActive":false,"attributes":null})"), {}, true},
      {"not Base64", bytesOf(R"({"isSessionActive":false,"attributes":"%%%"})"), {}, true},
      {"not UTF-8", bytesOf(R"({"isSessionActive":false,"attributes":")" + notUtf8 + "\"}"), {}, false},
      {"inactive", CrashEnrichmentData{{}, false}.encoded(), {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The custom data goes inside an encoded report, so each case passes through the full read
    // path. Bad custom data never costs the report itself: a model is expected every time.
    reporter->pending = platform::encodeCrashReport(pendingFixture(c.bytes));
    const auto model = b->getPendingReport();
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->enrichment.attributes, c.attributes);
    EXPECT_EQ(model->enrichment.isSessionActive, c.active);
  }
  EXPECT_TRUE(logger->contains("info: No data to build crash enrichment data. Falling back to default."));
}

TEST_F(BridgeFixture, PendingReportsAreReadAgainUntilPurgedAndCopiedOnlyWhenAsked) {
  const std::string copy = platform::AppSandbox::cachesDirectory() + "/pending_crash.qvxcrash";
  auto plain = bridge(false);
  EXPECT_FALSE(plain->getPendingReport().has_value());
  EXPECT_TRUE(logger->contains("info: No pending crash report found."));
  // With nothing pending, a purge is only logged and isn't an error.
  plain->purgePendingReport();
  EXPECT_TRUE(logger->contains("info: purgePendingReport called but No pending crash report found."));

  reporter->pending = platform::encodeCrashReport(pendingFixture(std::nullopt));
  // Reading doesn't use the report up; it stays until it is purged, so both reads give the same
  // text.
  const auto first = plain->getPendingReport();
  const auto second = plain->getPendingReport();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->reportText, second->reportText);
  // A non-zero result from access means there is no such file: the two reads above left no copy
  // behind.
  EXPECT_NE(::access(copy.c_str(), F_OK), 0);

  auto caching = bridge(true);
  ASSERT_TRUE(caching->getPendingReport().has_value());
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  // The mask removes the file type bits from the mode. What remains must be 0600, so only the
  // owner can read the copy of the crash data.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), reporter->pending->size());

  // ENOENT means the file is already gone, which is what a purge wants, so it is logged as info.
  // EACCES stands for a real failure, which is logged as severe and sent to self-monitoring.
  reporter->purgeError = platform::FileError{ENOENT, "remove", "pending.qvxcrash"};
  caching->purgePendingReport();
  // A position of 0 from rfind with a start of 0 means that the line begins with this text; the
  // rest of it depends on the error.
  EXPECT_EQ(logger->lines().back().rfind("info: Crash report file was already removed: ", 0), 0u);
  reporter->purgeError = platform::FileError{EACCES, "remove", "pending.qvxcrash"};
  caching->purgePendingReport();
  EXPECT_EQ(logger->lines().back().rfind("severe: Crash reporter couldn't purge report. Error: ", 0), 0u);
  EXPECT_EQ(logger->selfMonitoringNames().back(), "CoreAgentCrashReporterPurgeFailed");
  // The reporter kept the report through both failed purges, so this last one still has something
  // to remove.
  reporter->purgeError.reset();
  caching->purgePendingReport();
  EXPECT_FALSE(caching->hasPendingReport());

  reporter->pending = std::vector<std::uint8_t>{0xff, 0xff};
  EXPECT_FALSE(caching->getPendingReport().has_value());
  EXPECT_EQ(logger->selfMonitoringNames().back(), "CoreAgentCrashReporterParseFailed");
  EXPECT_TRUE(caching->hasPendingReport());  // an unreadable report stays
}

TEST_F(BridgeFixture, LiveReportFailuresAreReportedAndGiveNothing) {
  auto b = bridge();
  // A live report doesn't need a started bridge. It can fail at three points, each with its own
  // self-monitoring name: loading, parsing and converting. This is the first, with no bytes at
  // all.
  EXPECT_FALSE(b->getLiveReport().has_value());
  EXPECT_EQ(logger->selfMonitoringNames().back(), "CoreAgentCrashReporterLiveReportDataLoadFailed");
  // A length that runs past the end: no report, but readable text.
  const std::string text = "\n@plain text that is no report at all, longer than fifty characters";
  reporter->live = bytesOf(text);
  EXPECT_FALSE(b->getLiveReport().has_value());
  // Only the first 50 characters of the data go into the log, which is why the text above is
  // longer than that.
  EXPECT_TRUE(logger->contains("severe: Failed to parse loaded data. Report: " + text.substr(0, 50)));
  EXPECT_EQ(logger->selfMonitoringNames().back(), "CoreAgentCrashReporterLiveReportParseFailed");
  // This one parses, but makeCrashReport gives no model without the system block, so the failure
  // is reported as one of conversion.
  auto noSystem = pendingFixture(std::nullopt);
  noSystem.system.reset();
  reporter->live = platform::encodeCrashReport(noSystem);
  EXPECT_FALSE(b->getLiveReport().has_value());
  EXPECT_EQ(logger->selfMonitoringNames().back(), "CoreAgentCrashReporterLiveReportConvertFailed");
  reporter->live = platform::encodeCrashReport(pendingFixture(std::nullopt));
  EXPECT_TRUE(b->getLiveReport().has_value());
}

}  // namespace
}  // namespace qvx
