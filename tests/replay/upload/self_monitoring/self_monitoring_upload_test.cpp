// The self-monitoring upload pass over the real store: what is sent, how a list too large is
// split, which records are removed, and the records that cannot be sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/PropertyManager/property_manager.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/self_monitoring_serialized_data_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_beacons.h"
#include "replay/QuorvaneSessionReplay/upload/self_monitoring/self_monitoring_operation_factory.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/upload/jobs/job_sync_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx::replay::job_sync_test {
namespace {

using testing::ScriptedSyncFactory;
using testing::SendAnswer;

// Keeps the query kinds asked for and builds the real queries.
class RecordingQueryFactory : public CoreDataQueryFactory {
 public:
  // Only removal queries leave a trace: the cast gives null for a foreign query type, and
  // std::get_if gives null for another kind. Every request, recorded or not, goes on to the real
  // factory, so the store behaves as usual.
  std::shared_ptr<DBQuery> makeQuery(const DBQueryType& type) const override {
    if (const auto* kind = dynamic_cast<const CoreDataQueryType*>(&type)) {
      if (const auto* removal = std::get_if<CoreDataQueryType::RemoveSelfMoList>(&kind->value())) {
        removals.push_back(removal->ids);
      }
    }
    return CoreDataQueryFactory::makeQuery(type);
  }
  // Holds one entry per removal query built, with the ids in the order of that query. It is
  // mutable because makeQuery is const in the base class.
  mutable std::vector<std::vector<std::string>> removals;
};

class SelfMonitoringUploadTest : public JobSyncTest {
 protected:
  void SetUp() override {
    JobSyncTest::SetUp();
    // The repository gets the recording query factory, so each removal of a pass can be compared
    // id by id while it still acts on the real store.
    selfMoRepository_ = std::make_shared<SelfMonitoringSerializedDataRepository>(
        client(), "DBSelfMonitoringSerializedData", recordingQueries_);
    selfMoFactory_ = std::make_shared<SelfMonitoringOperationFactory>(selfMoRepository_);
    beaconFactory_ = std::make_shared<BeaconDataJobOperationFactory>(
        beaconJobsRepository_, serializer_, controller_, current_, nullptr);
    // Turns the upload on for the tests; the first test replaces this value with masks that lack
    // the bit.
    controller_->trackingConfiguration()->setSelfMonitoring(2);
  }
  void TearDown() override {
    qvx::Assembly::shared().getPropertyManager()->reset();
    JobSyncTest::TearDown();
  }

  // Returns the same objects that were saved, in the order of the texts, so a test can match their
  // identifiers against the ids in a removal query.
  std::vector<std::shared_ptr<SelfMonitoringSerializedData>> storeRecords(
      const std::vector<std::string>& texts) {
    std::vector<std::shared_ptr<SelfMonitoringSerializedData>> records;
    for (const auto& text : texts) {
      records.push_back(std::make_shared<SelfMonitoringSerializedData>(
          std::nullopt, platform::Date::now(), text));
    }
    const auto saved = client()->save(records, SelfMonitoringSerializedDataMapper());
    EXPECT_TRUE(saved.isSuccess());
    return records;
  }
  std::vector<std::string> storedRecordData() {
    std::vector<std::string> texts;
    auto outcome = client()->fetch("DBSelfMonitoringSerializedData", nullptr,
                                   SelfMonitoringSerializedDataMapper());
    EXPECT_TRUE(outcome.isSuccess());
    if (outcome.isSuccess()) {
      for (const auto& record : outcome.value()) texts.push_back(record->data());
    }
    return texts;
  }
  // The error reports of one pass.
  std::vector<std::vector<ReplayError>> runPass() {
    std::vector<std::vector<ReplayError>> reports;
    std::make_shared<SyncSelfMoBeaconDataJobOperation>(
        selfMoFactory_, beaconFactory_, sender_, controller_,
        [&reports](const std::vector<ReplayError>& errors) { reports.push_back(errors); })
        ->start();
    return reports;
  }
  static qvx::testing::ReplayBeacon read(const std::shared_ptr<BeaconDataJob>& job) {
    std::string violation;
    const auto beacon = qvx::testing::readReplayBeacon(
        std::string(job->data().begin(), job->data().end()), &violation);
    EXPECT_TRUE(beacon) << violation;
    // A beacon that cannot be read has already failed the test above; the empty beacon lets the
    // caller go on without reading an optional that has no value.
    return beacon.value_or(qvx::testing::ReplayBeacon{});
  }
  // The payloads of the sent jobs, parsed.
  std::vector<nlohmann::json> sentPayloads() {
    std::vector<nlohmann::json> payloads;
    for (const auto& job : sender_->sentJobs()) payloads.push_back(nlohmann::json::parse(read(job).payload));
    return payloads;
  }
  // The size of the beacon of `count` records like `text`.
  std::int64_t beaconSize(const std::string& text, int count) {
    // Builds the array text by hand and measures the finished beacon, so the limit derived from it
    // includes the framing around the payload. For the 20 characters of {"count":1000000001} and a
    // count of 3 the payload is 2 + 3 * 20 + 2 = 64 bytes. The text has to be written without
    // spaces, as here, for the measured size to match an uploaded beacon.
    std::string payload = "[";
    for (int i = 0; i < count; ++i) payload += (i ? "," : "") + text;
    payload += "]";
    // The limit of 1 << 20 is far above these payloads, so it does not get in the way of the
    // measurement.
    BeaconSerializerTag serializer(1 << 20, 0);
    BeaconData data;
    data.data = platform::Bytes(payload.begin(), payload.end());
    data.type = BeaconType::selfMonitoring;
    return static_cast<std::int64_t>(serializer.serializeSingle(data).front().size());
  }

  std::shared_ptr<RecordingQueryFactory> recordingQueries_ =
      std::make_shared<RecordingQueryFactory>();
  std::shared_ptr<SelfMonitoringSerializedDataRepository> selfMoRepository_;
  std::shared_ptr<SelfMonitoringOperationFactory> selfMoFactory_;
  std::shared_ptr<BeaconSerializerTag> serializer_ = std::make_shared<BeaconSerializerTag>(0, 0);
  std::shared_ptr<BeaconDataJobOperationFactory> beaconFactory_;
  // Tests with several rounds put a new sender here before each pass; runPass reads the member
  // when called, so the list of sent jobs then starts empty.
  std::shared_ptr<ScriptedSyncFactory<BeaconDataJob>> sender_ =
      std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
};

TEST_F(SelfMonitoringUploadTest, WithoutTheSwitchBitNothingIsSentOrRemoved) {
  // The value ~2 has every bit set except the one SetUp turns on, so a check for a mask that is
  // merely not zero would fail here.
  for (const std::int32_t mask : {0, ~2}) {
    SCOPED_TRACE(mask);
    controller_->trackingConfiguration()->setSelfMonitoring(mask);
    storeRecords({R"({"a":1})"});
    EXPECT_TRUE(runPass().empty());
    EXPECT_TRUE(sender_->requests().empty());
    EXPECT_TRUE(recordingQueries_->removals.empty());
  }
  // Each round stored one record and neither pass took any away, so both are still there.
  EXPECT_EQ(storedRecordData().size(), 2u);
}

TEST_F(SelfMonitoringUploadTest, ThreeRecordsGoInOneBeaconAndAreThenRemoved) {
  const auto records = storeRecords({R"({"a":1})", R"({"b":2,"c":3})", R"({"d":-4})"});
  EXPECT_TRUE(runPass().empty());
  ASSERT_EQ(sender_->sentJobs().size(), 1u);
  const auto beacon = read(sender_->sentJobs()[0]);
  EXPECT_EQ(beacon.type, 0x9C);
  // Arrays compare in order, so the records have to appear in the beacon in the order they were
  // stored.
  EXPECT_EQ(sentPayloads()[0], nlohmann::json::parse(R"([{"a":1},{"b":2,"c":3},{"d":-4}])"));
  EXPECT_TRUE(storedRecordData().empty());
  ASSERT_EQ(recordingQueries_->removals.size(), 1u);
  EXPECT_EQ(recordingQueries_->removals[0],
            (std::vector<std::string>{records[0]->identifier(), records[1]->identifier(),
                                      records[2]->identifier()}));
}

TEST_F(SelfMonitoringUploadTest, AListTooLargeIsHalvedUntilEachPartFits) {
  const std::string text = R"({"count":1000000001})";
  // The limit is exactly the size of three records. Four are too many and become 2 and 2; five
  // become 2 and 3, and the part of three fits because a beacon equal to the limit is still
  // accepted.
  controller_->trackingConfiguration()->setMaxBeaconSizeBytes(beaconSize(text, 3));
  for (const int count : {4, 5}) {
    SCOPED_TRACE(count);
    sender_ = std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
    // The removals of the round before would shift the indexes checked below.
    recordingQueries_->removals.clear();
    const auto records = storeRecords(std::vector<std::string>(static_cast<std::size_t>(count), text));
    EXPECT_TRUE(runPass().empty());
    const auto payloads = sentPayloads();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].size(), 2u);
    // The first part takes count / 2 records, which is 2 for both counts, and the rest go into the
    // second: 4 - 2 = 2 and 5 - 2 = 3.
    EXPECT_EQ(payloads[1].size(), static_cast<std::size_t>(count - 2));
    // Each part has its own removal query, so the records of one part can be deleted without those
    // of the other.
    ASSERT_EQ(recordingQueries_->removals.size(), 2u);
    EXPECT_EQ(recordingQueries_->removals[0],
              (std::vector<std::string>{records[0]->identifier(), records[1]->identifier()}));
    EXPECT_EQ(recordingQueries_->removals[1].front(), records[2]->identifier());
    EXPECT_TRUE(storedRecordData().empty());
  }
}

TEST_F(SelfMonitoringUploadTest, ValuesThatAreNoIntegersLeaveTheRecordOutButItIsRemoved) {
  // The first three records hold a string, a fraction and 2^63, one more than the largest signed
  // 64-bit integer, and are left out whole. Booleans count as integers and become 1 and 0, and 3.0
  // and 1e3 are accepted because their values are whole.
  storeRecords({R"({"a":"text"})", R"({"a":3.5})", R"({"a":9223372036854775808})",
                R"({"a":true,"b":false})", R"({"a":3.0,"b":1e3})"});
  // Leaving a record out for its values is not reported as an error, unlike a record that is no
  // dictionary.
  EXPECT_TRUE(runPass().empty());
  ASSERT_EQ(sentPayloads().size(), 1u);
  EXPECT_EQ(sentPayloads()[0], nlohmann::json::parse(R"([{"a":1,"b":0},{"a":3,"b":1000}])"));
  EXPECT_TRUE(storedRecordData().empty());
}

TEST_F(SelfMonitoringUploadTest, AnUnreadableRecordNoLongerBlocksTheOthers) {
  // The middle record is valid JSON but an array, so it cannot become a dictionary. It stands
  // between two good ones to show that records on both sides still go out.
  storeRecords({R"({"a":1})", R"([1,2])", R"({"b":2})"});
  const auto reports = runPass();
  ASSERT_EQ(sentPayloads().size(), 1u);
  EXPECT_EQ(sentPayloads()[0], nlohmann::json::parse(R"([{"a":1},{"b":2}])"));
  // The unreadable record is removed as well, so it does not come back in the next pass.
  EXPECT_TRUE(storedRecordData().empty());
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].size(), 1u);
  EXPECT_TRUE(reports[0][0].is(QVError::kName, QVError::invalidToDictionaryConversion));
}

TEST_F(SelfMonitoringUploadTest, ARecordTooLargeAloneIsRemovedWithOneLine) {
  const std::string small = R"({"a":1})";
  std::string large = "{";
  // Builds 200 keys, k0 to k199, which makes a text of 1691 characters. The limit set below is
  // measured from two small records, whose payload has 17, so this record does not fit even when
  // it is alone.
  for (int i = 0; i < 200; ++i) large += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  large += "}";
  controller_->trackingConfiguration()->setMaxBeaconSizeBytes(beaconSize(small, 2));
  const auto records = storeRecords({small, large, small});
  logger_->clear();
  const auto reports = runPass();
  // The records are summed over all beacons, which leaves open how the small ones are grouped once
  // the large one has been split off.
  std::size_t sentRecords = 0;
  for (const auto& payload : sentPayloads()) sentRecords += payload.size();
  EXPECT_EQ(sentRecords, 2u);
  EXPECT_TRUE(storedRecordData().empty());
  // The log line names the record by its identifier, and the other two records produce no such
  // line to confuse the count with.
  EXPECT_EQ(logger_->count("Self-monitoring record " + records[1]->identifier()), 1u);
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_EQ(reports[0].size(), 1u);
  EXPECT_TRUE(reports[0][0].is(BeaconSerializerError::kName,
                               BeaconSerializerError::unsplittableBeacon));
}

TEST_F(SelfMonitoringUploadTest, AFailedSendKeepsOnlyThatJobsRecords) {
  const std::string text = R"({"count":1000000001})";
  // The limit is two records, so the four are split into 2 and 2. The numbers differ in the last
  // digit but have the same length, so the size measured for one text holds for all four.
  controller_->trackingConfiguration()->setMaxBeaconSizeBytes(beaconSize(text, 2));
  storeRecords({R"({"count":1000000001})", R"({"count":1000000002})", R"({"count":1000000003})",
                R"({"count":1000000004})"});
  // The first job is answered with status 500 and the second is left to the sender's default
  // answer, so the failure concerns the first two records.
  sender_->answerSend(0, SendAnswer::serverError(500));
  const auto reports = runPass();
  EXPECT_EQ(sender_->sentJobs().size(), 2u);
  EXPECT_EQ(storedRecordData().size(), 2u);
  // The remaining records are accepted in either order, so the check does not depend on how the
  // store sorts them.
  for (const auto& data : storedRecordData()) {
    EXPECT_TRUE(data == R"({"count":1000000001})" || data == R"({"count":1000000002})") << data;
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].size(), 1u);
}

TEST_F(SelfMonitoringUploadTest, TheJobsVisitFollowsTheCurrentSession) {
  struct Row {
    std::shared_ptr<Session> session;
    const char* visit;
  };
  // Without a current session the visit text is empty and the beacon is still sent; the other rows
  // show the text with and without a sequence number.
  for (const Row& row :
       {Row{nullptr, ""},
        Row{std::make_shared<Session>(VisitId{"V", 12, 3}, SessionState::recording, 1, 1), "V_12-3"},
        Row{std::make_shared<Session>(VisitId{"V", 12, -1}, SessionState::recording, 1, 1),
            "V_12"}}) {
    SCOPED_TRACE(row.visit);
    current_->setCurrentSession(row.session);
    sender_ = std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
    storeRecords({R"({"a":1})"});
    runPass();
    ASSERT_EQ(sender_->sentJobs().size(), 1u);
    const auto job = sender_->sentJobs()[0];
    EXPECT_EQ(job->visitId(), row.visit);
    EXPECT_EQ(job->protocolVersion(), 6);
    // The job carries the visit as text only: even with a current session it is not tied to the
    // Session object.
    EXPECT_EQ(job->session(), nullptr);
  }
  current_->setCurrentSession(nullptr);
}

TEST_F(SelfMonitoringUploadTest, CrossPlatformFlavoursMarkTheBeaconForwardOnly) {
  struct Row {
    const char* flavor;  // QVXFlavor, filtered to "rn", "fl", "pl", "pl"
    std::uint8_t forwardOnly;
  };
  // The empty flavour is tried too and gives 0, the same as "plain". Each row overrides the value
  // of the row before, and TearDown clears the last one.
  for (const Row& row :
       {Row{"react_native", 1}, Row{"flutter", 1}, Row{"plain", 0}, Row{"", 0}}) {
    SCOPED_TRACE(row.flavor);
    qvx::Assembly::shared().getPropertyManager()->addOverrides(
        {{"QVXFlavor", platform::Value(std::string(row.flavor))}});
    sender_ = std::make_shared<ScriptedSyncFactory<BeaconDataJob>>();
    storeRecords({R"({"a":1})"});
    runPass();
    ASSERT_EQ(sender_->sentJobs().size(), 1u);
    EXPECT_EQ(read(sender_->sentJobs()[0]).forwardOnly, row.forwardOnly);
  }
}

TEST_F(SelfMonitoringUploadTest, TheRemovalQueryListsEveryRecordInOrderDuplicatesIncluded) {
  const auto records = storeRecords({R"({"a":1})", R"({"b":1})"});
  // The second record is listed first and again at the end, so sorting the list or dropping
  // duplicates would change the ids found below.
  const std::vector<std::shared_ptr<SelfMonitoringSerializedData>> list{records[1], records[0],
                                                                        records[1]};
  // Building the query is enough, because the recording factory notes the ids when the query is
  // made; the test does not run it.
  selfMoRepository_->makeRemoveQuery(list);
  ASSERT_EQ(recordingQueries_->removals.size(), 1u);
  EXPECT_EQ(recordingQueries_->removals[0],
            (std::vector<std::string>{records[1]->identifier(), records[0]->identifier(),
                                      records[1]->identifier()}));
}

TEST_F(SelfMonitoringUploadTest, AFailedRemovalLogsOnceAndCallsTheErrorHandlerOnce) {
  // The removal goes through this scripted client, while storeRecords below still writes to the
  // real store, so saving works and the delete is what fails.
  auto failing =
      std::make_shared<operations_test::ScriptedDBClient>(ReplayError("Refusal", 2, "no delete"));
  auto factory = std::make_shared<SelfMonitoringOperationFactory>(
      std::make_shared<SelfMonitoringSerializedDataRepository>(
          failing, "DBSelfMonitoringSerializedData", queries_));
  int successes = 0;
  int errors = 0;
  const auto records = storeRecords({R"({"a":1})"});
  // The list of messages is compared as a whole at the end, so a line logged while storing would
  // make the test fail.
  logger_->clear();
  factory
      ->makeOperation(SelfMonitoringOperationType::remove(
          records, [&] { ++successes; }, [&](const ReplayError&) { ++errors; }))
      ->start();
  // Together the two counters show that exactly one handler is called, and that it is the error
  // handler.
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(messages(), std::vector<std::string>{
                            "It was not possible to remove all selfMonitoringSerializedData due "
                            "to error: no delete"});
}

}  // namespace
}  // namespace qvx::replay::job_sync_test
