// The object store's limit over the real store: past it, tracking makes room the way the full
// screenshot folder does (other sessions first, then the current one, which stops recording), and
// recording resumes with the next session.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/replay/storage/operations/storage_upkeep_fixture.h"

namespace qvx::replay::upkeep_test {
namespace {

// Room for a few hundred taps beyond the empty store's tables and indexes.
constexpr double kRoomKb = 48;

class DatabaseLimitTest : public StorageUpkeepTest {
 protected:
  void SetUp() override {
    limitKb_ = 100000;  // the folder never fills here
    StorageUpkeepTest::SetUp();
    if (HasFatalFailure()) return;
    const auto empty = client()->storeSizeInBytes();
    ASSERT_TRUE(empty.has_value());
    controller_->trackingConfiguration()->setDatabaseLimitInKb(
        static_cast<double>(*empty) / 1024.0 + kRoomKb);
    LocalStorageManager::make(controller_->currentConfiguration());
  }
  void TearDown() override {
    controller_->trackingConfiguration()->setDatabaseLimitInKb(ReplayLimits::kDatabaseLimitKb);
    LocalStorageManager::make(controller_->currentConfiguration());
    StorageUpkeepTest::TearDown();
  }

  // Tracks a tap without a screenshot and notes the most that the store's files have taken on
  // disk since the test began.
  std::shared_ptr<Event> tap(const std::shared_ptr<Session>& session) {
    auto event = trackTouch(session, std::nullopt);
    mostOnDiskKb_ = std::max(mostOnDiskKb_, filesOnDiskKb());
    return event;
  }
  // Tracks taps into `session` until one makes the store free room (a reason beacon goes out);
  // answers that tap, or null when none did within `most` taps.
  std::shared_ptr<Event> tapUntilRoomIsMade(const std::shared_ptr<Session>& session,
                                            int most = 5000) {
    const auto beacons = reasons_->calls().size();
    for (int i = 0; i < most; ++i) {
      logger_->clear();
      auto event = tap(session);
      if (reasons_->calls().size() != beacons) return event;
    }
    return nullptr;
  }
  bool holds(const std::shared_ptr<Session>& session, const std::shared_ptr<Event>& event) {
    const auto events = session->events();
    return std::count(events.begin(), events.end(), event) != 0;
  }
  double usedKb() { return static_cast<double>(*client()->storeSizeInBytes()) / 1024.0; }
  // What the store's file, its write-ahead log and its shared-memory file take on disk, in KiB.
  double filesOnDiskKb() const {
    return static_cast<double>(storeFileBytes("") + storeFileBytes("-wal") + storeFileBytes("-shm")) /
           1024.0;
  }
  // The most the store's three files may take on disk beyond its limit, in KiB.
  static constexpr double kOnDiskSlackKb = 1024;
  double mostOnDiskKb_ = 0;
};

TEST_F(DatabaseLimitTest, AFullStoreDeletesOtherSessionsThenStopsTheCurrentOneAndRecordingResumes) {
  const auto other = makeSession("A", 1);
  const auto current = makeSession("A", 2);
  current_->setCurrentSession(current);

  // Taps into the other session take the store just past its limit: each found room before it.
  while (usedKb() <= LocalStorageManager::databaseLimitInKb()) tap(other);
  EXPECT_TRUE(reasons_->calls().empty());

  // The next tap deletes the other session after its beacon (stage 1) and is saved.
  logger_->clear();
  const auto first = tap(current);
  EXPECT_EQ(reasons_->visitTexts(), std::vector<std::string>{"A_1"});
  EXPECT_TRUE(holds(current, first));
  EXPECT_EQ(logger_->count("Save event operation failed due to error: "), 0u);
  EXPECT_EQ(storedVisits(), std::vector<std::string>{"A_2"});
  EXPECT_LE(usedKb(), LocalStorageManager::databaseLimitInKb());

  // Taps into the current session fill it again: with nothing else to delete, the current session
  // is deleted after its beacon, the tap is dropped and recording stops.
  const auto dropped = tapUntilRoomIsMade(current);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(reasons_->visitTexts(), (std::vector<std::string>{"A_1", "A_2"}));
  EXPECT_FALSE(holds(current, dropped));
  EXPECT_EQ(logger_->count("Save event operation failed due to error: Cannot save event as the "
                           "database is at its limit"),
            1u);
  EXPECT_EQ(logger_->count("Save event operation failed due to error: Current screenshot does NOT "
                           "fit"),
            1u);
  EXPECT_TRUE(storedVisits().empty());
  platform::drainMainQueue();
  EXPECT_EQ(current_->currentSession(), nullptr);
  EXPECT_LE(usedKb(), LocalStorageManager::databaseLimitInKb());
  // Filling, deleting and stopping, the store's file, log and shared memory stayed near the limit
  // on disk.
  EXPECT_LE(mostOnDiskKb_, LocalStorageManager::databaseLimitInKb() + kOnDiskSlackKb);

  // The next session records again.
  const auto next = makeSession("A", 3);
  current_->setCurrentSession(next);
  logger_->clear();
  const auto resumed = trackTouch(next, upkeepImage(1024, 7));
  EXPECT_TRUE(holds(next, resumed));
  EXPECT_EQ(logger_->count("Save event operation failed due to error: "), 0u);
  EXPECT_EQ(storedVisits(), std::vector<std::string>{"A_3"});
}

TEST_F(DatabaseLimitTest, WithNothingToDeleteTheTapIsDroppedAndTheStoreStaysBounded) {
  // No current session and one crashed session, which is never deleted to make room.
  const auto crashed = makeSession("B", 1);
  crashed->setDidCrash(true);
  saveSessions({crashed});
  int dropped = 0;
  for (int i = 0; i < 5000 && dropped < 3; ++i) {
    logger_->clear();
    const auto event = tap(crashed);
    if (!holds(crashed, event)) {
      ++dropped;
      EXPECT_EQ(logger_->count("Save event operation failed due to error: Cannot save event as "
                               "the database is at its limit"),
                1u);
    }
  }
  EXPECT_EQ(dropped, 3);
  EXPECT_EQ(storedVisits(), std::vector<std::string>{"B_1"});
  // At most one tap's rows past the limit: each tap is measured before it is saved.
  EXPECT_LE(usedKb(), LocalStorageManager::databaseLimitInKb() + 8);
  EXPECT_LE(mostOnDiskKb_, LocalStorageManager::databaseLimitInKb() + kOnDiskSlackKb);
}

TEST_F(DatabaseLimitTest, ALogThatCouldNotBeEmptiedIsEmptiedBeforeASessionIsDeleted) {
  const auto other = makeSession("D", 1);
  const auto current = makeSession("D", 2);
  current_->setCurrentSession(current);
  // While another connection reads, the log cannot be emptied: it grows past the limit alone.
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(platform::AppSandbox::resolve(storePath_).c_str(), &reader,
                            SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  while (usedKb() <= LocalStorageManager::databaseLimitInKb()) tap(other);
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(reader);
  EXPECT_TRUE(reasons_->calls().empty());

  // The next tap finds room once the log is in the file: nothing is deleted.
  logger_->clear();
  const auto saved = tap(current);
  EXPECT_TRUE(holds(current, saved));
  EXPECT_TRUE(reasons_->calls().empty());
  EXPECT_EQ(storedVisits(), (std::vector<std::string>{"D_1", "D_2"}));
  EXPECT_LE(usedKb(), LocalStorageManager::databaseLimitInKb());
}

// Saves and deletions that no tap measures first (those of uploads and of the upkeep) take the
// store past its limit too: each leaves at most the log the store keeps, and every row saved is in
// the file.
TEST_F(DatabaseLimitTest, SavesAndDeletionsPastTheLimitLeaveTheLogShort) {
  for (int s = 0; s < 60; ++s) {
    std::vector<store_test::EventRecord> records(40);
    for (std::size_t e = 0; e < records.size(); ++e) {
      records[e].id = "S" + std::to_string(s) + "e" + std::to_string(e);
      records[e].session = {"S" + std::to_string(s), "V", std::to_string(s)};
    }
    saveEvents(records);
    ASSERT_LE(storeFileBytes("-wal"), ReplayLimits::kDatabaseLogKeptBytes) << s;
  }
  EXPECT_GT(usedKb(), LocalStorageManager::databaseLimitInKb());
  {
    auto rows = makeClient()->fetch("DBEvent", nullptr, store_test::EventRecordMapper());
    ASSERT_TRUE(rows.isSuccess());
    EXPECT_EQ(rows.value().size(), 2400u);
  }
  // One deletion of every session touches nearly every page.
  ASSERT_TRUE(client()->deleteEntities("DBSession", nullptr).isSuccess());
  EXPECT_TRUE(events().empty());
  EXPECT_LE(storeFileBytes("-wal"), ReplayLimits::kDatabaseLogKeptBytes);
}

}  // namespace
}  // namespace qvx::replay::upkeep_test
