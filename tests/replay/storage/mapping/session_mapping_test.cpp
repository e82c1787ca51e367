// Sessions, gestures and the other records through the store and back: fetch-or-create of the
// session row, rebuilding a session with its children, the points of a gesture, records whose
// parent is gone, and the values that only just fit their attributes.
#include "replay/QuorvaneSessionReplay/storage/mapping/beacon_data_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/self_monitoring_serialized_data_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_image_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "tests/replay/storage/mapping/mapping_fixture.h"

namespace qvx::replay::mapping_test {
namespace {

using platform::Date;
using platform::Value;

// This is the whole error description expected when a new child row has no parent to attach to.
// The tests compare it with EXPECT_EQ, not as a prefix, so any change to the mappers' wording
// fails them.
constexpr const char* kMissingParent = "Missing parent relation or invalid entity descriptor";

using SessionMappingTest = MappingTest;

// A row count of one would also hold if the second save deleted the row and inserted another. The
// trace lines rule that out: the first save reports a created row, the second a fetched one, in
// that order.
TEST_F(SessionMappingTest, SavingASessionTwiceKeepsOneRow) {
  const auto session = makeSession("v", 7, 2);
  save(std::vector{session}, SessionMapper());
  save(std::vector{session}, SessionMapper());
  EXPECT_EQ(rowCount("DBSession"), 1u);
  // The visit reads as visitor, underscore, session id, dash and sequence, so {"v", 7, 2} becomes
  // v_7-2. A sequence of -1 leaves out the dash and what follows, as the v_5 of a later test
  // shows.
  EXPECT_EQ(linesStartingWith({"Created Session", "Fetched Session"}),
            (std::vector<std::string>{"Created Session with visitId: v_7-2",
                                      "Fetched Session with visitId: v_7-2"}));
}

// The session id text is set on the row directly, so the parsing is tested without the mapper's
// own writing. "77" has no dash and gives sequence -1, while "77-2" gives session 77 and sequence
// 2. In "x-2" the part before the dash is not a number, and that one row makes the whole fetch
// fail.
TEST_F(SessionMappingTest, StoredSessionTextsReadBackAsVisits) {
  struct Case {
    const char* text;
    std::optional<VisitId> visit;  // none: the fetch fails with invalidSessionId
  };
  for (const Case& c : {Case{"77", VisitId{"v", 77, -1}}, Case{"77-2", VisitId{"v", 77, 2}},
                        Case{"x-2", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    writeRows([&](platform::NSManagedObjectContext& context) {
      auto row = newRow<DBSession>(context, "DBSession", "s");
      row->setVisitorId("v");
      row->setSessionId(c.text);
    });
    // The client is called directly because fetchAll records a test failure for an unsuccessful
    // result, and "x-2" is expected to end in one.
    const auto result = client()->fetch("DBSession", nullptr, SessionMapper());
    if (c.visit) {
      ASSERT_TRUE(result.isSuccess());
      ASSERT_EQ(result.value().size(), 1u);
      EXPECT_EQ(result.value()[0]->visitId(), *c.visit);
    } else {
      ASSERT_FALSE(result.isSuccess());
      EXPECT_TRUE(result.error().is("MapperError", MapperError::invalidSessionId));
    }
    // Each case writes its row under the same identifier "s", so the row has to go before the next
    // case or the size check of one would fail.
    ASSERT_TRUE(client()->deleteEntities("DBSession", nullptr).isSuccess());
  }
}

// The session and each kind of child go through their own mappers, then a single fetch of
// DBSession has to bring back the whole graph. The values are chosen so that what gets lost or
// rounded on the way shows: a width with a fraction and a counted screenshot id.
TEST_F(SessionMappingTest, ARebuiltSessionHoldsItsChildrenLinkedBackOnceEach) {
  auto session = std::make_shared<Session>(VisitId{"v", 7, 2}, SessionState::fullCrash, 375.5, 812);
  session->setPartiallySent(true);
  session->setDidCrash(true);
  session->setLastEventTimestamp(Date(1234.5));
  session->markScreenshotIdCounted("counted");
  auto touch = std::make_shared<TouchEvent>(0.1, 1, 1, 5, false);
  auto scroll = std::make_shared<ScrollEvent>(0, 9);
  auto shotJob = std::make_shared<ScreenshotJob>("shot", "v_7-2", "v", Date(10));
  auto beaconJob = std::make_shared<BeaconDataJob>(platform::Bytes{1, 2}, "v_7-2", Date(1), Date(2), 6);
  auto image = std::make_shared<SessionImage>("shot");
  session->addEvent(touch);
  session->addEvent(scroll);
  session->addJob(shotJob);
  session->addJob(beaconJob);
  session->addImage(image);
  save(std::vector{session}, SessionMapper());
  // The element type is spelled out because touch and scroll are pointers to different classes,
  // and the vector has to hold them as the common Event that EventMapper takes.
  save(std::vector<std::shared_ptr<Event>>{touch, scroll}, EventMapper());
  save(std::vector{shotJob}, ScreenshotJobMapper());
  save(std::vector{beaconJob}, BeaconDataJobMapper());
  save(std::vector{image}, SessionImageMapper());
  // Second rows, stored later, with the identifiers of the touch and the image: the first stored
  // stays, even where the later one starts earlier.
  writeRows([&](platform::NSManagedObjectContext& context) {
    // The row is looked up by the session's identifier, which works only because the session was
    // saved above. The duplicates must hang on this row, since the rebuild reaches children
    // through their session.
    auto sessionRow = std::dynamic_pointer_cast<DBSession>(
        store_test::firstRow(context, "DBSession", session->identifier()));
    auto touchAgain = newRow<DBTouchEvent>(context, "DBTouchEvent", touch->identifier());
    touchAgain->setX(Value(std::int64_t{99}));
    touchAgain->setStartTime(touch->startTime().addingTimeInterval(-1));
    sessionRow->addDbEventsObject(touchAgain);
    sessionRow->addDbSessionImagesObject(
        newRow<DBSessionImage>(context, "DBSessionImage", image->identifier()));
  });

  const auto sessions = fetchAll("DBSession", SessionMapper());
  ASSERT_EQ(sessions.size(), 1u);
  const auto& rebuilt = sessions[0];
  EXPECT_EQ(rebuilt->identifier(), session->identifier());
  EXPECT_EQ(rebuilt->visitId(), (VisitId{"v", 7, 2}));
  EXPECT_EQ(rebuilt->state(), SessionState::fullCrash);
  // A width of 375.5 went in and 375 comes out, so the fraction is cut off, not rounded up to 376.
  // The height of 812 has no fraction and is unchanged.
  EXPECT_EQ(rebuilt->deviceWidth(), 375.0);
  EXPECT_EQ(rebuilt->deviceHeight(), 812.0);
  EXPECT_TRUE(rebuilt->isPartiallySent());
  EXPECT_TRUE(rebuilt->didCrash());
  EXPECT_EQ(rebuilt->lastEventTimestamp(), Date(1234.5));
  // The session was saved with "counted" marked, yet the rebuilt one has no counted ids: this set
  // does not survive the store.
  EXPECT_TRUE(rebuilt->countedScreenshotIds().empty());

  const auto events = rebuilt->events();
  // Three event rows are linked to the session, but two share the touch's identifier, so two
  // events remain.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    // The comparison is between pointers, so the child must refer to this very session object and
    // not to an equal one built separately.
    EXPECT_EQ(event->session(), rebuilt);
    if (const auto* stored = dynamic_cast<const TouchEvent*>(event.get())) {
      // The value 1 comes from the first stored row. Reading 99 would mean that the later row won,
      // for example because the rows were sorted by start time before the duplicates were dropped.
      EXPECT_EQ(stored->x(), 1);
    }
  }
  const auto jobs = rebuilt->jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const auto& job : jobs) EXPECT_EQ(job->session(), rebuilt);
  const auto images = rebuilt->images();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]->session(), rebuilt);
  EXPECT_EQ(images[0]->screenshotId(), "shot");
}

// Only the image is saved after the state changes from recording to full. Reading back full shows
// that saving a new child also writes the current values of its session in memory to the existing
// session row.
TEST_F(SessionMappingTest, ANewChildRewritesTheSessionRowFromMemory) {
  const auto session = makeSession();
  save(std::vector{session}, SessionMapper());
  session->setState(SessionState::full);
  auto image = std::make_shared<SessionImage>("shot");
  session->addImage(image);
  save(std::vector{image}, SessionImageMapper());
  const auto sessions = fetchAll("DBSession", SessionMapper());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->state(), SessionState::full);
}

// No session is saved here, so the image's mapper has to create the parent row itself. The order
// of the trace lines matters: the session row comes before the image row that is linked to it.
TEST_F(SessionMappingTest, ANewImageOfASessionWithoutARowMakesTheSessionRowFirst) {
  const auto session = makeSession("v", 5, -1);
  auto image = std::make_shared<SessionImage>("shot");
  session->addImage(image);
  save(std::vector{image}, SessionImageMapper());
  EXPECT_EQ(linesStartingWith({"Created"}),
            (std::vector<std::string>{"Created Session with visitId: v_5",
                                      "Created DBSessionImage " + image->identifier()}));
  const auto sessions = fetchAll("DBSession", SessionMapper());
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(sessions[0]->images().size(), 1u);
  EXPECT_EQ(sessions[0]->images()[0]->identifier(), image->identifier());
}

// A new child whose session is gone fails and leaves nothing behind for the next save; a child
// whose row exists updates it without the session.
TEST_F(SessionMappingTest, ANewChildWithoutItsSessionFailsAndLeavesNoRow) {
  struct Case {
    const char* name;
    const char* entity;
    // Saves the child (attached to `session` when given) and answers the result.
    std::function<DBResult<void>(const std::shared_ptr<Session>&, const std::string& id)> save;
  };
  // Each entry builds a fresh object on every call and sets the identifier it is given. Two calls
  // with "kept" therefore pass different objects that stand for the same row, which is what the
  // update step below depends on.
  const std::vector<Case> cases = {
      {"event", "DBEvent",
       [&](const std::shared_ptr<Session>& session, const std::string& id) {
         auto event = std::make_shared<CustomEvent>("c");
         event->setIdentifier(id);
         if (session) session->addEvent(event);
         return client()->save(std::vector<std::shared_ptr<Event>>{event}, EventMapper());
       }},
      {"screenshot job", "DBScreenshotJob",
       [&](const std::shared_ptr<Session>& session, const std::string& id) {
         auto job = std::make_shared<ScreenshotJob>("shot", "v_7-2", "v", Date(1));
         job->setIdentifier(id);
         if (session) session->addJob(job);
         return client()->save(std::vector{job}, ScreenshotJobMapper());
       }},
      {"beacon-data job", "DBBeaconDataJob",
       [&](const std::shared_ptr<Session>& session, const std::string& id) {
         auto job = std::make_shared<BeaconDataJob>(platform::Bytes{1}, "v_7-2", Date(1), Date(2), 6);
         job->setIdentifier(id);
         if (session) session->addJob(job);
         return client()->save(std::vector{job}, BeaconDataJobMapper());
       }},
      {"image", "DBSessionImage",
       [&](const std::shared_ptr<Session>& session, const std::string& id) {
         auto image = std::make_shared<SessionImage>("shot");
         image->setIdentifier(id);
         if (session) session->addImage(image);
         return client()->save(std::vector{image}, SessionImageMapper());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from an empty store, because the checks below expect exactly one session
    // row, and the previous case left one behind.
    ASSERT_TRUE(client()->resetStore().isSuccess());
    {
      // A session that is released before its child is saved.
      auto session = makeSession();
      const auto failed = c.save(nullptr, "orphan");
      ASSERT_FALSE(failed.isSuccess());
      EXPECT_EQ(failed.error().description(), kMissingParent);
    }
    // Another caller's save commits its own rows only.
    const auto other = makeSession("w", 1, 0);
    // Were the failed insert still pending in the context, this save would commit it too, and the
    // count below would be two: "orphan" and "kept".
    ASSERT_TRUE(c.save(other, "kept").isSuccess());
    EXPECT_EQ(rowCount(c.entity), 1u);
    EXPECT_EQ(rowCount("DBSession"), 1u);
    // The stored child updates without its session.
    EXPECT_TRUE(c.save(nullptr, "kept").isSuccess());
    // The count stays at one because the row is found by its identifier and updated. The parent is
    // needed only when a row has to be inserted.
    EXPECT_EQ(rowCount(c.entity), 1u);
  }
}

// Saving one point stores three rows, working down from the session through the gesture to the
// point, because each new row needs its parent's row to link to.
TEST_F(SessionMappingTest, ANewCheckpointMakesItsGestureAndSessionRowsFirst) {
  const auto session = makeSession();
  auto gesture = std::make_shared<GestureEvent>();
  session->addEvent(gesture);
  auto point = std::make_shared<Checkpoint>(Date(5), 10, 20, 1.5);
  point->setGestureEvent(gesture);
  save(std::vector{point}, CheckpointMapper());
  // The "Fetched" prefix is included so that the exact list also shows that no parent was found
  // already stored: each of the three rows is created once.
  EXPECT_EQ(linesStartingWith({"Created", "Fetched"}),
            (std::vector<std::string>{"Created Session with visitId: v_7-2",
                                      "Created Gesture " + gesture->identifier(),
                                      "Created DBCheckpoint " + point->identifier()}));
  const auto events = fetchAll("DBEvent", EventMapper());
  ASSERT_EQ(events.size(), 1u);
  const auto* stored = dynamic_cast<const GestureEvent*>(events[0].get());
  ASSERT_NE(stored, nullptr);
  const auto points = stored->checkpoints();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0]->identifier(), point->identifier());
  EXPECT_EQ(points[0]->x(), 10);
  EXPECT_EQ(points[0]->y(), 20);
  EXPECT_EQ(points[0]->time(), Date(5));
  // The saved point was built with 1.5 as its fourth argument, but the rebuilt one has no touch
  // timestamp, so a reader of stored points can't count on it.
  EXPECT_FALSE(points[0]->uiTouchTimestamp());
  EXPECT_EQ(points[0]->gestureEvent().get(), stored);
}

// The session stays alive for the whole test, so the failure comes from the gesture alone. All
// three counts are zero: a missing direct parent also stops the session row from being made,
// although the session itself is at hand.
TEST_F(SessionMappingTest, ACheckpointOfAReleasedGestureStoresNothing) {
  const auto session = makeSession();
  auto point = std::make_shared<Checkpoint>(Date(5), 10, 20);
  {
    auto gesture = std::make_shared<GestureEvent>();
    // The gesture is pointed at the session without being added to its events. With addEvent the
    // session would hold the gesture, and it would outlive this block.
    gesture->setSession(session);
    point->setGestureEvent(gesture);
  }
  const auto result = client()->save(std::vector{point}, CheckpointMapper());
  ASSERT_FALSE(result.isSuccess());
  EXPECT_EQ(result.error().description(), kMissingParent);
  EXPECT_EQ(rowCount("DBCheckpoint"), 0u);
  EXPECT_EQ(rowCount("DBEvent"), 0u);
  EXPECT_EQ(rowCount("DBSession"), 0u);
}

// With points at 3, 1 and 2 the end is 3, the latest time, and neither the last point in stored
// order nor the stored end of 50. Two rows with identifier "a" count as one point. The stored end
// of 50 is used only when there are no points.
TEST_F(SessionMappingTest, AGestureEndsAtItsLatestPointOrItsStoredEnd) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> points;  // identifier, time, in stored order
    std::size_t count;
    Date end;
  };
  for (const Case& c : {Case{"points at 3, 1, 2", {{"a", 3}, {"b", 1}, {"c", 2}}, 3, Date(3)},
                        Case{"two rows of one point", {{"a", 4}, {"a", 4}}, 1, Date(4)},
                        Case{"no points", {}, 0, Date(50)}}) {
    SCOPED_TRACE(c.name);
    writeRows([&](platform::NSManagedObjectContext& context) {
      auto gesture = newRow<DBGestureEvent>(context, "DBGestureEvent", "g");
      gesture->setType("gesture");
      gesture->setEndTime(Date(50));
      for (const auto& [id, time] : c.points) {
        auto point = newRow<DBCheckpoint>(context, "DBCheckpoint", id);
        point->setT(Date(time));
        gesture->addDbCheckpointsObject(point);
      }
    });
    // The row was inserted as DBGestureEvent but is fetched through DBEvent, so the mapper has to
    // build the right event class, which the cast below checks.
    const auto events = fetchAll("DBEvent", EventMapper());
    ASSERT_EQ(events.size(), 1u);
    const auto* gesture = dynamic_cast<const GestureEvent*>(events[0].get());
    ASSERT_NE(gesture, nullptr);
    EXPECT_EQ(gesture->checkpoints().size(), c.count);
    EXPECT_EQ(gesture->endTime(), c.end);
    // The next case uses the identifiers "g" and "a" again, so the gesture and its points must all
    // be gone first.
    ASSERT_TRUE(client()->resetStore().isSuccess());
  }
}

// The versions sit around the limit of a signed 16-bit number. 32767 is the largest that fits;
// read back as signed, 32768 would become -32768 and 65535 would become -1, so a lost conversion
// in either direction shows here.
TEST_F(SessionMappingTest, EveryProtocolVersionRoundTrips) {
  const auto session = makeSession();
  for (std::uint16_t version : {std::uint16_t{6}, std::uint16_t{32767}, std::uint16_t{32768},
                                std::uint16_t{65535}}) {
    SCOPED_TRACE(version);
    auto job = std::make_shared<BeaconDataJob>(platform::Bytes{7}, "v_7-2", Date(1), Date(2), version);
    session->addJob(job);
    save(std::vector{job}, BeaconDataJobMapper());
    const auto jobs = fetchAll("DBBeaconDataJob", BeaconDataJobMapper());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->protocolVersion(), version);
    EXPECT_EQ(jobs[0]->data(), platform::Bytes{7});
    EXPECT_EQ(jobs[0]->endTime(), Date(2));
    // A job that is fetched by itself has no session, even though its row is linked to one. The
    // link back is set when the jobs are rebuilt as part of their session.
    EXPECT_FALSE(jobs[0]->session());
    // Only the job is removed, so the next version again finds a single job. The session row stays
    // and serves all the rounds.
    ASSERT_TRUE(client()->deleteEntities("DBBeaconDataJob", nullptr).isSuccess());
  }
}

// An absent visit has to come back as absent and not as some text, so one record without a visit
// and one with it are stored in the same save.
TEST_F(SessionMappingTest, SelfMonitoringRecordsKeepAnAbsentVisit) {
  const auto without = std::make_shared<SelfMonitoringSerializedData>(std::nullopt, Date(3), "{}");
  const auto with = std::make_shared<SelfMonitoringSerializedData>("v_1", Date(4), "{\"a\":1}");
  save(std::vector{without, with}, SelfMonitoringSerializedDataMapper());
  const auto records = fetchAll("DBSelfMonitoringSerializedData", SelfMonitoringSerializedDataMapper());
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    // The fetch gives no sort order, so the records are told apart by identifier and not by
    // position.
    if (record->identifier() == without->identifier()) {
      EXPECT_FALSE(record->visitId());
      EXPECT_EQ(record->data(), "{}");
    } else {
      EXPECT_EQ(record->identifier(), with->identifier());
      EXPECT_EQ(record->visitId(), "v_1");
      EXPECT_EQ(record->creationTime(), Date(4));
    }
  }
  // linesStartingWith compares character by character, so the prefix repeats the mapper's trace
  // text exactly as it is spelled there. Two lines are expected, one for each new record.
  EXPECT_EQ(linesStartingWith({"Created SelfMonitoringSerialezData "}).size(), 2u);
}

// Writing the rows by hand leaves the dates unset, which the models' constructors used elsewhere
// do not allow for jobs. The mappers then fill in Date() and still return the record, instead of
// failing the fetch.
TEST_F(SessionMappingTest, RecordsWithoutTheirDatesReadAs1970) {
  writeRows([](platform::NSManagedObjectContext& context) {
    auto job = newRow<DBScreenshotJob>(context, "DBScreenshotJob", "j");
    job->setScreenshotId("shot");
    newRow<DBLog>(context, "DBLog", "l");
  });
  const auto jobs = fetchAll("DBScreenshotJob", ScreenshotJobMapper());
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]->timestamp(), Date());
  EXPECT_EQ(jobs[0]->screenshotId(), "shot");
  EXPECT_EQ(jobs[0]->visitId(), "");
  const auto logs = fetchAll("DBLog", LogMapper());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]->time(), Date());
  EXPECT_EQ(logs[0]->identifier(), "l");
}

}  // namespace
}  // namespace qvx::replay::mapping_test
