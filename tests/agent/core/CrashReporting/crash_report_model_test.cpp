/*
 * Checks how a parsed crash report becomes the agent's crash model, using reports built by hand
 * instead of real crashes. One complete report is the starting point, and each test changes or
 * removes the part it is about before handing it to makeCrashReport. The helpers for splitting
 * signal names, numbering signals and telling an agent crash from an app crash are then tested
 * directly. The last test ends a child process to show that the agent's image names can still be
 * read while static objects are being destroyed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/CrashReporting/crash_report_model.h"
#include "platform/kernel/exit_handlers.h"
#include "tests/agent/core/CrashReporting/crash_fakes.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using crashtesting::FixedClock;

constexpr double kTenOClock = 1714557600;  // 2024-05-01 10:00:00 UTC

// A complete report with one crashed thread. Its three frames are chosen against the images, given
// by base and size: 0x1010 lies in App (0x1000 to 0x2000), 0x700010 in libQuorvane.so (0x700000 to
// 0x701000), and 0x99999 in neither.
platform::ParsedCrashReport fixture(const std::string& signal, std::optional<std::string> code = "0") {
  platform::ParsedCrashReport r;
  r.signal = platform::CrashReportSignal{signal, std::move(code), 0, 0x10};
  r.system = platform::CrashReportSystem{platform::Date::withTimeIntervalSince1970(kTenOClock), "Linux", "x86_64"};
  r.images = std::vector<platform::CrashReportImage>{{"/app/App", 0x1000, 0x1000},
                                                     {"/lib/libQuorvane.so", 0x0000700000, 0x1000}};
  r.threads.push_back({0, true, {0x1010, 0x700010, 0x99999}, {}});
  return r;
}

TEST(CrashReportModel, NamesReasonsAndNumbersFollowTheSignal) {
  // With withException set, name and reason are both the input exception and the expected result;
  // otherwise they are only what is expected.
  struct Case {
    const char* signal;
    std::optional<std::string> code;
    bool withException;
    const char* name;
    const char* reason;
    std::int64_t number;
  };
  // The number depends on the code as well as the name: SIGSEGV gives 11 with a code but -1000
  // without one, the same value as for an unknown signal. The numbers are those of Apple's
  // systems, where SIGBUS is 10, and not those of the machine running the test. SIGBUS and
  // SIGSTKFLT have no text of their own here, so the signal name serves as the reason.
  const Case cases[] = {
      {"SIGABRT", "SI_TKILL", true, "NSRangeException", "index 5 beyond bounds", 6},
      {"SIGSEGV", "SEGV_MAPERR", false, "SIGSEGV",
       "Invalid address error (usually caused from dereferencing a null pointer)", 11},
      {"SIGILL", "ILL_ILLOPN", false, "SIGILL", "Math error (usually caused from division by 0)", 4},
      {"SIGFPE", "FPE_INTDIV", false, "SIGFPE", "SIGFPE", 8},
      {"SIGBUS", "BUS_ADRERR", false, "SIGBUS", "SIGBUS", 10},
      {"SIGSEGV", std::nullopt, false, "SIGSEGV",
       "Invalid address error (usually caused from dereferencing a null pointer)", -1000},
      {"SIGSTKFLT", "0", false, "SIGSTKFLT", "SIGSTKFLT", -1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    RecordingLogger logger;
    auto report = fixture(c.signal, c.code);
    // An exception supplies the name and the reason, while signalName and signalNumber still come
    // from the signal: NSRangeException goes with SIGABRT and 6.
    if (c.withException) report.exception = platform::CrashReportException{c.name, c.reason};
    const auto model = makeCrashReport(report, {}, logger, FixedClock(5));
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->signalName, c.signal);
    EXPECT_EQ(model->exceptionName, c.name);
    EXPECT_EQ(model->exceptionReason, c.reason);
    EXPECT_EQ(model->signalNumber, c.number);
  }
  // A new logger, so the warning can only come from this one call.
  RecordingLogger logger;
  makeCrashReport(fixture("SIGSTKFLT"), {}, logger, FixedClock(5));
  EXPECT_TRUE(logger.contains("warning: Unknown signal name: SIGSTKFLT"));
}

TEST(CrashReportModel, TheCrashTimeIsOneSecondEarlierInTheModelAndItsText) {
  RecordingLogger logger;
  const auto model = makeCrashReport(fixture("SIGSEGV"), {}, logger, FixedClock(5));
  ASSERT_TRUE(model.has_value());
  // The report says 10:00:00 and the model 09:59:59. The text has to show the same shifted time,
  // and the original must not appear in it anywhere.
  EXPECT_EQ(model->timestamp.timeIntervalSince1970(), kTenOClock - 1);
  EXPECT_NE(model->reportText.find("Date/Time:       2024-05-01 09:59:59 +0000\n"), std::string::npos);
  EXPECT_EQ(model->reportText.find("10:00:00"), std::string::npos);

  auto untimed = fixture("SIGSEGV");
  // Without a timestamp the agent's clock is used as it is: 42 stays 42, with no second taken off.
  untimed.system->timestamp.reset();
  const auto now = makeCrashReport(untimed, {}, logger, FixedClock(42));
  EXPECT_EQ(now->timestamp.timeIntervalSince1970(), 42);
  EXPECT_TRUE(logger.contains("warning: Defaulting crash timestamp to now."));

  // A missing system or signal block gives no model at all, unlike a missing timestamp, which has
  // a fallback.
  auto noSystem = fixture("SIGSEGV");
  noSystem.system.reset();
  EXPECT_FALSE(makeCrashReport(noSystem, {}, logger, FixedClock(5)).has_value());
  auto noSignal = fixture("SIGSEGV");
  noSignal.signal.reset();
  EXPECT_FALSE(makeCrashReport(noSignal, {}, logger, FixedClock(5)).has_value());
  EXPECT_TRUE(logger.contains("warning: Signal info is nil."));
}

TEST(CrashReportModel, FramesNameTheirImagesAndAgentImagesKeepTheirBases) {
  RecordingLogger logger;
  const auto model = makeCrashReport(fixture("SIGSEGV"), {}, logger, FixedClock(5));
  ASSERT_TRUE(model.has_value());
  // Frame addresses are padded to 16 hex digits, whereas the base addresses further down are not.
  // A frame outside the known images keeps its place in the stack under a substitute name, so the
  // depth stays right.
  const std::vector<std::pair<std::string, std::string>> stack = {
      {"App", "0x0000000000001010"},
      {"libQuorvane.so", "0x0000000000700010"},
      {"Image not found", "0x0000000000099999"}};
  EXPECT_EQ(model->crashedThreadStack, stack);
  // Only the agent's own libraries are listed; App is among the report's images but is left out.
  const std::vector<std::pair<std::string, std::string>> images = {{"libQuorvane.so", "0x700000"}};
  EXPECT_EQ(model->quorvaneBaseImages, images);
  EXPECT_EQ(model->selfReportString(),
            "SIGSEGV Images:[libQuorvane.so:0x700000] Thread:[App:0x0000000000001010,libQuorvane.so:"
            "0x0000000000700010,Image not found:0x0000000000099999]");
  // An empty report still gives the full frame of the text. The leading space is the one that
  // follows the signal name, which is empty here.
  EXPECT_EQ(CrashReport{}.selfReportString(), " Images:[] Thread:[]");
}

TEST(CrashReportModel, SignalNamesAreSplitFromTheirExceptions) {
  RecordingLogger logger;
  // The third text has a space inside the exception name, so it doesn't match the pattern and
  // comes back whole as the signal. In the fourth, the words after the closing bracket are
  // dropped.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"EXC_BAD_ACCESS (SIGSEGV)", "SIGSEGV", "EXC_BAD_ACCESS"},
      {"SIGSEGV", "SIGSEGV", std::nullopt},
      {"EXC CRASH (SIGABRT)", "EXC CRASH (SIGABRT)", std::nullopt},
      {"EXC_CRASH (SIGABRT) trailing", "SIGABRT", "EXC_CRASH"},
  };
  for (const auto& [text, signal, exception] : cases) {
    const auto result = SignalNameExtractor::extractSignalAndExceptionType(text, logger);
    EXPECT_EQ(result.signal, signal) << text;
    EXPECT_EQ(result.exception, exception) << text;
  }
  // Names match whatever their case, and SIGIOT is another name for SIGABRT, hence 6. An unknown
  // name gives an empty result here; the -1000 seen in the model is not this function's answer.
  EXPECT_EQ(SignalConverter::signalNumber("sigsegv", logger), 11);
  EXPECT_EQ(SignalConverter::signalNumber("SIGIOT", logger), 6);
  EXPECT_EQ(SignalConverter::signalNumber("Unknown Signal", logger), std::nullopt);
}

TEST(CrashReportModel, AnAgentCrashHasAnAgentFrameAboveTheAppsFirstFrame) {
  AgentCrashDetector detector(std::make_shared<FakeBasicData>(), std::make_shared<RecordingLogger>());
  // Addresses are all the same, so the order of the image names alone decides each case.
  auto stackOf = [](std::vector<std::string> images) {
    CrashReport report;
    for (const auto& image : images) report.crashedThreadStack.emplace_back(image, "0x0");
    return report;
  };
  // Frames run from the top of the stack down. A system library between the agent and the app
  // doesn't matter, and an agent frame below the app's first frame doesn't count. With no app
  // frame at all, an agent frame anywhere is enough; an empty stack is not an agent crash.
  EXPECT_TRUE(detector.isAgentCrash(stackOf({"libQuorvaneSessionReplay.so", "libc.so.6", "App"})));
  EXPECT_FALSE(detector.isAgentCrash(stackOf({"App", "libQuorvane.so"})));
  EXPECT_TRUE(detector.isAgentCrash(stackOf({"libQuorvane.so", "libQuorvane.so"})));
  EXPECT_FALSE(detector.isAgentCrash(stackOf({"libc.so.6", "App"})));
  EXPECT_FALSE(detector.isAgentCrash(stackOf({})));
}

// Compared with the literals: a copy to compare with could be given the very memory the names
// were freed from.
bool agentImageNamesIntact() {
  const auto& names = agentImageNames();
  return names.size() == 2 && names[0] == "libQuorvane.so" &&
         names[1] == "libQuorvaneSessionReplay.so";
}

// Registered before the names are first made, so it runs after the destructors of the statics
// made later: where the hang detector's thread, which the process never joins, may stand while
// the process exits.
void readAgentImageNamesAtExit() {
  const bool intact = agentImageNamesIntact();
  std::fputs(intact ? "" : "the agent's image names are gone\n", stderr);
  // std::_Exit doesn't flush the C streams, so the message is flushed by hand.
  std::fflush(stderr);
  // Ends the process within the handler, so this check decides the exit status and not the 0
  // passed to std::exit.
  std::_Exit(intact ? 0 : 1);
}

TEST(CrashReportModel, TheAgentsImageNamesOutliveTheStaticsDestructors) {
  // The style is a process-wide flag, so it is saved here and put back at the end for the death
  // tests that follow.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process in which they are not made yet
  // Exit handlers and static destructors run in the reverse order of their registration, so the
  // handler must be registered before the first call that makes the names. Status 2 means the
  // names were wrong from the start, 1 that they were lost during exit; only 0 passes.
  EXPECT_EXIT(
      {
        platform::registerAtExit(readAgentImageNamesAtExit);
        if (!agentImageNamesIntact()) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace qvx
