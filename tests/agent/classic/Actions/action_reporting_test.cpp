/*
 * Checks which records and answer codes QVXAction's event, value, error and crash reports give.
 * Each test reports something and reads back what arrived: the last queued record, log lines, the
 * pipeline's forwarded list, self-monitoring events or the lifecycle's crash list. Session,
 * globals and privacy level are shared through the fixture, so a change to one of them affects the
 * reports made after it. In these tests 2 goes with a report that was taken, 1 and the negative
 * codes with a refusal, except -9, which comes with a record queued under a shortened name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using Ptr = QVXAction::Ptr;
using Text = QVXAction::Text;

class ReportingTest : public ActionTest {
 protected:
  // The description and the failure reason differ on purpose: a record that swapped "late" and
  // "slow server" would fail the field checks below.
  const platform::NSError timeout_{
      "NSURLErrorDomain",
      -1001,
      {{platform::NSLocalizedDescriptionKey, platform::Value("late")},
       {platform::NSLocalizedFailureReasonErrorKey, platform::Value("slow server")}}};
};

// Runs one row per way of reporting and compares the newest record. Reports through the action
// carry its tag; the class functions carry tag 0 but still take the current action's reference
// time. Once the action has been left, the same class call falls back to the session's start.
TEST_F(ReportingTest, RecordsInsideAndOutsideAnActionCarryTheirTypeTagAndReferenceTime) {
  auto action = QVXAction::enterActionWithName(std::string("checkout"));
  // The action was entered while the session had this start, and its records keep it as reference
  // after the session's start moves by 50 seconds.
  const auto actionStart = sessionStart();
  // A later session start shows which reference time a record took.
  session_->setStartedTimestamp(sessionStart().addingTimeInterval(50));
  const platform::NSException exception("Boom", "bad state");
  // The report is held as a callable so that it runs inside the loop, just before its record is
  // read. Run while the table is built, the reports would leave only the last record for
  // lastQueued() to find.
  struct Row {
    const char* name;
    std::function<int32_t()> report;
    int64_t type;
    int32_t enclosingTag;
    platform::Date reference;
  };
  const int32_t tag = action->tagId();
  const auto later = session_->startedTimestamp().value();
  const Row rows[] = {
      {"event", [&] { return action->reportEventWithName(std::string("n")); }, 10, tag,
       actionStart},
      {"text", [&] { return action->reportValueWithName(std::string("n"), Text("v")); }, 11, tag,
       actionStart},
      {"int", [&] { return action->reportValueWithName(std::string("n"), int64_t{5}); }, 12, tag,
       actionStart},
      {"double", [&] { return action->reportValueWithName(std::string("n"), 2.5); }, 13, tag,
       actionStart},
      {"code", [&] { return action->reportErrorWithName(std::string("n"), int32_t{4}); }, 40, tag,
       actionStart},
      {"exception", [&] { return action->reportErrorWithName(std::string("n"), exception); }, 42,
       tag, actionStart},
      {"error", [&] { return action->reportErrorWithName(std::string("n"), timeout_); }, 43, tag,
       actionStart},
      {"internal", [&] { return action->internalReportError(std::string("n"), 4); }, 40, tag,
       actionStart},
      // Outside: the thread's current action gives the reference time.
      {"class code", [&] { return QVXAction::classReportErrorWithName(std::string("n"), 4); }, 40,
       0, actionStart},
      {"class exception",
       [&] { return QVXAction::classReportErrorWithName(std::string("n"), exception); }, 42, 0,
       actionStart},
      {"class error",
       [&] { return QVXAction::classReportErrorWithName(std::string("n"), timeout_); }, 43, 0,
       actionStart},
      // Other platforms inside an action: its tag and reference time.
      {"external inside",
       [&] {
         // An error from another platform shares type 42 with exceptions, although it is given as
         // plain texts.
         return action->reportExternalErrorForPlatformType(2, std::string("n"), Text("v"),
                                                           std::nullopt, std::nullopt);
       },
       42, tag, actionStart},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Stops the test when a report is refused, since lastQueued() would otherwise compare the row
    // with an earlier row's record.
    ASSERT_EQ(row.report(), 2);
    const auto record = lastQueued();
    EXPECT_EQ(record->eventType(), row.type);
    EXPECT_EQ(record->name(), "n");
    EXPECT_EQ(record->enclosingTag(), row.enclosingTag);
    EXPECT_EQ(record->referenceTimestamp(), row.reference);
    // The start is the moment of the report; only the reference time goes back to the session's
    // start.
    EXPECT_EQ(record->startTimestamp(), now());
  }

  // Without a current action on the thread the session start is the reference.
  ASSERT_EQ(action->leaveAction(), 2);
  // The tag is 0 as in the class rows above, but the reference is now the moved start, 50 seconds
  // later than theirs.
  ASSERT_EQ(QVXAction::classReportErrorWithName(std::string("n"), 4), 2);
  EXPECT_EQ(lastQueued()->enclosingTag(), 0);
  EXPECT_EQ(lastQueued()->referenceTimestamp(), later);
}

// Follows three kinds of source into the record: an error object, a bare number and an exception.
// The same field can hold different things, so errorValue is the code as text for the first two
// and the exception's name for the third.
TEST_F(ReportingTest, ErrorRecordsTakeTheFieldsOfTheirSource) {
  auto action = QVXAction::enterActionWithName(std::string("a"));
  ASSERT_EQ(action->reportErrorWithName(std::string("timeout"), timeout_), 2);
  auto record = lastQueued();
  EXPECT_EQ(record->errorValue(), "-1001");
  EXPECT_EQ(record->lifecycleSignalName(), "-1001");
  // An error object brings no call stack here; its domain fills the stack trace field as well as
  // the domain name.
  EXPECT_EQ(record->errorStacktrace(), "NSURLErrorDomain");
  EXPECT_EQ(record->errorReason(), "slow server");
  EXPECT_EQ(record->errorDescription(), "late");
  EXPECT_EQ(record->errorTechnologyType(), "i");
  EXPECT_EQ(record->domainName(), "NSURLErrorDomain");

  ASSERT_EQ(action->reportErrorWithName(std::string("code"), int32_t{-3}), 2);
  EXPECT_EQ(lastQueued()->errorValue(), "-3");
  EXPECT_EQ(lastQueued()->errorTechnologyType(), "c");
  // A bare code leaves the stack trace absent, not empty.
  EXPECT_EQ(lastQueued()->errorStacktrace(), std::nullopt);

  const platform::NSException exception("Boom", "bad state");
  // With no frames the loop below would pass without checking anything.
  ASSERT_GE(exception.callStackSymbols().size(), 2u);
  ASSERT_EQ(action->reportErrorWithName(std::string("e"), exception), 2);
  record = lastQueued();
  EXPECT_EQ(record->errorValue(), "Boom");
  EXPECT_EQ(record->lifecycleSignalName(), "Boom");
  EXPECT_EQ(record->errorReason(), "bad state");
  const std::string stack = record->errorStacktrace().value_or("");
  for (const auto& frame : exception.callStackSymbols()) {
    // The line break is part of the search, so the last frame must be followed by one too.
    EXPECT_NE(stack.find(frame + "\n"), std::string::npos) << frame;
  }
}

TEST_F(ReportingTest, OtherPlatformsMapToTheirTechnologyTypes) {
  struct Row {
    uint64_t platform;
    const char* type;
  };
  // Platforms 1, 2 and 3 each have their own letter, while 7 gets "c", the letter of a plain error
  // code.
  for (const Row row : {Row{1, "j"}, Row{2, "x"}, Row{3, "d"}, Row{7, "c"}}) {
    SCOPED_TRACE(row.platform);
    ASSERT_EQ(QVXAction::classReportExternalErrorForPlatformType(
                  row.platform, std::string("n"), Text("v"), std::nullopt, Text("at x")),
              2);
    EXPECT_EQ(lastQueued()->errorTechnologyType(), row.type);
    // Neither "v" nor "at x" ends up as the reason, which is an empty string rather than absent.
    EXPECT_EQ(lastQueued()->errorReason(), "");
    EXPECT_EQ(lastQueued()->enclosingTag(), 0);
  }
  // A missing value is refused with -5, the code an empty name gets elsewhere, although the name
  // is valid here.
  EXPECT_EQ(QVXAction::classReportExternalErrorForPlatformType(2, std::string("n"), std::nullopt,
                                                               std::nullopt, std::nullopt),
            -5);
  EXPECT_TRUE(pipeline_->forwarded.empty());
}

TEST_F(ReportingTest, RefusalsAndLimitsAnswerTheirCodes) {
  auto action = QVXAction::enterActionWithName(std::string("a"));
  EXPECT_EQ(action->reportValueWithName(std::string(""), int64_t{1}), -5);
  // -9 tells of a cut, not of a refusal: the first 250 of the 300 characters become the name of a
  // record that is queued.
  EXPECT_EQ(action->reportValueWithName(std::string(300, 'x'), int64_t{1}), -9);
  EXPECT_EQ(lastQueued()->name(), std::string(250, 'x'));
  EXPECT_EQ(lastQueued()->eventType(), 12);
  EXPECT_EQ(linesWith("truncated string: name").size(), 1u);
  // Counted after the shortened value was queued, so the comparison below covers just the leave
  // and the two refused reports.
  const auto queued = db_->insertedCopy().size();

  ASSERT_EQ(action->leaveAction(), 2);
  EXPECT_EQ(action->reportEventWithName(std::string("")), -6);  // left before the name counts
  EXPECT_EQ(action->reportExternalErrorForPlatformType(1, std::string("n"), Text("v"), std::nullopt,
                                                       std::nullopt),
            -6);
  EXPECT_EQ(db_->insertedCopy().size(), queued + 1);  // only the action's own record

  // Values need the user-behaviour level; errors only performance.
  setPrivacy(true, 1);
  auto limited = QVXAction::enterActionWithName(std::string("b"));
  // The action can still be entered at this level; only its value is turned away, with 1, while
  // the error after it is taken.
  EXPECT_EQ(limited->reportValueWithName(std::string("v"), 1.0), 1);
  EXPECT_EQ(linesWith("Not reporting value, capturing: 1, reporting values: 0").size(), 1u);
  EXPECT_EQ(limited->reportErrorWithName(std::string("e"), int32_t{1}), 2);
}

// Compares what reaches the pipeline with what was reported. Entries are the report's name, a
// colon, and the code, the error's domain or the exception's name.
TEST_F(ReportingTest, ErrorsAreForwardedOnlyWhileTheEventPipelineCanScheduleEvents) {
  auto action = QVXAction::enterActionWithName(std::string("a"));
  action->reportErrorWithName(std::string("off"), int32_t{1});
  EXPECT_TRUE(pipeline_->forwarded.empty());

  pipeline_->canSchedule = true;
  action->reportErrorWithName(std::string("code"), int32_t{7});
  action->reportErrorWithName(std::string("error"), timeout_);
  QVXAction::classReportErrorWithName(std::string("class"), platform::NSException("X", "y"));
  // The two internal reports are missing from the expected list, although the pipeline can
  // schedule events by now.
  QVXAction::classInternalReportError(std::string("internal"), 1);
  action->internalReportError(std::string("internal"), 1);
  ASSERT_EQ(action->leaveAction(), 2);
  // The left action refuses the record with -6, yet "after:9" is forwarded: the two outcomes are
  // independent.
  EXPECT_EQ(action->reportErrorWithName(std::string("after"), int32_t{9}), -6);
  EXPECT_EQ(pipeline_->forwarded,
            (std::vector<std::string>{"code:7", "error:NSURLErrorDomain", "class:X", "after:9"}));
}

TEST_F(ReportingTest, ExternalCrashesNeedANameEvenWhenNotRunning) {
  globals_->setRunning(false);
  // The name is checked before the running state, so an empty one gives -5 and a self-monitoring
  // event, where a valid one gives just 1.
  EXPECT_EQ(
      QVXAction::reportExternalCrashForPlatformType(3, std::string(""), std::nullopt, std::nullopt),
      -5);
  ASSERT_EQ(selfMonitoring_->events.size(), 1u);
  EXPECT_EQ(selfMonitoring_->events[0], (std::pair<std::string, std::string>{
                                            "SelfMonitoringEmptyCrashName", "platformType: 3"}));
  EXPECT_EQ(QVXAction::reportExternalCrashForPlatformType(3, std::string("Fatal"), std::nullopt,
                                                          std::nullopt),
            1);
  EXPECT_TRUE(lifecycle_->crashes.empty());

  globals_->setRunning(true);
  EXPECT_EQ(QVXAction::reportExternalCrashForPlatformType(3, std::string("Fatal"), Text("why"),
                                                          Text("frames")),
            2);
  ASSERT_EQ(lifecycle_->crashes.size(), 1u);
  const auto& crash = lifecycle_->crashes[0];
  EXPECT_EQ(crash.exceptionName, "Fatal");
  EXPECT_EQ(crash.exceptionReason, "why");
  EXPECT_EQ(crash.formattedReport, "frames");
  EXPECT_EQ(crash.errorTechnologyType, "d");
  EXPECT_EQ(crash.signalName, "");
  EXPECT_FALSE(crash.usePreviousSession);
}

// Start and end times are accepted only for a web request id that was added and has not ended yet.
// Each accepted end removes its id, and the stop time stays at the latest end seen.
TEST_F(ReportingTest, WebRequestEndsOnlyMoveTheStopTimeLater) {
  auto action =
      QVXAction::enterInternalActionWithName(std::string("tap"), std::nullopt, false, false, 1);
  action->addWebRequestId(11);
  action->addWebRequestId(12);
  EXPECT_EQ(action->webRequestCount(), 2);
  // Id 99 was never added, so the start stays put; the same time given for id 11 moves it back by
  // one second.
  EXPECT_FALSE(action->setStartTime(now().addingTimeInterval(-1), 99));
  EXPECT_TRUE(action->setStartTime(now().addingTimeInterval(-1), 11));
  EXPECT_EQ(action->actionMeasurement()->startTimestamp(), now().addingTimeInterval(-1));

  EXPECT_TRUE(action->setWebRequestEndTime(now().addingTimeInterval(5), 11));
  EXPECT_FALSE(action->isEmpty());
  // The end is accepted and uses up id 12, but 2 seconds is before the 5 already held, so the stop
  // time does not go back.
  EXPECT_TRUE(action->setWebRequestEndTime(now().addingTimeInterval(2), 12));  // earlier
  EXPECT_EQ(action->actionMeasurement()->stopTimestamp(), now().addingTimeInterval(5));
  // Id 12 has already ended, so even this later time is refused.
  EXPECT_FALSE(action->setWebRequestEndTime(now().addingTimeInterval(9), 12));
  EXPECT_EQ(action->webRequestCount(), 0);
}

}  // namespace
}  // namespace qvx::testing
