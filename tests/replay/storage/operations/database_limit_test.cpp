// The object store's limit over the real store: past it, tracking makes room the way the full
// screenshot folder does (other sessions first, then the current one, which stops recording), and
// recording resumes with the next session.
#include <gtest/gtest.h>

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
    controller_->trackingConfiguration()->setDatabaseLimitInKb(
        TrackingConfiguration::kDefaultDatabaseLimitInKb);
    LocalStorageManager::make(controller_->currentConfiguration());
    StorageUpkeepTest::TearDown();
  }

  // Tracks taps into `session` until one makes the store free room (a reason beacon goes out);
  // answers that tap, or null when none did within `most` taps.
  std::shared_ptr<Event> tapUntilRoomIsMade(const std::shared_ptr<Session>& session,
                                            int most = 5000) {
    const auto beacons = reasons_->calls().size();
    for (int i = 0; i < most; ++i) {
      logger_->clear();
      auto event = trackTouch(session, std::nullopt);
      if (reasons_->calls().size() != beacons) return event;
    }
    return nullptr;
  }
  bool holds(const std::shared_ptr<Session>& session, const std::shared_ptr<Event>& event) {
    const auto events = session->events();
    return std::count(events.begin(), events.end(), event) != 0;
  }
  double usedKb() { return static_cast<double>(*client()->storeSizeInBytes()) / 1024.0; }
};

TEST_F(DatabaseLimitTest, AFullStoreDeletesOtherSessionsThenStopsTheCurrentOneAndRecordingResumes) {
  const auto other = makeSession("A", 1);
  const auto current = makeSession("A", 2);
  current_->setCurrentSession(current);

  // Taps into the other session take the store just past its limit: each found room before it.
  while (usedKb() <= LocalStorageManager::databaseLimitInKb()) trackTouch(other, std::nullopt);
  EXPECT_TRUE(reasons_->calls().empty());

  // The next tap deletes the other session after its beacon (stage 1) and is saved.
  logger_->clear();
  const auto first = trackTouch(current, std::nullopt);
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
    const auto event = trackTouch(crashed, std::nullopt);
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
}

}  // namespace
}  // namespace qvx::replay::upkeep_test
