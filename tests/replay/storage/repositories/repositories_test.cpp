// The repositories' own operations and the log manager, over a real store and over a scripted
// client.
#include <algorithm>

#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "tests/replay/storage/mapping/mapping_fixture.h"

namespace qvx::replay::mapping_test {
namespace {

using platform::Date;

// What a repository operation called back: "success", or "error: <description>".
struct Outcome {
  // Both closures append to this one list, so a single comparison checks how many calls came,
  // their order and their kind. It is not reset between operations, so expectations add up over a
  // test.
  std::vector<std::string> calls;
  EventsRepository::SuccessHandler success() {
    // The closure holds a pointer to this object, so the Outcome must stay in place until the
    // operation has called back.
    return [this] { calls.push_back("success"); };
  }
  EventsRepository::ErrorHandler error() {
    return [this](const ReplayError& e) { calls.push_back("error: " + e.description()); };
  }
};

class RepositoriesTest : public MappingTest {
 protected:
  std::shared_ptr<CoreDataQueryFactory> queries_ = std::make_shared<CoreDataQueryFactory>();
  std::shared_ptr<Session> session_ = makeSession("v", 5, -1);

  std::shared_ptr<ScreenshotJob> screenshotJob(const char* screenshotId) {
    auto job = std::make_shared<ScreenshotJob>(screenshotId, "v_5", "v", Date(1));
    // Ties the job to session_, the parent that the mapper needs when the job is saved.
    session_->addJob(job);
    return job;
  }
};

TEST_F(RepositoriesTest, AMixedListKeepsEveryEventsOwnData) {
  EventsRepository events(client(), queries_);
  // The four coordinates all differ, so a value that slipped from one event into the other, or
  // from x to y, would show.
  auto touch = std::make_shared<TouchEvent>(0.5, 11, 22, 3, false);
  auto scroll = std::make_shared<ScrollEvent>(33, 44);
  session_->addEvent(touch);
  session_->addEvent(scroll);
  Outcome outcome;
  events.save({touch, scroll}, outcome.success(), outcome.error());
  EXPECT_EQ(outcome.calls, std::vector<std::string>{"success"});

  const auto stored = fetchAll("DBEvent", EventMapper());
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& event : stored) {
    // The mapper returns base pointers, so the cast checks that each row came back as its own
    // type. The order of the rows is not assumed, and an event of neither type fails the test.
    if (const auto* t = dynamic_cast<const TouchEvent*>(event.get())) {
      EXPECT_EQ(t->x(), 11);
      EXPECT_EQ(t->y(), 22);
      EXPECT_DOUBLE_EQ(t->duration(), 0.5);
    } else if (const auto* s = dynamic_cast<const ScrollEvent*>(event.get())) {
      EXPECT_EQ(s->x(), 33);
      EXPECT_EQ(s->y(), 44);
    } else {
      ADD_FAILURE() << "read back as a plain " << rawValue(event->type());
    }
  }
}

TEST_F(RepositoriesTest, RemovingEventsDeletesOnlyThoseListed) {
  EventsRepository events(client(), queries_);
  auto first = std::make_shared<CustomEvent>("a");
  auto second = std::make_shared<CustomEvent>("b");
  session_->addEvent(first);
  session_->addEvent(second);
  Outcome outcome;
  events.save({first, second}, outcome.success(), outcome.error());
  // Both events sit in the same session, so the one left over shows that removal goes by the event
  // and not by its parent.
  events.remove({first}, outcome.success(), outcome.error());
  EXPECT_EQ(outcome.calls, (std::vector<std::string>{"success", "success"}));
  const auto stored = fetchAll("DBEvent", EventMapper());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->identifier(), second->identifier());
}

TEST_F(RepositoriesTest, AnEmptyEventsRemovalAsksNothingOfTheStore) {
  auto scripted = std::make_shared<ScriptedDBClient>();
  EventsRepository events(scripted, queries_);
  Outcome outcome;
  // The repository answers an empty list with success by itself, so not even a failing client
  // could turn it into an error.
  events.remove({}, outcome.success(), outcome.error());
  EXPECT_EQ(outcome.calls, std::vector<std::string>{"success"});
  EXPECT_TRUE(scripted->calls.empty());
  // A list that is not empty asks once; the client's error reaches onError unchanged.
  scripted->failure = MapperError::error(MapperError::invalidRelationOrEntityName);
  // The event has no session, which does not matter here: the scripted client only records the
  // call and answers with the failure set above.
  events.remove({std::make_shared<CustomEvent>("x")}, outcome.success(), outcome.error());
  EXPECT_EQ(scripted->calls, std::vector<std::string>{"delete DBEvent"});
  EXPECT_EQ(outcome.calls.back(), "error: Missing parent relation or invalid entity descriptor");
}

TEST_F(RepositoriesTest, AnEmptyJobRemovalLeavesEveryJobStored) {
  ScreenshotJobsRepository screenshots(client(), "DBScreenshotJob", queries_);
  BeaconDataJobsRepository beacons(client(), "DBBeaconDataJob", queries_);
  const auto first = screenshotJob("s1");
  const auto second = screenshotJob("s2");
  auto beacon = std::make_shared<BeaconDataJob>(platform::Bytes{1}, "v_5", Date(1), Date(2), 6);
  session_->addJob(beacon);
  save(std::vector{first, second}, ScreenshotJobMapper());
  save(std::vector{beacon}, BeaconDataJobMapper());

  Outcome outcome;
  // The job repositories pass even an empty removal on to the store, as the next test shows. Its
  // query must therefore match no row at all; if it matched every row, all pending jobs would be
  // lost.
  screenshots.remove({}, outcome.success(), outcome.error());
  beacons.remove({}, outcome.success(), outcome.error());
  EXPECT_EQ(rowCount("DBScreenshotJob"), 2u);
  EXPECT_EQ(rowCount("DBBeaconDataJob"), 1u);

  auto unknown = std::make_shared<ScreenshotJob>("s3", "v_5", "v", Date(1));
  // A job that was never stored matches nothing, which still counts as success and leaves both
  // rows in place.
  screenshots.remove({unknown}, outcome.success(), outcome.error());
  EXPECT_EQ(rowCount("DBScreenshotJob"), 2u);

  screenshots.remove({first}, outcome.success(), outcome.error());
  beacons.remove({beacon}, outcome.success(), outcome.error());
  // Two empty removals, one unknown job and two real removals make five successes.
  EXPECT_EQ(outcome.calls, std::vector<std::string>(5, "success"));
  const auto left = fetchAll("DBScreenshotJob", ScreenshotJobMapper());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->identifier(), second->identifier());
  EXPECT_EQ(rowCount("DBBeaconDataJob"), 0u);
}

TEST_F(RepositoriesTest, AnEmptyJobRemovalStillAsksTheStore) {
  auto scripted = std::make_shared<ScriptedDBClient>();
  ScreenshotJobsRepository screenshots(scripted, "DBScreenshotJob", queries_);
  BeaconDataJobsRepository beacons(scripted, "DBBeaconDataJob", queries_);
  Outcome outcome;
  screenshots.remove({}, outcome.success(), outcome.error());
  beacons.remove({}, outcome.success(), outcome.error());
  // Unlike the events repository, which returns early, these send one delete for each empty list.
  // A caller who wants no store access must check the list first.
  EXPECT_EQ(scripted->calls,
            (std::vector<std::string>{"delete DBScreenshotJob", "delete DBBeaconDataJob"}));
  EXPECT_EQ(outcome.calls, (std::vector<std::string>{"success", "success"}));
}

// Starts without a current session; a test that needs one sets it itself, so the time before that
// can be checked too.
class LogManagerTest : public RepositoriesTest {
 protected:
  std::shared_ptr<CurrentSessionDataSourceImpl> current_ =
      std::make_shared<CurrentSessionDataSourceImpl>();

  std::vector<std::pair<std::string, std::string>> storedLines() {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& log : fetchAll("DBLog", LogMapper())) {
      lines.emplace_back(log->visitId(), log->value());
    }
    return lines;
  }
};

TEST_F(LogManagerTest, ALineGoesUnderTheGivenKeyOrTheCurrentVisit) {
  LogManager manager(current_, std::make_shared<LogRepository>(client(), queries_));
  // With neither a key nor a current session, the line has nothing to be stored under and is
  // dropped.
  manager.addLog("no key, no session", Date(1), std::nullopt);
  EXPECT_TRUE(storedLines().empty());

  // The given key is used as it stands: no session is current yet, and none with that key has been
  // created.
  manager.addLog("given key", Date(2), "w_9-1");
  // From here on a line without a key goes under this session's visit, v_5.
  current_->setCurrentSession(session_);
  manager.addLog("current visit", Date(3), std::nullopt);
  auto lines = storedLines();
  // Rows may come back in any order; sorted by key, "v_5" comes before "w_9-1".
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                       {"v_5", "current visit"}, {"w_9-1", "given key"}}));
  for (const auto& log : fetchAll("DBLog", LogMapper())) {
    // The stored time is the one passed in, not the moment of writing.
    EXPECT_EQ(log->time(), log->value() == "given key" ? Date(2) : Date(3));
  }
}

TEST_F(LogManagerTest, AFailingStoreLosesTheLineSilently) {
  auto scripted = std::make_shared<ScriptedDBClient>();
  scripted->failure = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  LogManager manager(current_, std::make_shared<LogRepository>(scripted, queries_));
  // Empties the logger so that the check for silence below covers only addLog.
  logger_->clear();
  manager.addLog("lost", Date(1), "v_5");
  // The save was tried once, so the line was lost to the store's failure and not skipped
  // beforehand. There is no second attempt, and the caller hears nothing.
  EXPECT_EQ(scripted->calls, std::vector<std::string>{"save"});
  EXPECT_TRUE(logger_->messages().empty());
}

}  // namespace
}  // namespace qvx::replay::mapping_test
