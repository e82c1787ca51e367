// What every recorded event costs on its way into the replay store, and what reading a session
// back costs, each beside plain SQLite doing the same rows in the same run (prepared statements,
// the same tables, columns and indexes as the object model, WAL with synchronous=NORMAL). Wall
// time per call, with "x_baseline" (and the CPU-time "x_baseline_cpu") against the plain twin,
// which runs first:
// - EventsRepository.save of one new touch event on a store holding 0 and 10,000 events: a fetch
//   of the event by identifier, the session's fetch-or-create (which rewrites the session row),
//   the insert, one save; plain: the same two SELECTs, the UPDATE and the INSERT in one
//   transaction. A flat figure from 0 to 10,000 shows the identifier lookups use their index.
// - saving an event that is stored already: the fetch and an update in place.
// - SessionMapper.toModel of a session with 2,000 events (1,800 touches and 200 gestures) and
//   2,000 gesture points: one fetch of the session through the client, then the rebuild with all
//   children; plain: the same SELECTs, building the same model objects.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/baseline_ratio.h"
#include "bench/replay_store_fixture.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/session_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace {

using platform::Date;
using qvx::bench::LoopTimer;
using qvx::bench::recordBaseline;
using qvx::bench::reportAgainstBaseline;
using qvx::replay::CoreDataClient;
using qvx::replay::Event;
using qvx::replay::EventsRepository;
using qvx::replay::Session;
using qvx::replay::TouchEvent;

// Both rebuild benchmarks seed with these counts and then check for 1800 + 200 = 2,000 events on
// every pass, so the plain store and the client must keep using the same constants. Each gesture
// adds 10 points, which makes the 2,000 points.
constexpr int kRebuildTouches = 1800;
constexpr int kRebuildGestures = 200;
constexpr int kPointsPerGesture = 10;

// Each caller passes its own file name, while the sandbox name is the one PlainReplayStore also
// uses. The stores are local to one benchmark function, so two of them are not meant to be alive
// together.
std::shared_ptr<CoreDataClient> mappingBenchClient(const std::string& name) {
  return qvx::bench::freshReplayStore("ReplayMappingBench", name);
}

std::shared_ptr<Session> benchSession() {
  return std::make_shared<Session>(qvx::replay::VisitId{"V", 1, 0},
                                   qvx::replay::SessionState::recording, 390, 844);
}

// Everything about the touch follows from n, so two touches with different n never share an
// identifier or a start time. For n = 1000 that gives "touch-1000" at x = 1000 % 390 = 220, y =
// 1000 % 844 = 156, starting at 1.7e9 + 1000. The touch is also added to the session, so the
// in-memory session grows with every call.
std::shared_ptr<TouchEvent> touchOf(const std::shared_ptr<Session>& session, std::int64_t n) {
  auto touch = std::make_shared<TouchEvent>(0.1, n % 390, n % 844, 1000.0 + n, false);
  touch->setIdentifier("touch-" + std::to_string(n));
  touch->setStartTime(Date(1.7e9 + n));
  touch->setUIMetadata(qvx::replay::UIEventMetadata{1, 2, 30, 40, std::string("shot"), 12.5});
  session->addEvent(touch);
  return touch;
}

// The plain side: the tables of DBSession, the DBEvent tree and DBCheckpoint, with the model's
// columns and indexes (the store also indexes every to-one link).
class PlainReplayStore {
 public:
  // The order is fixed: the tables have to exist before the prepares below, because SQLite
  // resolves table and column names while preparing. CREATE TABLE has no IF NOT EXISTS, so the
  // path must not already hold these tables.
  PlainReplayStore() {
    platform::AppSandbox::setUpFresh("ReplayMappingBench");
    const std::string path = platform::AppSandbox::resolve(
        platform::AppSandbox::temporaryDirectory() + "/plain-mapping.sqlite");
    sqlite3_open(path.c_str(), &db_);
    // One exec call runs the whole list of statements in order. Z_PK is an INTEGER PRIMARY KEY and
    // therefore an alias of the rowid, which is why sqlite3_last_insert_rowid can serve as the
    // Z_PK of a new row further down.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
         "CREATE TABLE S (Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT, agentIdentifier TEXT, visitorId TEXT,"
         " sessionId TEXT, deviceHeight, deviceWidth, state INTEGER, isPartiallySent INTEGER,"
         " didCrash INTEGER, lastEventTimestamp REAL);"
         "CREATE INDEX S_id ON S(agentIdentifier); CREATE INDEX S_visit ON S(visitorId, sessionId);"
         "CREATE TABLE E (Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT, startTime REAL, endTime REAL,"
         " dbSession INTEGER, screenshotId TEXT, type TEXT, screenshotSize, agentIdentifier TEXT,"
         " positionX, positionY, viewWidth, viewHeight, masked INTEGER, maskColor TEXT,"
         " duration REAL, x, y, belongsToRageTap INTEGER, uiTouchTimestamp REAL);"
         "CREATE INDEX E_id ON E(agentIdentifier); CREATE INDEX E_session ON E(dbSession, startTime);"
         "CREATE INDEX E_shot ON E(screenshotId); CREATE INDEX E_touch ON E(uiTouchTimestamp);"
         "CREATE TABLE C (Z_PK INTEGER PRIMARY KEY, Z_ENT TEXT, t REAL, x, y, dbGestureEvent INTEGER,"
         " agentIdentifier TEXT);"
         "CREATE INDEX C_id ON C(agentIdentifier); CREATE INDEX C_gesture ON C(dbGestureEvent);");
    // The Z_ENT filter restricts the lookup to touches, so a gesture with the same identifier
    // would not be taken for a stored touch.
    findEvent_ = prepare("SELECT Z_PK FROM E WHERE Z_ENT IN ('DBTouchEvent') AND agentIdentifier = ? LIMIT 1");
    findSession_ = prepare("SELECT Z_PK FROM S WHERE agentIdentifier = ? LIMIT 1");
    // Only the entity and the identifier are set here; sessionRowOf fills the other columns with
    // updateSession_ straight afterwards, so a new session costs an INSERT and an UPDATE.
    insertSession_ = prepare("INSERT INTO S (Z_ENT, agentIdentifier) VALUES ('DBSession', ?)");
    // The parameters are numbered by their place in this text, width (4) before height (5),
    // although the table declares the height first. The bind calls in sessionRowOf follow this
    // order and have to move with it.
    updateSession_ = prepare(
        "UPDATE S SET agentIdentifier = ?, visitorId = ?, sessionId = ?, deviceWidth = ?,"
        " deviceHeight = ?, state = ?, isPartiallySent = ?, didCrash = ?, lastEventTimestamp = ?"
        " WHERE Z_PK = ?");
    // Every event starts as a touch row holding nothing but its session link; writeTouch fills it,
    // or addGesture turns it into a gesture.
    insertEvent_ = prepare("INSERT INTO E (Z_ENT, dbSession) VALUES ('DBTouchEvent', ?)");
    // Z_ENT and dbSession are left out, so saving a stored touch again keeps its kind and its
    // session. The row is parameter 18, after the 17 attributes that writeTouch binds in this
    // order.
    updateEvent_ = prepare(
        "UPDATE E SET agentIdentifier = ?, startTime = ?, endTime = ?, type = ?, duration = ?,"
        " x = ?, y = ?, belongsToRageTap = ?, uiTouchTimestamp = ?, screenshotId = ?,"
        " screenshotSize = ?, positionX = ?, positionY = ?, viewWidth = ?, viewHeight = ?,"
        " masked = ?, maskColor = ? WHERE Z_PK = ?");
    sessionBy_ = prepare(
        "SELECT Z_PK, agentIdentifier, visitorId, sessionId, deviceWidth, deviceHeight, state,"
        " isPartiallySent, didCrash, lastEventTimestamp FROM S WHERE agentIdentifier = ?");
    // rebuild reads these columns by position, counted from 0: Z_PK is 0, Z_ENT 1, duration 5,
    // uiTouchTimestamp 9 and masked 16. A column inserted in the middle shifts every later index
    // there.
    eventsOf_ = prepare(
        "SELECT Z_PK, Z_ENT, agentIdentifier, startTime, endTime, duration, x, y, belongsToRageTap,"
        " uiTouchTimestamp, positionX, positionY, viewWidth, viewHeight, screenshotId,"
        " screenshotSize, masked, maskColor FROM E WHERE dbSession = ?");
    pointsOf_ = prepare("SELECT agentIdentifier, t, x, y FROM C WHERE dbGestureEvent = ?");
    insertPoint_ = prepare(
        "INSERT INTO C (Z_ENT, t, x, y, dbGestureEvent, agentIdentifier) VALUES ('DBCheckpoint', ?, ?, ?, ?, ?)");
  }
  // The statements must be finalized first, since sqlite3_close refuses with SQLITE_BUSY while any
  // is left and keeps the connection open. A statement added to the class has to join this list.
  // Finalizing a null pointer does nothing, so a prepare that yielded none is no problem here.
  ~PlainReplayStore() {
    for (sqlite3_stmt* s : {findEvent_, findSession_, insertSession_, updateSession_, insertEvent_,
                            updateEvent_, sessionBy_, eventsOf_, pointsOf_, insertPoint_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  // The rows one save of these touches writes: per touch, the event lookup; for a new one the
  // session lookup, its rewrite (or insert) and the event insert; then the event's attributes.
  void saveTouches(const Session& session, const std::vector<std::shared_ptr<TouchEvent>>& touches) {
    // One transaction covers the whole batch, so seeding 10,000 touches commits once, while a
    // timed call with one touch pays for a commit of its own. IMMEDIATE takes the write lock
    // before the first lookup instead of upgrading at the first write.
    exec("BEGIN IMMEDIATE");
    for (const auto& touch : touches) {
      // The lookup sees rows inserted earlier in the same transaction, so a touch listed twice in
      // a batch is inserted once and then updated. A result of 0 means not stored.
      std::int64_t event = lookUp(findEvent_, touch->identifier());
      if (event == 0) {
        const std::int64_t sessionRow = sessionRowOf(session);
        sqlite3_bind_int64(insertEvent_, 1, sessionRow);
        step(insertEvent_);
        // This has to be read before any further insert on the connection, which would replace the
        // value.
        event = sqlite3_last_insert_rowid(db_);
      }
      writeTouch(*touch, event);
    }
    exec("COMMIT");
  }

  // There is no lookup by identifier and no unique index, so each call adds another gesture even
  // for an id used before; callers pass a new id each time. The session row is found or created,
  // and rewritten, just as for a new touch.
  std::int64_t addGesture(const Session& session, const std::string& id, double start) {
    exec("BEGIN IMMEDIATE");
    const std::int64_t sessionRow = sessionRowOf(session);
    sqlite3_bind_int64(insertEvent_, 1, sessionRow);
    step(insertEvent_);
    const std::int64_t event = sqlite3_last_insert_rowid(db_);
    // Retypes the touch row just inserted. Columns not named here, such as endTime and the
    // screenshot fields, stay NULL, which is what the NULL checks in rebuild rely on. The
    // temporary string lives until exec returns.
    exec(("UPDATE E SET Z_ENT = 'DBGestureEvent', type = 'gesture', agentIdentifier = '" + id +
          "', startTime = " + std::to_string(start) + " WHERE Z_PK = " + std::to_string(event))
             .c_str());
    // Points lie one second apart with x = y = p. For "gesture-3" starting at 1.8e9 + 300, the
    // last point is "gesture-3-9" at 1.8e9 + 309, well before the next gesture at 1.8e9 + 400.
    for (int p = 0; p < kPointsPerGesture; ++p) {
      sqlite3_bind_double(insertPoint_, 1, start + p);
      sqlite3_bind_int64(insertPoint_, 2, p);
      sqlite3_bind_int64(insertPoint_, 3, p);
      sqlite3_bind_int64(insertPoint_, 4, event);
      const std::string pointId = id + "-" + std::to_string(p);
      sqlite3_bind_text(insertPoint_, 5, pointId.c_str(), -1, SQLITE_TRANSIENT);
      step(insertPoint_);
    }
    exec("COMMIT");
    return event;
  }

  // The session with every event and gesture point, built as the same model objects.
  std::shared_ptr<Session> rebuild(const std::string& sessionIdentifier) {
    sqlite3_bind_text(sessionBy_, 1, sessionIdentifier.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(sessionBy_) != SQLITE_ROW) {
      sqlite3_reset(sessionBy_);
      return nullptr;
    }
    const std::int64_t pk = sqlite3_column_int64(sessionBy_, 0);
    // The sessionId column holds the combined text that sessionRowOf makes from the session id and
    // its sequence number, so it is split again here.
    const auto parsed = qvx::replay::VisitId::parseSessionId(text(sessionBy_, 3));
    auto session = std::make_shared<Session>(
        qvx::replay::VisitId{text(sessionBy_, 2), parsed.sessionId, parsed.sessionSeq},
        static_cast<qvx::replay::SessionState>(sqlite3_column_int(sessionBy_, 6)),
        static_cast<double>(sqlite3_column_int64(sessionBy_, 4)),
        static_cast<double>(sqlite3_column_int64(sessionBy_, 5)));
    // The new object takes over the stored identifier, so it stands for the same session as the
    // row.
    session->setIdentifier(text(sessionBy_, 1));
    session->setPartiallySent(sqlite3_column_int(sessionBy_, 7) != 0);
    session->setDidCrash(sqlite3_column_int(sessionBy_, 8) != 0);
    // The reset comes after the last column read, since the values of the current row are gone
    // once the statement is reset.
    sqlite3_reset(sessionBy_);

    sqlite3_bind_int64(eventsOf_, 1, pk);
    // Remembers each gesture with its row, so the points can be fetched after the event query has
    // finished.
    std::vector<std::pair<std::int64_t, std::shared_ptr<qvx::replay::GestureEvent>>> gestures;
    while (sqlite3_step(eventsOf_) == SQLITE_ROW) {
      std::shared_ptr<Event> event;
      // Only two kinds of row are ever written to this table, so whatever is not a gesture is read
      // as a touch.
      if (text(eventsOf_, 1) == "DBGestureEvent") {
        auto gesture = std::make_shared<qvx::replay::GestureEvent>();
        gestures.emplace_back(sqlite3_column_int64(eventsOf_, 0), gesture);
        event = gesture;
      } else {
        event = std::make_shared<TouchEvent>(sqlite3_column_double(eventsOf_, 5),
                                             sqlite3_column_int64(eventsOf_, 6),
                                             sqlite3_column_int64(eventsOf_, 7),
                                             sqlite3_column_double(eventsOf_, 9),
                                             sqlite3_column_int(eventsOf_, 8) != 0);
      }
      event->setIdentifier(text(eventsOf_, 2));
      event->setStartTime(Date(sqlite3_column_double(eventsOf_, 3)));
      // Gesture rows have no end time of their own; theirs comes from the points below. Without
      // the check, NULL would be read as 0.0 and become a real date.
      if (sqlite3_column_type(eventsOf_, 4) != SQLITE_NULL) {
        event->setEndTime(Date(sqlite3_column_double(eventsOf_, 4)));
      }
      qvx::replay::UIEventMetadata metadata;
      metadata.positionX = sqlite3_column_int64(eventsOf_, 10);
      metadata.positionY = sqlite3_column_int64(eventsOf_, 11);
      metadata.width = sqlite3_column_int64(eventsOf_, 12);
      metadata.height = sqlite3_column_int64(eventsOf_, 13);
      // text() turns NULL into an empty string, so the type is tested first to leave the id of a
      // gesture unset rather than empty.
      if (sqlite3_column_type(eventsOf_, 14) != SQLITE_NULL) metadata.screenshotId = text(eventsOf_, 14);
      if (sqlite3_column_type(eventsOf_, 15) != SQLITE_NULL) {
        metadata.screenshotSize = sqlite3_column_double(eventsOf_, 15);
      }
      event->setUIMetadata(metadata);
      event->setMasked(sqlite3_column_int(eventsOf_, 16) != 0);
      session->addEvent(event);
    }
    sqlite3_reset(eventsOf_);
    // The gestures are already in the session and shared with it, so points added here show up in
    // the session's events without another step. This costs one query per gesture, 200 for the
    // benchmark session.
    for (const auto& [row, gesture] : gestures) {
      sqlite3_bind_int64(pointsOf_, 1, row);
      while (sqlite3_step(pointsOf_) == SQLITE_ROW) {
        auto point = std::make_shared<qvx::replay::Checkpoint>(
            Date(sqlite3_column_double(pointsOf_, 1)), sqlite3_column_int64(pointsOf_, 2),
            sqlite3_column_int64(pointsOf_, 3));
        point->setIdentifier(text(pointsOf_, 0));
        point->setGestureEvent(gesture);
        gesture->addCheckpoint(point);
        // Each point overwrites the end time, so the gesture ends at the point read last. A
        // gesture without points would keep no end time.
        gesture->setEndTime(point->time());
      }
      sqlite3_reset(pointsOf_);
    }
    return session;
  }

 private:
  // Finds or creates the session row, then rewrites its attributes in either case, so every new
  // event costs a session UPDATE too. Must run inside the caller's transaction; on its own, each
  // statement would commit separately.
  std::int64_t sessionRowOf(const Session& session) {
    std::int64_t row = lookUp(findSession_, session.identifier());
    if (row == 0) {
      const std::string id = session.identifier();
      sqlite3_bind_text(insertSession_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      step(insertSession_);
      row = sqlite3_last_insert_rowid(db_);
    }
    const auto visit = session.visitId();
    const std::string id = session.identifier();
    const std::string text = qvx::replay::VisitId::makeVisitId(visit.sessionId, visit.sessionSeq);
    sqlite3_bind_text(updateSession_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(updateSession_, 2, visit.visitorId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(updateSession_, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(updateSession_, 4, session.deviceWidth());
    sqlite3_bind_double(updateSession_, 5, session.deviceHeight());
    sqlite3_bind_int(updateSession_, 6, static_cast<int>(session.state()));
    sqlite3_bind_int(updateSession_, 7, session.isPartiallySent() ? 1 : 0);
    sqlite3_bind_int(updateSession_, 8, session.didCrash() ? 1 : 0);
    // lastEventTimestamp is always written as NULL, and rebuild does not read it.
    sqlite3_bind_null(updateSession_, 9);
    sqlite3_bind_int64(updateSession_, 10, row);
    step(updateSession_);
    return row;
  }
  // Overwrites all 17 attributes of an existing row, for a new touch and a stored one alike. A
  // touch without metadata is written with a default one, so no parameter is left unbound.
  void writeTouch(const TouchEvent& touch, std::int64_t row) {
    const std::string id = touch.identifier();
    const auto metadata = touch.uiMetadata().value_or(qvx::replay::UIEventMetadata{});
    sqlite3_bind_text(updateEvent_, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(updateEvent_, 2, touch.startTime().timeIntervalSince1970());
    sqlite3_bind_double(updateEvent_, 3, touch.endTime().value_or(Date()).timeIntervalSince1970());
    // SQLITE_STATIC lets SQLite keep the pointer without copying, which suits a literal that lives
    // as long as the program.
    sqlite3_bind_text(updateEvent_, 4, "touch", -1, SQLITE_STATIC);
    sqlite3_bind_double(updateEvent_, 5, touch.duration());
    sqlite3_bind_int64(updateEvent_, 6, touch.x());
    sqlite3_bind_int64(updateEvent_, 7, touch.y());
    sqlite3_bind_int(updateEvent_, 8, touch.belongsToRageTap() ? 1 : 0);
    sqlite3_bind_double(updateEvent_, 9, touch.uiTouchTimestamp());
    // The string from value_or is a temporary that dies at the end of this line, before the
    // statement runs, so SQLite has to copy it: SQLITE_TRANSIENT is required here.
    sqlite3_bind_text(updateEvent_, 10, metadata.screenshotId.value_or("").c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(updateEvent_, 11, metadata.screenshotSize.value_or(0));
    sqlite3_bind_int64(updateEvent_, 12, metadata.positionX);
    sqlite3_bind_int64(updateEvent_, 13, metadata.positionY);
    sqlite3_bind_int64(updateEvent_, 14, metadata.width);
    sqlite3_bind_int64(updateEvent_, 15, metadata.height);
    sqlite3_bind_int(updateEvent_, 16, touch.masked() ? 1 : 0);
    sqlite3_bind_null(updateEvent_, 17);
    sqlite3_bind_int64(updateEvent_, 18, row);
    step(updateEvent_);
  }
  // Copies the value at once, because SQLite's pointer is valid only until the statement moves on,
  // is reset or is finalized. NULL becomes an empty string; callers that need to tell the two
  // apart check the column type first.
  static std::string text(sqlite3_stmt* s, int column) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return value ? value : "";
  }
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    return s;
  }
  // For statements that return no rows: a row would be dropped by the reset. The bindings are
  // cleared to NULL as well, so callers bind every parameter again each time and no value from the
  // previous row can slip into the next.
  static void step(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  // Returns the row's Z_PK, or 0 when nothing matches. 0 is free to mean that, because SQLite
  // numbers the rows of these tables from 1 upwards. The reset ends the read, so the statement can
  // be bound again by the next call.
  static std::int64_t lookUp(sqlite3_stmt* s, const std::string& id) {
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    const std::int64_t pk = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return pk;
  }

  // Owned by this object and closed in the destructor, after the statements that were prepared on
  // it.
  sqlite3* db_ = nullptr;
  sqlite3_stmt *findEvent_, *findSession_, *insertSession_, *updateSession_, *insertEvent_,
      *updateEvent_, *sessionBy_, *eventsOf_, *pointsOf_, *insertPoint_;
};

// Advances the caller's counter, so touches made later continue the numbering. After 10,000 seeds
// next is 10000 and the first timed touch is "touch-10000", which no lookup can find yet. A count
// of 0 gives an empty list.
std::vector<std::shared_ptr<TouchEvent>> seedTouches(const std::shared_ptr<Session>& session,
                                                     std::int64_t& next, std::int64_t count) {
  std::vector<std::shared_ptr<TouchEvent>> touches;
  for (std::int64_t i = 0; i < count; ++i) touches.push_back(touchOf(session, next++));
  return touches;
}

// The key under which the baseline is recorded and looked up again, so both benchmarks must build
// it here. The store size is part of it, "save-new-touch/0" or "save-new-touch/10000", because
// both baseline sizes run before the first measured one.
std::string saveName(const benchmark::State& state) {
  return "save-new-touch/" + std::to_string(state.range(0));
}

void BM_ReplayMappingSaveNewTouchBaseline(benchmark::State& state) {
  PlainReplayStore plain;
  const auto session = benchSession();
  std::int64_t next = 0;
  // With a size of 0 this commits an empty transaction and leaves no session row, so the first
  // timed save also inserts the session.
  plain.saveTouches(*session, seedTouches(session, next, state.range(0)));
  LoopTimer timer(state);
  for (auto _ : state) {
    timer.pause();
    // The touch is built while the timer is paused, so only the store's work counts. Its fresh
    // number sends every iteration down the insert path.
    const std::vector<std::shared_ptr<TouchEvent>> one{touchOf(session, next++)};
    timer.resume();
    plain.saveTouches(*session, one);
  }
  timer.stop();
  recordBaseline(saveName(state), timer);
  state.SetItemsProcessed(state.iterations());
}
// Each iteration adds a row, so the count is fixed: both sides grow by the same 2,000 rows, from 0
// to 2,000 or from 10,000 to 12,000, and the ratio compares stores of equal size.
BENCHMARK(BM_ReplayMappingSaveNewTouchBaseline)->Arg(0)->Arg(10000)->Iterations(2000);

void BM_ReplayMappingSaveNewTouch(benchmark::State& state) {
  auto client = mappingBenchClient("save-new.sqlite");
  EventsRepository repository(client, std::make_shared<qvx::replay::CoreDataQueryFactory>());
  const auto session = benchSession();
  std::int64_t next = 0;
  const auto seed = seedTouches(session, next, state.range(0));
  // The list is copied into one of Event pointers, because a vector of TouchEvent pointers does
  // not convert to it by itself.
  repository.save(std::vector<std::shared_ptr<Event>>(seed.begin(), seed.end()), [] {},
                  [&](const qvx::replay::ReplayError&) { state.SkipWithError("seed failed"); });
  LoopTimer timer(state);
  for (auto _ : state) {
    timer.pause();
    const std::vector<std::shared_ptr<Event>> one{touchOf(session, next++)};
    timer.resume();
    repository.save(one, [] {},
                    [&](const qvx::replay::ReplayError&) { state.SkipWithError("save failed"); });
  }
  timer.stop();
  reportAgainstBaseline(state, saveName(state), timer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplayMappingSaveNewTouch)->Arg(0)->Arg(10000)->Iterations(2000);

void BM_ReplayMappingResaveTouchBaseline(benchmark::State& state) {
  PlainReplayStore plain;
  const auto session = benchSession();
  std::int64_t next = 0;
  const auto stored = seedTouches(session, next, 1000);
  plain.saveTouches(*session, stored);
  LoopTimer timer(state);
  std::size_t i = 0;
  // Walks the 1,000 stored touches in a circle, iteration 1000 returning to "touch-0", so the
  // 2,000 iterations save each touch twice. The lookup always succeeds, which leaves the session
  // row alone and costs one UPDATE per call.
  for (auto _ : state) plain.saveTouches(*session, {stored[i++ % stored.size()]});
  timer.stop();
  recordBaseline("resave-touch", timer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplayMappingResaveTouchBaseline)->Iterations(2000);

void BM_ReplayMappingResaveTouch(benchmark::State& state) {
  auto client = mappingBenchClient("resave.sqlite");
  EventsRepository repository(client, std::make_shared<qvx::replay::CoreDataQueryFactory>());
  const auto session = benchSession();
  std::int64_t next = 0;
  const auto seed = seedTouches(session, next, 1000);
  const std::vector<std::shared_ptr<Event>> stored(seed.begin(), seed.end());
  repository.save(stored, [] {},
                  [&](const qvx::replay::ReplayError&) { state.SkipWithError("seed failed"); });
  LoopTimer timer(state);
  std::size_t i = 0;
  for (auto _ : state) {
    // Uses the same circular order over 1,000 touches as the plain twin, so both sides update the
    // same sequence of identifiers.
    repository.save({stored[i++ % stored.size()]}, [] {},
                    [&](const qvx::replay::ReplayError&) { state.SkipWithError("save failed"); });
  }
  timer.stop();
  reportAgainstBaseline(state, "resave-touch", timer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReplayMappingResaveTouch)->Iterations(2000);

// 1,800 touches and 200 gestures of 10 points each, all of one session.
void BM_ReplayMappingRebuildSessionBaseline(benchmark::State& state) {
  PlainReplayStore plain;
  const auto session = benchSession();
  std::int64_t next = 0;
  plain.saveTouches(*session, seedTouches(session, next, kRebuildTouches));
  for (int g = 0; g < kRebuildGestures; ++g) {
    // Gestures start at 1.8e9, later than every touch (1.7e9 up to 1.7e9 + 1799), and 100 seconds
    // apart.
    plain.addGesture(*session, "gesture-" + std::to_string(g), 1.8e9 + g * 100);
  }
  LoopTimer timer(state);
  for (auto _ : state) {
    const auto rebuilt = plain.rebuild(session->identifier());
    // The null test has to come first, since rebuild returns null for an unknown session. The
    // count catches a rebuild that is fast only because it lost events.
    if (!rebuilt || rebuilt->events().size() != kRebuildTouches + kRebuildGestures) {
      state.SkipWithError("rebuild failed");
    }
  }
  timer.stop();
  recordBaseline("rebuild", timer);
}
// The loop only reads, so repeating it does not change the store and the library may choose the
// iteration count, unlike in the save benchmarks.
BENCHMARK(BM_ReplayMappingRebuildSessionBaseline)->Unit(benchmark::kMillisecond);

void BM_ReplayMappingRebuildSession(benchmark::State& state) {
  auto client = mappingBenchClient("rebuild.sqlite");
  const auto session = benchSession();
  std::int64_t next = 0;
  const auto touches = seedTouches(session, next, kRebuildTouches);
  std::vector<std::shared_ptr<qvx::replay::Checkpoint>> points;
  for (int g = 0; g < kRebuildGestures; ++g) {
    auto gesture = std::make_shared<qvx::replay::GestureEvent>();
    gesture->setStartTime(Date(1.8e9 + g * 100));
    session->addEvent(gesture);
    for (int p = 0; p < kPointsPerGesture; ++p) {
      auto point = std::make_shared<qvx::replay::Checkpoint>(Date(1.8e9 + g * 100 + p), p, p);
      // The link is set in both directions: the point names its gesture and the gesture lists the
      // point.
      point->setGestureEvent(gesture);
      gesture->addCheckpoint(point);
      points.push_back(point);
    }
  }
  // The gestures are not passed to either save; they can reach the store only through the points
  // linked to them. The count in the loop below, 2,000 events, would show if they had not. A
  // failed first save skips the second.
  if (!client->save(touches, qvx::replay::TouchEventMapper()).isSuccess() ||
      !client->save(points, qvx::replay::CheckpointMapper()).isSuccess()) {
    state.SkipWithError("seed failed");
  }
  LoopTimer timer(state);
  for (auto _ : state) {
    // The store holds a single session, so exactly one result is expected. Success is tested
    // before value() is read, and the size before the first element is used.
    auto result = client->fetch("DBSession", nullptr, qvx::replay::SessionMapper());
    if (!result.isSuccess() || result.value().size() != 1 ||
        result.value()[0]->events().size() != kRebuildTouches + kRebuildGestures) {
      state.SkipWithError("rebuild failed");
    }
  }
  timer.stop();
  reportAgainstBaseline(state, "rebuild", timer);
}
BENCHMARK(BM_ReplayMappingRebuildSession)->Unit(benchmark::kMillisecond);

}  // namespace
