// A session becomes a chunk: its JSON document (parsed back, key order free), the distinct
// screenshots its events name, the log lines under "debug" with their times as whole
// milliseconds, the data protocol version, and the screenshot jobs made from the chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/json_serialization.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/storage/operations/unloaded_store.h"
#include "tests/replay/storage/store/replay_store_fixture.h"
#include "tests/support/replay_upload_fakes.h"

namespace qvx::replay {
namespace chunk_document_test {

// Event times are offsets from this value. It is a whole number of seconds, so subtracting it
// gives back small whole offsets exactly and they can be compared with EXPECT_EQ.
constexpr double kBase = 1765000000.0;

// An event as a row of a table: its start and end (seconds after kBase) and its metadata.
struct EventSpec {
  double start = 0;
  // Without a value the event's end time is never set.
  std::optional<double> end;
  // When false, no metadata is attached at all and screenshotId is ignored. True with an empty
  // screenshotId gives metadata that names no screenshot, which is a separate case.
  bool hasMetadata = true;
  std::optional<std::string> screenshotId;
};

std::shared_ptr<Event> makeEvent(const EventSpec& spec) {
  auto event = std::make_shared<Event>(TrackingEventType::touch, platform::Date(kBase + spec.start));
  if (spec.end) event->setEndTime(platform::Date(kBase + *spec.end));
  if (spec.hasMetadata) {
    UIEventMetadata metadata;
    metadata.screenshotId = spec.screenshotId;
    event->setUIMetadata(metadata);
  }
  return event;
}

// The session and controller are members that makeChunk() reads at each call, so a test can
// replace the session or change the configuration between two chunks.
class SessionChunkDocumentTest : public store_test::ReplayStoreTest {
 protected:
  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"V", 7, 2}, SessionState::full, 390, 844);
  std::shared_ptr<ConfigurationController> controller_ =
      std::make_shared<ConfigurationController>(nullptr);

  // A refused event fails the test, but the fatal check only returns from this helper and the test
  // body goes on.
  void add(const std::shared_ptr<Event>& event) { ASSERT_TRUE(session_->addEvent(event)); }

  // The chunk of the session, made with the log factory given (fixed lines by default).
  std::shared_ptr<SessionChunk> makeChunk(std::shared_ptr<LogOperationFactory> logs = nullptr) {
    if (!logs) logs = std::make_shared<testing::FixedLogOperationFactory>();
    std::shared_ptr<SessionChunk> made;
    // Counts the callback so that a missing or repeated report is noticed. The chunk itself may
    // still be null, which is why the tests assert it before use.
    int calls = 0;
    auto operation = std::make_shared<CreateSessionChunkOperation>(
        session_, std::move(logs), controller_, [&](const std::shared_ptr<SessionChunk>& chunk) {
          ++calls;
          made = chunk;
        });
    operation->start();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(operation->isFinished());
    return made;
  }
  static std::shared_ptr<SessionChunk> chunkWithLogs(SessionChunkDocumentTest& test,
                                                      std::vector<std::shared_ptr<Log>> logs) {
    return test.makeChunk(std::make_shared<testing::FixedLogOperationFactory>(std::move(logs)));
  }

  // The chunk's document as JSON text parsed back.
  static platform::Value parsed(const SessionChunk& chunk) {
    // Going through JSON text and back checks what a receiver would read, including how numbers
    // survive, rather than the values in memory. A failure is recorded and an empty value
    // returned.
    const auto text = platform::JSONSerialization::dataWithJSONObject(chunk.dictionary().dictionary);
    EXPECT_TRUE(text.ok()) << text.error();
    if (!text.ok()) return {};
    auto value = platform::JSONSerialization::jsonObjectWithData(text.value());
    EXPECT_TRUE(value.ok() && value.value().isDict());
    return value.ok() ? value.value() : platform::Value();
  }
  // The result is a reference obtained from the document, so keep the document in a named variable
  // for as long as the result is used. The same goes for logEntries().
  static const platform::Value& views(const platform::Value& document) {
    EXPECT_EQ(document["windows"].size(), 1u);
    return document["windows"][std::size_t{0}]["views"];
  }
  static const platform::Value& logEntries(const platform::Value& document) {
    // Checks for an array first, so that a missing list is a failure and not mistaken for an empty
    // one.
    EXPECT_TRUE(document["debug"]["logs"].isArray());
    return document["debug"]["logs"];
  }
};

struct ScreenshotCase {
  const char* name;
  std::vector<EventSpec> events;
  std::vector<std::pair<std::string, double>> expected;  // md5, start after kBase
};

TEST_F(SessionChunkDocumentTest, EachScreenshotIsRecordedOnceWithTheFirstEventsStartTime) {
  // "First" means first added, not earliest: with starts 5 and then 2 for "aa", 5 is kept. The
  // result is ordered by md5, so "aa" comes before "bb" although "bb" was added first, and "bb"
  // keeps its start of 1 rather than 5.
  const std::vector<ScreenshotCase> cases = {
      {"two events naming one screenshot",
       {{5, 6, true, "aa"}, {2, 3, true, "aa"}},
       {{"aa", 5}}},
      {"no metadata, or metadata without an id",
       {{1, 2, false, std::nullopt}, {3, 4, true, std::nullopt}},
       {}},
      {"two screenshots",
       {{1, 2, true, "bb"}, {3, 4, true, "aa"}, {5, 6, true, "bb"}},
       {{"aa", 3}, {"bb", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh session, otherwise events of the earlier cases would be counted
    // again.
    session_ = std::make_shared<Session>(VisitId{"V", 7, 2}, SessionState::full, 390, 844);
    for (const auto& spec : c.events) add(makeEvent(spec));
    const auto chunk = makeChunk();
    ASSERT_TRUE(chunk);
    std::vector<std::pair<std::string, double>> infos;
    for (const auto& info : chunk->screenshots()) {
      infos.emplace_back(info.md5, info.timestamp.timeIntervalSince1970() - kBase);
    }
    EXPECT_EQ(infos, c.expected);
    // Only the screenshots are reduced to distinct ones. The events are all kept.
    EXPECT_EQ(chunk->events().size(), c.events.size());
  }
}

TEST_F(SessionChunkDocumentTest, TheRangeSpansAllTimedEventsInAnyOrderAndEmptyFormsAreNotListed) {
  // The order is deliberately mixed. These three events span 100 to 400, the smallest start and
  // the largest end, whereas the first event's start and the last one's end would give 300 to 400.
  add(makeEvent({300, 350, true, std::nullopt}));
  add(makeEvent({100, 150, true, std::nullopt}));
  add(makeEvent({200, 400, true, std::nullopt}));
  // An empty dictionary with times widens the range but is not listed.
  TimedDictionary empty;
  // With these times the range grows to 50 and 500, so both expected ends come from an event that
  // does not appear in the views.
  empty.startTime = platform::Date(kBase + 50);
  empty.endTime = platform::Date(kBase + 500);
  add(std::make_shared<testing::ScriptedFormEvent>(platform::Date(kBase + 50), empty));
  // A form without an end is listed but leaves the range alone.
  TimedDictionary open;
  // If this start counted, the range would begin at 1 instead of 50.
  open.startTime = platform::Date(kBase + 1);
  open.dictionary.emplace("open", true);
  add(std::make_shared<testing::ScriptedFormEvent>(platform::Date(kBase + 1), open));

  const auto chunk = makeChunk();
  ASSERT_TRUE(chunk);
  ASSERT_TRUE(chunk->dictionary().startTime && chunk->dictionary().endTime);
  EXPECT_EQ(chunk->dictionary().startTime->timeIntervalSince1970(), kBase + 50);
  EXPECT_EQ(chunk->dictionary().endTime->timeIntervalSince1970(), kBase + 500);
  // The chunk holds five events but the document lists four views: the empty form is left out only
  // when the document is built.
  EXPECT_EQ(chunk->events().size(), 5u);

  const auto document = parsed(*chunk);
  EXPECT_EQ(document["metadata"]["device"]["resolution"]["width"], platform::Value(390.0));
  const auto& listed = views(document);
  ASSERT_EQ(listed.size(), 4u);
  // The views keep the session's order: the first event's own start, in milliseconds.
  EXPECT_EQ(listed[std::size_t{0}]["events"][std::size_t{0}]["startTime"],
            platform::Value(static_cast<std::int64_t>((kBase + 300) * 1000)));
  // Index 3 follows directly after the three touch events, since the empty form added between them
  // takes no place in the list.
  EXPECT_EQ(listed[std::size_t{3}]["open"], platform::Value(true));
  EXPECT_EQ(logEntries(document).size(), 0u);
}

TEST_F(SessionChunkDocumentTest, LogTimesAreWholeMillisecondsClampedToTheUnsignedRange) {
  struct LogCase {
    double seconds;
    std::uint64_t milliseconds;
  };
  // Fractions are cut off, not rounded: 1.0009 s is 1000.9 ms and becomes 1000. Negative, NaN and
  // too large values must be clamped before the conversion, because C++ leaves converting them to
  // an unsigned integer undefined. 1e20 s would be 1e23 ms, far above the 64-bit maximum of about
  // 1.8e19.
  const std::vector<LogCase> cases = {
      {1.5, 1500},
      {1.0009, 1000},
      {-1, 0},
      {std::nan(""), 0},
      {1e20, std::numeric_limits<std::uint64_t>::max()},
  };
  add(makeEvent({1, 2, true, std::nullopt}));
  std::vector<std::shared_ptr<Log>> logs;
  for (const auto& c : cases) {
    // These dates are plain seconds, not offsets from kBase.
    logs.push_back(std::make_shared<Log>("V_7-2", platform::Date(c.seconds), "line"));
  }
  const auto chunk = chunkWithLogs(*this, logs);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->logs().size(), cases.size());
  const auto document = parsed(*chunk);
  const auto& entries = logEntries(document);
  ASSERT_EQ(entries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Read as unsigned, because the clamped maximum does not fit into a signed 64-bit integer.
    EXPECT_EQ(entries[i]["time"].asUInt64(), cases[i].milliseconds);
    EXPECT_EQ(entries[i]["value"], platform::Value("line"));
  }
}

TEST_F(SessionChunkDocumentTest, ASessionWithoutEventsHasOnlyDebugAndNoRange) {
  // The later line is given first on purpose: the entries must keep the order in which they were
  // delivered and not be sorted by time.
  const auto chunk = chunkWithLogs(
      *this, {std::make_shared<Log>("V_7-2", platform::Date(2.0), "first"),
              std::make_shared<Log>("V_7-2", platform::Date(1.0), "second")});
  ASSERT_TRUE(chunk);
  // The log lines have times, but they do not contribute to the range. Only events do.
  EXPECT_FALSE(chunk->dictionary().startTime);
  EXPECT_FALSE(chunk->dictionary().endTime);
  EXPECT_TRUE(chunk->screenshots().empty());
  const auto document = parsed(*chunk);
  // The single key is "debug". There is no "windows" entry, so views() cannot be used on this
  // document.
  ASSERT_EQ(document.size(), 1u);
  const auto& entries = logEntries(document);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[std::size_t{0}]["value"], platform::Value("first"));
  EXPECT_EQ(entries[std::size_t{1}]["value"], platform::Value("second"));
}

TEST_F(SessionChunkDocumentTest, AFailedLogReadGivesAnEmptyLogList) {
  // Uses the log factory with a repository over a store that was never loaded, so the read really
  // fails instead of being scripted to.
  auto unreadable = std::make_shared<LogOperationFactory>(std::make_shared<LogRepository>(
      operations_test::makeUnloadedClient(*logger_), std::make_shared<CoreDataQueryFactory>()));
  add(makeEvent({1, 2, true, std::nullopt}));
  const auto chunk = makeChunk(unreadable);
  ASSERT_TRUE(chunk);
  const auto document = parsed(*chunk);
  EXPECT_EQ(logEntries(document).size(), 0u);
  EXPECT_EQ(views(document).size(), 1u);
  // The callback receives only a chunk, so this log line is where the failed read shows. The chunk
  // is still made, with its event listed.
  EXPECT_EQ(logger_->count("It was not possible to retrieve logs due to error: "), 1u);
}

TEST_F(SessionChunkDocumentTest, TheDataProtocolVersionIsAtMostFourAndNegativeCountsAsOne) {
  // Values above 4 are cut to 4, so 7 gives 4. A negative value such as -3 becomes 1, but 0 stays
  // 0: the lower bound is not a plain minimum of 1.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {1, 1}, {4, 4}, {7, 4}, {-3, 1}, {0, 0}};
  for (const auto& [cluster, expected] : cases) {
    SCOPED_TRACE(cluster);
    // Set before the chunk is made, since each chunk must report the version configured at that
    // time.
    controller_->trackingConfiguration()->setClusterSupportedDataProtocolVersion(cluster);
    const auto chunk = makeChunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->dataProtocolVersion(), expected);
  }
}

class ScreenshotJobsFromChunkTest : public SessionChunkDocumentTest {
 protected:
  std::vector<std::shared_ptr<ScreenshotJob>> makeJobs(const std::shared_ptr<SessionChunk>& chunk) {
    std::vector<std::shared_ptr<ScreenshotJob>> made;
    int calls = 0;
    auto operation = std::make_shared<CreateScreenshotJobsFromSessionChunkOperation>(
        session_, chunk, [&](const std::vector<std::shared_ptr<ScreenshotJob>>& jobs) {
          // The operation must already be finished when it hands over the jobs, so a callback may
          // rely on that state.
          EXPECT_TRUE(operation_ && operation_->isFinished());
          ++calls;
          made = jobs;
        });
    // Has to be assigned before start(), because the callback runs inside it and looks at this
    // member. Otherwise it would see null or the operation of an earlier call.
    operation_ = operation;
    operation->start();
    EXPECT_EQ(calls, 1);
    return made;
  }
  std::shared_ptr<AsyncOperation> operation_;
};

TEST_F(ScreenshotJobsFromChunkTest, OneJobPerScreenshotEachOwnedByTheSession) {
  // Three events name two screenshots, with "bb" first. The jobs follow the chunk's order by md5,
  // so "aa" is at index 0, with the start 1 of its first event and not the later 5.
  add(makeEvent({3, 4, true, "bb"}));
  add(makeEvent({1, 2, true, "aa"}));
  add(makeEvent({5, 6, true, "aa"}));
  const auto jobs = makeJobs(makeChunk());
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]->screenshotId(), "aa");
  EXPECT_EQ(jobs[0]->timestamp().timeIntervalSince1970(), kBase + 1);
  EXPECT_EQ(jobs[1]->screenshotId(), "bb");
  for (const auto& job : jobs) {
    EXPECT_EQ(job->visitId(), "V_7-2");
    EXPECT_EQ(job->visitorId(), "V");
    // Compares pointers: the job must refer to this very session, not to an equal one.
    EXPECT_EQ(job->session(), session_);
  }
  EXPECT_NE(jobs[0]->identifier(), jobs[1]->identifier());
  // Making the jobs also registers them with the session, in addition to returning them.
  EXPECT_EQ(session_->jobs().size(), 2u);
}

TEST_F(ScreenshotJobsFromChunkTest, TwoInfosOfOneScreenshotGiveOneResultAndTwoSessionJobs) {
  auto chunk = std::make_shared<SessionChunk>(VisitId{"V", 7, -1});
  chunk->insertScreenshot({"aa", platform::Date(kBase + 1)});
  // The same md5 with another time is kept as a second entry. Distinct screenshots are therefore a
  // result of building a chunk from a session, not a rule that the chunk enforces.
  chunk->insertScreenshot({"aa", platform::Date(kBase + 2)});
  const auto jobs = makeJobs(chunk);
  // The result holds one job per screenshot id, while the session below has a job for each of the
  // two entries. The two counts need not match.
  ASSERT_EQ(jobs.size(), 1u);
  // The visit id comes from the chunk, whose sequence of -1 gives "V_7", and not from the session,
  // which would give "V_7-2".
  EXPECT_EQ(jobs[0]->visitId(), "V_7");
  EXPECT_EQ(session_->jobs().size(), 2u);

  // An empty chunk makes no job and still reports.
  EXPECT_TRUE(makeJobs(std::make_shared<SessionChunk>(VisitId{"V", 7, 2})).empty());
}

}  // namespace chunk_document_test
}  // namespace qvx::replay
