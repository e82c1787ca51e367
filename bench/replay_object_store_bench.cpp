// The replay object store beside plain SQLite, in one run, with the same pragmas (WAL,
// synchronous=NORMAL), tables and indexes on both sides. Wall time per call ("manual time"); every
// iteration runs both sides, and each benchmark reports the plain side as "plain_us" and its own
// time divided by the plain one as "x_plain".
// - save of 1 and of 100 events per call through a minimal mapper (fetch by id, fetch-or-create
//   of the session, insert, link), beside the same SELECTs and INSERTs in one transaction;
// - the newest-first fetch of a session's 10,000 events;
// - the removal of 1,000 event ids among 10,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/replay_store_fixture.h"
#include "platform/coredata/fetch_request.h"
#include "platform/coredata/managed_object_context.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"

namespace {

using Clock = std::chrono::steady_clock;
using qvx::replay::CoreDataClient;
using qvx::replay::CoreDataQueryType;
using qvx::replay::DBEvent;
using qvx::replay::DBSession;

// Seeds the fetch and removal cases. Their item counts and the size check in the fetch case use
// this same value, so it can be changed here alone, provided kRemovedEvents still divides it.
constexpr int kSeedEvents = 10000;
// Sets both the number of placeholders in the plain DELETE and the stride of removedEvents (10000
// / 1000 = 10). It must divide kSeedEvents without remainder, so that the number of ids equals the
// number of placeholders, and it must stay within SQLite's limit on bound variables.
constexpr int kRemovedEvents = 1000;

struct EventModel {
  std::string id;
  // Seconds since 1970. Both sides convert at their own border: the mapper through platform::Date,
  // the plain side by subtracting and adding kReferenceDateOffset.
  double startTime = 0;
};

// The least a store save and fetch need to turn an EventModel into a row and back. Its steps and
// constants set the work that PlainStore::save has to mirror, so a change to one side belongs in
// the other too, or the ratio compares different work.
struct BenchEventMapper {
  using Model = EventModel;
  using Entity = DBEvent;
  using Context = platform::NSManagedObjectContext;

  // Looks a row up by agentIdentifier, the counterpart of the plain side's two "LIMIT 1" SELECTs.
  // The entity name chooses between events and sessions.
  static std::shared_ptr<platform::NSManagedObject> first(Context& context, const char* entity,
                                                          const std::string& id) {
    platform::NSFetchRequest request(entity);
    request.predicate = platform::NSPredicate::predicateWithFormat("agentIdentifier == %@",
                                                                   {platform::Value(id)});
    request.fetchLimit = 1;
    std::optional<platform::NSError> error;
    auto rows = context.executeFetchRequest(request, &error);
    // An absent or empty result gives null, which toEntity answers by inserting a new row.
    return rows && !rows->empty() ? rows->front() : nullptr;
  }
  // Updates the start time of an event that is already stored, or inserts the event and links it
  // to session S1. In both cases the start time is set last, on the one path they share.
  std::shared_ptr<DBEvent> toEntity(const EventModel& model, Context& context) const {
    auto row = std::dynamic_pointer_cast<DBEvent>(first(context, "DBEvent", model.id));
    if (!row) {
      // The type and entity name match the constants 'touch' and 'DBTouchEvent' in the plain
      // INSERT, so both sides write the same kind of row.
      row = DBEvent::create(qvx::replay::TrackingEventType::touch, "DBTouchEvent", context);
      row->setAgentIdentifier(model.id);
      // The session is looked up only for a new event, since a stored one already has its link. In
      // a batch this lookup is repeated for each new event, and the plain side repeats it as well.
      auto session = std::dynamic_pointer_cast<DBSession>(first(context, "DBSession", "S1"));
      if (!session) {
        session = std::dynamic_pointer_cast<DBSession>(
            platform::NSEntityDescription::insertNewObjectForEntityForName("DBSession", context));
        // These three values tie the cases together: "S1" is what later lookups search for, while
        // "V" and "1" are what the getEvents query and newestFirst select by.
        session->setAgentIdentifier(std::string("S1"));
        session->setVisitorId(std::string("V"));
        session->setSessionId(std::string("1"));
      }
      session->addDbEventsObject(row);
    }
    row->setStartTime(platform::Date(model.startTime));
    return row;
  }
  // A row without an identifier becomes an empty id, and one without a start time becomes 0, that
  // is 1970, so that missing columns do not stop the fetch.
  std::shared_ptr<EventModel> toModel(const DBEvent& row) const {
    return std::make_shared<EventModel>(
        EventModel{row.agentIdentifier().value_or(""),
                   row.startTime().value_or(platform::Date(0)).timeIntervalSince1970()});
  }
};

// A fresh sandbox with the framework's model readable.
std::shared_ptr<CoreDataClient> freshClient(const std::string& name) {
  return qvx::bench::freshReplayStore("ObjectStoreBench", name);
}

// The plain side: the store's own session and event tables with their indexes, as a fresh store
// file declares them; prepared statements, bound values.
class PlainStore {
 public:
  // Copies the schema out of a store file made by the client, then builds plain.sqlite from it.
  // The order matters: statements can be prepared only once their tables exist, and the tables
  // only once the connection is open.
  PlainStore() {
    std::vector<std::string> schema;
    {
      // Lives to the end of this block, so the store file has its client for as long as the schema
      // is read from it.
      auto client = freshClient("schema.sqlite");
      sqlite3* store = nullptr;
      sqlite3_open(platform::AppSandbox::resolve(platform::AppSandbox::temporaryDirectory() +
                                                 "/schema.sqlite")
                       .c_str(),
                   &store);
      sqlite3_stmt* tables = nullptr;
      // Selecting by tbl_name brings the indexes along with their tables. Descending order puts
      // 'table' before 'index', so each CREATE INDEX runs after its table exists. Indexes that
      // SQLite makes by itself have a NULL sql and are left out, since creating the table makes
      // them again.
      sqlite3_prepare_v2(store,
                         "SELECT sql FROM sqlite_master WHERE tbl_name IN ('DBSession', 'DBEvent') "
                         "AND sql IS NOT NULL ORDER BY type DESC",
                         -1, &tables, nullptr);
      while (sqlite3_step(tables) == SQLITE_ROW) {
        schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(tables, 0)));
      }
      sqlite3_finalize(tables);
      sqlite3_close(store);
    }
    const std::string path = platform::AppSandbox::resolve(platform::AppSandbox::temporaryDirectory() + "/plain.sqlite");
    sqlite3_open(path.c_str(), &db_);
    // Set before the tables are created and outside a transaction, because SQLite cannot switch to
    // WAL inside one.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    for (const std::string& statement : schema) exec(statement.c_str());
    findEvent_ = prepare("SELECT Z_PK FROM DBEvent WHERE agentIdentifier = ? LIMIT 1");
    findSession_ = prepare("SELECT Z_PK FROM DBSession WHERE agentIdentifier = ? LIMIT 1");
    // The constants repeat what the mapper sets on a new session; only the identifier is bound.
    insertSession_ = prepare("INSERT INTO DBSession (Z_ENT, agentIdentifier, visitorId, sessionId) VALUES ('DBSession', ?, 'V', '1')");
    // The bound values are, in order, start time, session key and identifier; save numbers its
    // binds 1 to 3 to match.
    insertEvent_ = prepare("INSERT INTO DBEvent (Z_ENT, startTime, dbSession, type, agentIdentifier, masked) VALUES ('DBTouchEvent', ?, ?, 'touch', ?, 0)");
    updateEvent_ = prepare("UPDATE DBEvent SET startTime = ? WHERE Z_PK = ?");
    // Finds the session by visitor and session id rather than by key, then sorts by start time
    // downwards, so SQLite delivers the newest event first.
    events_ = prepare("SELECT agentIdentifier, startTime FROM DBEvent WHERE dbSession IN (SELECT Z_PK FROM DBSession WHERE visitorId = ? AND sessionId = ?) ORDER BY startTime DESC");
    // Starts with one placeholder and adds 999 more, giving the 1,000 that remove binds.
    std::string in = "DELETE FROM DBEvent WHERE agentIdentifier IN (?";
    for (int i = 1; i < kRemovedEvents; ++i) in += ", ?";
    remove_ = prepare(in + ")");
  }
  ~PlainStore() {
    // Statements are finalized before the connection closes, because sqlite3_close refuses to
    // close while any are left. Finalizing a null statement does nothing.
    for (sqlite3_stmt* s : {findEvent_, findSession_, insertSession_, insertEvent_, updateEvent_, events_, remove_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  // Saves the whole batch in one transaction, so 100 events cost one commit and not 100. Per event
  // it takes the mapper's path: look up, then either update the start time or find or create the
  // session and insert.
  void save(const std::vector<EventModel>& models) {
    // IMMEDIATE takes the write lock at the start instead of at the first INSERT or UPDATE.
    exec("BEGIN IMMEDIATE");
    for (const EventModel& model : models) {
      const std::int64_t event = lookUp(findEvent_, model.id);
      // SQLite numbers the rows of these tables from 1, so 0 can stand for "not found".
      if (event != 0) {
        sqlite3_bind_double(updateEvent_, 1, model.startTime - platform::Date::kReferenceDateOffset);
        sqlite3_bind_int64(updateEvent_, 2, event);
        step(updateEvent_);
        continue;
      }
      std::int64_t session = lookUp(findSession_, "S1");
      if (session == 0) {
        sqlite3_bind_text(insertSession_, 1, "S1", -1, SQLITE_STATIC);
        step(insertSession_);
        // Uses the new rowid as the session's key, which relies on Z_PK being the table's integer
        // primary key. It must be read before the event is inserted, as that INSERT replaces the
        // last rowid.
        session = sqlite3_last_insert_rowid(db_);
      }
      sqlite3_bind_double(insertEvent_, 1, model.startTime - platform::Date::kReferenceDateOffset);
      sqlite3_bind_int64(insertEvent_, 2, session);
      sqlite3_bind_text(insertEvent_, 3, model.id.c_str(), -1, SQLITE_TRANSIENT);
      step(insertEvent_);
    }
    exec("COMMIT");
  }
  // Reads the whole result into models, so the plain side also pays for building 10,000 objects
  // and not just for stepping through rows.
  std::vector<EventModel> newestFirst() {
    std::vector<EventModel> out;
    sqlite3_bind_text(events_, 1, "V", -1, SQLITE_STATIC);
    sqlite3_bind_text(events_, 2, "1", -1, SQLITE_STATIC);
    while (sqlite3_step(events_) == SQLITE_ROW) {
      // The text pointer is valid only until the next step; building the string copies it in time.
      out.push_back(EventModel{reinterpret_cast<const char*>(sqlite3_column_text(events_, 0)),
                               sqlite3_column_double(events_, 1) + platform::Date::kReferenceDateOffset});
    }
    // Ends the read and makes the statement ready for the next call, since parameters cannot be
    // bound again on a statement that has not been reset.
    sqlite3_reset(events_);
    return out;
  }
  // Needs at least kRemovedEvents ids, because the loop runs over the placeholders and not over
  // the vector.
  void remove(const std::vector<std::string>& ids) {
    exec("BEGIN IMMEDIATE");
    // SQLite numbers parameters from 1, hence i + 1. The ids are bound without a copy, which holds
    // because they outlive the step and step() drops the bindings afterwards.
    for (int i = 0; i < kRemovedEvents; ++i) sqlite3_bind_text(remove_, i + 1, ids[i].c_str(), -1, SQLITE_STATIC);
    step(remove_);
    exec("COMMIT");
  }

 private:
  void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    return s;
  }
  // Runs a statement whose rows nobody reads, then leaves it reusable. Clearing the bindings also
  // lets go of pointers to strings that were bound without a copy.
  void step(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  // Gives the key of the first match, or 0 for none. The key is read before the reset, which ends
  // access to the row.
  std::int64_t lookUp(sqlite3_stmt* s, const std::string& id) {
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    const std::int64_t pk = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return pk;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *findEvent_, *findSession_, *insertSession_, *insertEvent_, *updateEvent_, *events_, *remove_;
};

// Moves the caller's counter on, so successive batches do not share ids: from next = 0, a count of
// 100 gives event-0 to event-99 and leaves next at 100. Start times are one second apart, so
// sorting by them has no ties.
std::vector<EventModel> batch(std::int64_t& next, std::int64_t count) {
  std::vector<EventModel> models;
  for (std::int64_t i = 0; i < count; ++i, ++next) {
    models.push_back(EventModel{"event-" + std::to_string(next), 1.7e9 + static_cast<double>(next)});
  }
  return models;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs both sides of a case in every iteration, the first side taking turns, so that load which
// comes and goes falls on both. The iteration's time is the store's; the plain side's time per
// call is "plain_us", and "x_plain" is the store's total over the plain one's.
class Pairing {
 public:
  explicit Pairing(benchmark::State& state) : state_(state) {}
  void iteration(const std::function<void()>& plain, const std::function<void()>& store) {
    double storeSeconds = 0;
    // The counter is raised first, so call 1 runs the store first, call 2 the plain side, and so
    // on in turn.
    if (++turn_ % 2 == 0) {
      plain_ += secondsOf(plain);
      storeSeconds = secondsOf(store);
    } else {
      storeSeconds = secondsOf(store);
      plain_ += secondsOf(plain);
    }
    store_ += storeSeconds;
    // With UseManualTime the library takes an iteration's time from this call alone, so the plain
    // side's time stays out of the reported figure.
    state_.SetIterationTime(storeSeconds);
  }
  void report(std::int64_t itemsPerCall) {
    const auto calls = static_cast<double>(state_.iterations());
    state_.SetItemsProcessed(state_.iterations() * itemsPerCall);
    // Guards both divisions below; if nothing ran or no plain time was measured, the two counters
    // are left out.
    if (calls == 0 || plain_ <= 0) return;
    // Seconds per call turned into microseconds: 0.5 s over 1,000 calls gives 500. The ratio below
    // comes from the two totals, so long calls weigh more in it than in a mean of ratios.
    state_.counters["plain_us"] = plain_ / calls * 1e6;
    state_.counters["x_plain"] = store_ / plain_;
  }

 private:
  benchmark::State& state_;
  std::int64_t turn_ = 0;
  double plain_ = 0;
  double store_ = 0;
};

void BM_ObjectStoreSave(benchmark::State& state) {
  PlainStore plain;
  auto client = freshClient("save.sqlite");
  std::int64_t next = 0;
  Pairing pairing(state);
  for (auto _ : state) {
    // Made outside the timed closures, with new ids in each iteration, so both sides insert rather
    // than update. Both stores therefore grow at the same pace during the run.
    const auto models = batch(next, state.range(0));
    pairing.iteration([&] { plain.save(models); },
                      [&] {
                        if (!client->save(models, BenchEventMapper()).isSuccess()) {
                          state.SkipWithError("save failed");
                        }
                      });
  }
  pairing.report(state.range(0));
}
BENCHMARK(BM_ObjectStoreSave)->Arg(1)->Arg(100)->UseManualTime();

void BM_ObjectStoreGetEvents(benchmark::State& state) {
  PlainStore plain;
  auto client = freshClient("get.sqlite");
  std::int64_t next = 0;
  const auto seed = batch(next, kSeedEvents);
  plain.save(seed);
  (void)client->save(seed, BenchEventMapper());
  qvx::replay::CoreDataQueryFactory factory;
  // Visitor "V" and session 1 are the ones the mapper wrote, so the query matches the whole seed.
  const auto query = factory.makeQuery(CoreDataQueryType::getEvents({"V", 1, -1}, false));
  Pairing pairing(state);
  for (auto _ : state) {
    pairing.iteration([&] { benchmark::DoNotOptimize(plain.newestFirst()); },
                      [&] {
                        auto result = client->fetch("DBEvent", query, BenchEventMapper());
                        // The size check also covers the seeding above: if events were missing
                        // there, the case would report an error and not a fast time.
                        if (!result.isSuccess() || result.value().size() != kSeedEvents) {
                          state.SkipWithError("fetch failed");
                        }
                      });
  }
  pairing.report(kSeedEvents);
}
BENCHMARK(BM_ObjectStoreGetEvents)->UseManualTime();

// Every tenth event of the seed; saved again after each removal, so each side keeps 10,000.
std::vector<EventModel> removedEvents() {
  std::vector<EventModel> models;
  // Steps by 10 through event-0, event-10 up to event-9990. Ids and start times follow the same
  // formula as batch, so saving these models puts back the rows that the seed had.
  for (int i = 0; i < kSeedEvents; i += kSeedEvents / kRemovedEvents) {
    models.push_back(EventModel{"event-" + std::to_string(i), 1.7e9 + i});
  }
  return models;
}
std::vector<std::string> idsOf(const std::vector<EventModel>& models) {
  std::vector<std::string> ids;
  for (const auto& model : models) ids.push_back(model.id);
  return ids;
}

void BM_ObjectStoreRemoveEvents(benchmark::State& state) {
  PlainStore plain;
  auto client = freshClient("remove.sqlite");
  std::int64_t next = 0;
  const auto seed = batch(next, kSeedEvents);
  plain.save(seed);
  (void)client->save(seed, BenchEventMapper());
  qvx::replay::CoreDataQueryFactory factory;
  const auto removed = removedEvents();
  const auto ids = idsOf(removed);
  // Built once before the loop, as is the plain DELETE, so query building is not part of the
  // measured removal.
  const auto query = factory.makeQuery(CoreDataQueryType::removeEvents(ids));
  Pairing pairing(state);
  for (auto _ : state) {
    pairing.iteration([&] { plain.remove(ids); },
                      [&] {
                        if (!client->deleteEntities("DBEvent", query).isSuccess()) {
                          state.SkipWithError("delete failed");
                        }
                      });
    // Without this restore, the second iteration would find nothing left to delete. It stands
    // outside the pairing, so it does not enter the manual time; the pause keeps it out of the
    // library's own timers as well.
    state.PauseTiming();
    plain.save(removed);
    (void)client->save(removed, BenchEventMapper());
    state.ResumeTiming();
  }
  pairing.report(kRemovedEvents);
}
// The count is fixed because each iteration also brings an untimed save of 1,000 events on both
// sides, which a count chosen by the library from the manual time would not take into account.
BENCHMARK(BM_ObjectStoreRemoveEvents)->UseManualTime()->Iterations(20);

}  // namespace
