// A filled chunk becomes beacon-data jobs: one per binary beacon of the real serializer, each with
// the chunk's visit text and range, protocol 6 and a place in the session's jobs; the errors of
// a chunk without range, of values JSON cannot hold and of versions a beacon cannot carry; the
// forward-only mark by flavour; the payload as the log shows it; and what the factory hands each
// operation (log texts, a time checker per current-session upload).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/values/json_serialization.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/generate_sync_job_operation.h"
#include "replay/QuorvaneSessionReplay/upload/jobs/session_chunk_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay {
namespace sync_job_generation_test {

// The tests build a chunk by hand, run it through an operation made by
// SessionChunkOperationFactory and inspect the jobs, the session and the log. The serializer does
// its real work but keeps a copy of each BeaconData it receives, so a test can check both the
// input of serialization and the jobs that come out. The chunk, the operation and the expected
// visit text all depend on session_, so a test that needs another visit replaces it before
// building the chunk. Two tests skip the run and question the created operation directly through a
// cast.
constexpr double kStart = 1765000000.25;
// Both fractions, .25 and .5, are exact in a double, which lets the tests compare the job times
// for equality without a tolerance.
constexpr double kEnd = 1765000009.5;

// The real serializer, remembering what it was asked to write.
class RecordingSerializer : public BeaconSerializerTag {
 public:
  RecordingSerializer() : BeaconSerializerTag(0, 0) {}
  // The data is recorded before the base class is called, so an entry is present even when
  // serialization then throws.
  std::vector<platform::Bytes> serialize(const BeaconData& data) override {
    written.push_back(data);
    return BeaconSerializerTag::serialize(data);
  }
  std::vector<BeaconData> written;
};

class SyncJobGenerationTest : public store_test::ReplayStoreTest {
 protected:
  // The property manager belongs to the shared Assembly and outlives the fixture; without the
  // reset a flavour override would carry over into later tests.
  void TearDown() override {
    qvx::Assembly::shared().getPropertyManager()->reset();
    ReplayStoreTest::TearDown();
  }

  // A chunk of the session's visit holding `dictionary` over [kStart, kEnd] (no range when
  // `timed` is false).
  std::shared_ptr<SessionChunk> chunkOf(platform::ValueDict dictionary, bool timed = true) {
    // The visit is read from session_ at this moment, so a session swapped in afterwards would not
    // change a chunk that already exists.
    auto chunk = std::make_shared<SessionChunk>(session_->visitId());
    TimedDictionary form;
    if (timed) {
      form.startTime = platform::Date(kStart);
      form.endTime = platform::Date(kEnd);
    }
    form.dictionary = std::move(dictionary);
    chunk->setDictionary(std::move(form));
    return chunk;
  }

  struct Outcome {
    std::vector<std::shared_ptr<BeaconDataJob>> jobs;
    std::optional<ReplayError> error;
    int calls = 0;
  };
  // Runs one generation and gathers whichever handler was called. Both handlers add to the same
  // counter, so the check for 1 also fails if success and error are both reported. The operation
  // variable is captured by reference while still being assigned, which works because the handlers
  // run no earlier than start().
  Outcome generate(const std::shared_ptr<SessionChunk>& chunk, std::uint16_t version = 4) {
    Outcome outcome;
    std::shared_ptr<AsyncOperation> operation = factory_->makeOperation(
        SessionChunkOperationType::generateSyncJob(
            session_, SerializedDataResult{chunk, {}, version},
            [&](const std::vector<std::shared_ptr<BeaconDataJob>>& jobs) {
              EXPECT_TRUE(operation->isFinished());
              ++outcome.calls;
              outcome.jobs = jobs;
            },
            [&](const ReplayError& error) {
              EXPECT_TRUE(operation->isFinished());
              ++outcome.calls;
              outcome.error = error;
            }));
    operation->start();
    EXPECT_EQ(outcome.calls, 1);
    return outcome;
  }
  // The cast is to a reference, so an operation of another type throws std::bad_cast instead of
  // giving a null pointer to follow.
  GenerateSyncJobOperation& asGenerator(const std::shared_ptr<AsyncOperation>& operation) {
    return dynamic_cast<GenerateSyncJobOperation&>(*operation);
  }

  std::shared_ptr<Session> session_ =
      std::make_shared<Session>(VisitId{"V", 12, 3}, SessionState::full, 390, 844);
  std::shared_ptr<ConfigurationController> controller_ =
      std::make_shared<ConfigurationController>(nullptr);
  std::shared_ptr<RecordingSerializer> serializer_ = std::make_shared<RecordingSerializer>();
  // Generation needs the serializer, the controller and the flags provider; the other
  // collaborators stay null because no test here starts an operation that would use them.
  std::shared_ptr<SessionChunkOperationFactory> factory_ =
      std::make_shared<SessionChunkOperationFactory>(
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, serializer_,
          controller_, std::make_shared<SessionReplayFlagsProvider>());
};

TEST_F(SyncJobGenerationTest, AChunkThatFitsGivesOneJobOwnedByTheSession) {
  // The version 3 differs from the default 4 of generate, so finding it in the serializer below
  // shows that it came from this chunk's result.
  const auto outcome = generate(chunkOf({{"debug", platform::ValueDict{{"logs", platform::ValueArray{}}}}}), 3);
  ASSERT_FALSE(outcome.error);
  ASSERT_EQ(outcome.jobs.size(), 1u);
  const auto& job = *outcome.jobs[0];
  EXPECT_EQ(job.visitId(), "V_12-3");
  EXPECT_EQ(job.startTime().timeIntervalSince1970(), kStart);
  EXPECT_EQ(job.endTime().timeIntervalSince1970(), kEnd);
  EXPECT_EQ(job.protocolVersion(), 6);
  EXPECT_EQ(job.session(), session_);
  // The job points to its session and the session lists the job, so both directions of the link
  // are checked.
  EXPECT_EQ(session_->jobs().size(), 1u);
  ASSERT_EQ(serializer_->written.size(), 1u);
  EXPECT_EQ(serializer_->written[0].visitorId, "V");
  EXPECT_EQ(serializer_->written[0].visitId, "V_12-3");
  EXPECT_EQ(serializer_->dataVersion(), 3);
  EXPECT_EQ(serializer_->maxBeaconSize(), 153600);
}

TEST_F(SyncJobGenerationTest, ALargePayloadGivesOneJobPerPartAllWithTheSameVisitAndRange) {
  platform::ValueArray lines;
  // Each line has 65 characters plus the digits of its number, which gives 274,890 characters for
  // the 4000 lines before quotes and commas. That is well above the limit of 153600 bytes for one
  // beacon, so the payload has to be split.
  for (int i = 0; i < 4000; ++i) lines.emplace_back("line " + std::to_string(i) + std::string(60, 'x'));
  const auto outcome = generate(chunkOf({{"lines", std::move(lines)}}));
  ASSERT_FALSE(outcome.error);
  ASSERT_GT(outcome.jobs.size(), 1u);
  for (const auto& job : outcome.jobs) {
    EXPECT_LE(job->data().size(), 153600u);
    EXPECT_EQ(job->visitId(), "V_12-3");
    EXPECT_EQ(job->startTime().timeIntervalSince1970(), kStart);
    EXPECT_EQ(job->endTime().timeIntervalSince1970(), kEnd);
    EXPECT_EQ(job->protocolVersion(), 6);
    EXPECT_EQ(job->session(), session_);
  }
  // Every part is entered in the session, not just the first or the last one.
  EXPECT_EQ(session_->jobs().size(), outcome.jobs.size());
}

TEST_F(SyncJobGenerationTest, ANegativeSequenceNumberLeavesTheDashOut) {
  // Replaced before chunkOf and generate are called, since both read session_. The sequence number
  // -1 gives "V_12", where 3 gave "V_12-3".
  session_ = std::make_shared<Session>(VisitId{"V", 12, -1}, SessionState::full, 390, 844);
  const auto outcome = generate(chunkOf({{"a", 1}}));
  ASSERT_EQ(outcome.jobs.size(), 1u);
  EXPECT_EQ(outcome.jobs[0]->visitId(), "V_12");
}

TEST_F(SyncJobGenerationTest, ChunksThatCannotBeWrittenFailWithTheirErrorAndOneLine) {
  struct FailureCase {
    const char* name;
    platform::ValueDict dictionary;
    bool timed;
    BeaconSerializerError::Case expected;
    const char* line;
  };
  // The first case has a dictionary but no times, so it is the missing range that makes the
  // session count as empty. For NaN the expected line stops after the colon, which leaves the
  // wording of the JSON error unchecked.
  const std::vector<FailureCase> cases = {
      {"no range", {{"debug", platform::ValueDict{}}}, false, BeaconSerializerError::emptySession,
       "Error creating beaconDataJob: Session without events"},
      {"a NaN inside", {{"n", platform::ValueArray{std::nan("")}}}, true,
       BeaconSerializerError::sessionDataError, "Error creating beaconDataJob: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, because the count of one severe line would otherwise include the line
    // of the case before.
    logger_->clear();
    const auto outcome = generate(chunkOf(c.dictionary, c.timed));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->is(BeaconSerializerError::kName, c.expected));
    EXPECT_TRUE(outcome.jobs.empty());
    EXPECT_EQ(countWith(c.line, LogLevel::severe), 1u);
    // The session is shared by the cases, so this also shows that a failed chunk leaves no job
    // behind in it.
    EXPECT_TRUE(session_->jobs().empty());
  }
}

TEST_F(SyncJobGenerationTest, VersionsABeaconCannotCarryAreRefused) {
  // The handlers can be null because this operation is never started; makeBeacons is called on it
  // directly. The version parameter of generate is a std::uint16_t and could not hold -1 or 65536,
  // so that path cannot reach the refusal.
  auto operation = factory_->makeOperation(SessionChunkOperationType::generateSyncJob(
      session_, SerializedDataResult{chunkOf({{"a", 1}}), {}, 4}, nullptr, nullptr));
  const auto dictionary = chunkOf({{"a", 1}})->dictionary();
  // These are the nearest values outside the unsigned 16-bit range 0 to 65535, one on each side;
  // the last check of the test shows that 65535 itself still passes.
  for (const std::int64_t version : {std::int64_t{-1}, std::int64_t{65536}}) {
    SCOPED_TRACE(version);
    try {
      asGenerator(operation).makeBeacons(dictionary, session_->visitId(), 0, version);
      ADD_FAILURE() << "no error";
    } catch (const ReplayError& error) {
      EXPECT_TRUE(error.is(BeaconSerializerError::kName, BeaconSerializerError::sessionDataError));
    }
  }
  EXPECT_EQ(asGenerator(operation).makeBeacons(dictionary, session_->visitId(), 0, 65535).size(),
            1u);
}

TEST_F(SyncJobGenerationTest, CrossPlatformFlavoursMarkTheBeaconForwardOnly) {
  // The QVXFlavor values filtered to "rn", "fl" and "pl".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"react_native", true}, {"flutter", true}, {"plain", false}};
  for (const auto& [flavor, forwardOnly] : cases) {
    SCOPED_TRACE(flavor);
    qvx::Assembly::shared().getPropertyManager()->addOverrides(
        {{"QVXFlavor", platform::Value(flavor)}});
    // The serializer lives through the whole loop, so its record is emptied to keep index 0 the
    // beacon of the current flavour.
    serializer_->written.clear();
    ASSERT_EQ(generate(chunkOf({{"a", 1}})).jobs.size(), 1u);
    ASSERT_EQ(serializer_->written.size(), 1u);
    EXPECT_EQ(serializer_->written[0].forwardOnly, forwardOnly);
  }
}

TEST_F(SyncJobGenerationTest, TheLoggedJsonIsThePayload) {
  ASSERT_EQ(generate(chunkOf({{"a", platform::ValueArray{1, "two", 3.5}}, {"b", true}})).jobs.size(),
            1u);
  ASSERT_EQ(serializer_->written.size(), 1u);
  // The expected log text is taken from the bytes the serializer received and not from a literal,
  // so the comparison does not depend on the order in which the keys are written.
  const auto& payload = serializer_->written[0].data;
  const std::string text(payload.begin(), payload.end());
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value()["b"], platform::Value(true));

  const auto lines = logger_->lines();
  const auto notifications = static_cast<std::int64_t>(LogCategory::notifications);
  const auto all = static_cast<std::int64_t>(LogLevel::all);
  // One generation logs a heading, the JSON and a separator. The exact count makes an additional
  // line fail the test, and the indexes below fix the order.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (testing::RecordingLegacyLogger::Line{
                          notifications, all, "Data JSON for visitId: V_12-3 ->"}));
  EXPECT_EQ(lines[1], (testing::RecordingLegacyLogger::Line{notifications, all, text}));
  EXPECT_EQ(lines[2], (testing::RecordingLegacyLogger::Line{notifications, all, "----"}));
}

TEST_F(SyncJobGenerationTest, EachGeneratedOperationNamesItsOwnVisit) {
  auto other = std::make_shared<Session>(VisitId{"W", 5, -1}, SessionState::full, 390, 844);
  // Both operations are created before either is questioned, so a text kept in common by the
  // factory would show the visit of the second in the first.
  auto first = factory_->makeOperation(SessionChunkOperationType::generateSyncJob(
      session_, SerializedDataResult{chunkOf({}), {}, 4}, nullptr, nullptr));
  auto second = factory_->makeOperation(SessionChunkOperationType::generateSyncJob(
      other, SerializedDataResult{chunkOf({}), {}, 4}, nullptr, nullptr));
  EXPECT_EQ(asGenerator(first).logDataJson(), "Data JSON for visitId: V_12-3 ->");
  EXPECT_EQ(asGenerator(second).logDataJson(), "Data JSON for visitId: W_5 ->");
  EXPECT_EQ(asGenerator(second).logSeparator(), "----");
}

TEST_F(SyncJobGenerationTest, EachCurrentSessionUploadGetsATimeCheckerOfItsOwn) {
  auto first = factory_->makeOperation(SessionChunkOperationType::syncCurrentSession(nullptr, nullptr));
  auto second = factory_->makeOperation(SessionChunkOperationType::syncCurrentSession(nullptr, nullptr));
  const auto& firstChecker = dynamic_cast<SyncCurrentSessionOperation&>(*first).timeChecker();
  const auto& secondChecker = dynamic_cast<SyncCurrentSessionOperation&>(*second).timeChecker();
  // The null checks come first, since a null pointer and a real one would also count as different
  // in the last comparison.
  ASSERT_NE(firstChecker, nullptr);
  ASSERT_NE(secondChecker, nullptr);
  // Compares the pointers, not the contents: two checkers in the same state still have to be
  // separate objects.
  EXPECT_NE(firstChecker, secondChecker);
}

}  // namespace sync_job_generation_test
}  // namespace qvx::replay
