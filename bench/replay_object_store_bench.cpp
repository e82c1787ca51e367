// The replay object store beside plain SQLite, in one run, with the same pragmas (WAL,
// synchronous=NORMAL), tables and indexes on both sides. Wall time per call ("manual time"); each store
// benchmark runs after its plain twin and reports "x_plain", its time divided by the plain one.
// - save of 1 and of 100 events per call through a minimal mapper (fetch by id, fetch-or-create
//   of the session, insert, link), beside the same SELECTs and INSERTs in one transaction;
// - the newest-first fetch of a session's 10,000 events;
// - the removal of 1,000 event ids among 10,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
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

constexpr int kSeedEvents = 10000;
constexpr int kRemovedEvents = 1000;

std::map<std::string, double>& plainSeconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

void report(benchmark::State& state, const std::string& name, double seconds, bool plain,
            std::int64_t itemsPerCall) {
  const double perCall = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * itemsPerCall);
  if (plain) {
    plainSeconds()[name] = perCall;
  } else if (auto it = plainSeconds().find(name); it != plainSeconds().end() && it->second > 0) {
    state.counters["x_plain"] = perCall / it->second;
  }
}

struct EventModel {
  std::string id;
  double startTime = 0;
};

struct BenchEventMapper {
  using Model = EventModel;
  using Entity = DBEvent;
  using Context = platform::NSManagedObjectContext;

  static std::shared_ptr<platform::NSManagedObject> first(Context& context, const char* entity,
                                                          const std::string& id) {
    platform::NSFetchRequest request(entity);
    request.predicate = platform::NSPredicate::predicateWithFormat("agentIdentifier == %@",
                                                                   {platform::Value(id)});
    request.fetchLimit = 1;
    std::optional<platform::NSError> error;
    auto rows = context.executeFetchRequest(request, &error);
    return rows && !rows->empty() ? rows->front() : nullptr;
  }
  std::shared_ptr<DBEvent> toEntity(const EventModel& model, Context& context) const {
    auto row = std::dynamic_pointer_cast<DBEvent>(first(context, "DBEvent", model.id));
    if (!row) {
      row = DBEvent::create(qvx::replay::TrackingEventType::touch, "DBTouchEvent", context);
      row->setAgentIdentifier(model.id);
      auto session = std::dynamic_pointer_cast<DBSession>(first(context, "DBSession", "S1"));
      if (!session) {
        session = std::dynamic_pointer_cast<DBSession>(
            platform::NSEntityDescription::insertNewObjectForEntityForName("DBSession", context));
        session->setAgentIdentifier(std::string("S1"));
        session->setVisitorId(std::string("V"));
        session->setSessionId(std::string("1"));
      }
      session->addDbEventsObject(row);
    }
    row->setStartTime(platform::Date(model.startTime));
    return row;
  }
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
  PlainStore() {
    std::vector<std::string> schema;
    {
      auto client = freshClient("schema.sqlite");
      sqlite3* store = nullptr;
      sqlite3_open(platform::AppSandbox::resolve(platform::AppSandbox::temporaryDirectory() +
                                                 "/schema.sqlite")
                       .c_str(),
                   &store);
      sqlite3_stmt* tables = nullptr;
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
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    for (const std::string& statement : schema) exec(statement.c_str());
    findEvent_ = prepare("SELECT Z_PK FROM DBEvent WHERE agentIdentifier = ? LIMIT 1");
    findSession_ = prepare("SELECT Z_PK FROM DBSession WHERE agentIdentifier = ? LIMIT 1");
    insertSession_ = prepare("INSERT INTO DBSession (Z_ENT, agentIdentifier, visitorId, sessionId) VALUES ('DBSession', ?, 'V', '1')");
    insertEvent_ = prepare("INSERT INTO DBEvent (Z_ENT, startTime, dbSession, type, agentIdentifier, masked) VALUES ('DBTouchEvent', ?, ?, 'touch', ?, 0)");
    updateEvent_ = prepare("UPDATE DBEvent SET startTime = ? WHERE Z_PK = ?");
    events_ = prepare("SELECT agentIdentifier, startTime FROM DBEvent WHERE dbSession IN (SELECT Z_PK FROM DBSession WHERE visitorId = ? AND sessionId = ?) ORDER BY startTime DESC");
    std::string in = "DELETE FROM DBEvent WHERE agentIdentifier IN (?";
    for (int i = 1; i < kRemovedEvents; ++i) in += ", ?";
    remove_ = prepare(in + ")");
  }
  ~PlainStore() {
    for (sqlite3_stmt* s : {findEvent_, findSession_, insertSession_, insertEvent_, updateEvent_, events_, remove_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  void save(const std::vector<EventModel>& models) {
    exec("BEGIN IMMEDIATE");
    for (const EventModel& model : models) {
      const std::int64_t event = lookUp(findEvent_, model.id);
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
        session = sqlite3_last_insert_rowid(db_);
      }
      sqlite3_bind_double(insertEvent_, 1, model.startTime - platform::Date::kReferenceDateOffset);
      sqlite3_bind_int64(insertEvent_, 2, session);
      sqlite3_bind_text(insertEvent_, 3, model.id.c_str(), -1, SQLITE_TRANSIENT);
      step(insertEvent_);
    }
    exec("COMMIT");
  }
  std::vector<EventModel> newestFirst() {
    std::vector<EventModel> out;
    sqlite3_bind_text(events_, 1, "V", -1, SQLITE_STATIC);
    sqlite3_bind_text(events_, 2, "1", -1, SQLITE_STATIC);
    while (sqlite3_step(events_) == SQLITE_ROW) {
      out.push_back(EventModel{reinterpret_cast<const char*>(sqlite3_column_text(events_, 0)),
                               sqlite3_column_double(events_, 1) + platform::Date::kReferenceDateOffset});
    }
    sqlite3_reset(events_);
    return out;
  }
  void remove(const std::vector<std::string>& ids) {
    exec("BEGIN IMMEDIATE");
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
  void step(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  std::int64_t lookUp(sqlite3_stmt* s, const std::string& id) {
    sqlite3_bind_text(s, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    const std::int64_t pk = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return pk;
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt *findEvent_, *findSession_, *insertSession_, *insertEvent_, *updateEvent_, *events_, *remove_;
};

std::vector<EventModel> batch(std::int64_t& next, std::int64_t count) {
  std::vector<EventModel> models;
  for (std::int64_t i = 0; i < count; ++i, ++next) {
    models.push_back(EventModel{"event-" + std::to_string(next), 1.7e9 + static_cast<double>(next)});
  }
  return models;
}

// Times `work` as the iteration's manual time and adds it to `total`.
void timeIteration(benchmark::State& state, double& total, const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(seconds);
  total += seconds;
}

void BM_ObjectStoreSavePlain(benchmark::State& state) {
  PlainStore plain;
  std::int64_t next = 0;
  double total = 0;
  for (auto _ : state) {
    const auto models = batch(next, state.range(0));
    timeIteration(state, total, [&] { plain.save(models); });
  }
  report(state, "save" + std::to_string(state.range(0)), total, true, state.range(0));
}
BENCHMARK(BM_ObjectStoreSavePlain)->Arg(1)->Arg(100)->UseManualTime();

void BM_ObjectStoreSave(benchmark::State& state) {
  auto client = freshClient("save.sqlite");
  std::int64_t next = 0;
  double total = 0;
  for (auto _ : state) {
    const auto models = batch(next, state.range(0));
    timeIteration(state, total, [&] {
      if (!client->save(models, BenchEventMapper()).isSuccess()) state.SkipWithError("save failed");
    });
  }
  report(state, "save" + std::to_string(state.range(0)), total, false, state.range(0));
}
BENCHMARK(BM_ObjectStoreSave)->Arg(1)->Arg(100)->UseManualTime();

void BM_ObjectStoreGetEventsPlain(benchmark::State& state) {
  PlainStore plain;
  std::int64_t next = 0;
  plain.save(batch(next, kSeedEvents));
  double total = 0;
  for (auto _ : state) {
    timeIteration(state, total, [&] { benchmark::DoNotOptimize(plain.newestFirst()); });
  }
  report(state, "get", total, true, kSeedEvents);
}
BENCHMARK(BM_ObjectStoreGetEventsPlain)->UseManualTime();

void BM_ObjectStoreGetEvents(benchmark::State& state) {
  auto client = freshClient("get.sqlite");
  std::int64_t next = 0;
  (void)client->save(batch(next, kSeedEvents), BenchEventMapper());
  qvx::replay::CoreDataQueryFactory factory;
  const auto query = factory.makeQuery(CoreDataQueryType::getEvents({"V", 1, -1}, false));
  double total = 0;
  for (auto _ : state) {
    timeIteration(state, total, [&] {
      auto result = client->fetch("DBEvent", query, BenchEventMapper());
      if (!result.isSuccess() || result.value().size() != kSeedEvents) state.SkipWithError("fetch failed");
    });
  }
  report(state, "get", total, false, kSeedEvents);
}
BENCHMARK(BM_ObjectStoreGetEvents)->UseManualTime();

// Every tenth event of the seed; saved again after each removal, so the store keeps 10,000.
std::vector<EventModel> removedEvents() {
  std::vector<EventModel> models;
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

void BM_ObjectStoreRemoveEventsPlain(benchmark::State& state) {
  PlainStore plain;
  std::int64_t next = 0;
  plain.save(batch(next, kSeedEvents));
  double total = 0;
  for (auto _ : state) {
    const auto removed = removedEvents();
    const auto ids = idsOf(removed);
    timeIteration(state, total, [&] { plain.remove(ids); });
    plain.save(removed);
  }
  report(state, "remove", total, true, kRemovedEvents);
}
BENCHMARK(BM_ObjectStoreRemoveEventsPlain)->UseManualTime()->Iterations(20);

void BM_ObjectStoreRemoveEvents(benchmark::State& state) {
  auto client = freshClient("remove.sqlite");
  std::int64_t next = 0;
  (void)client->save(batch(next, kSeedEvents), BenchEventMapper());
  qvx::replay::CoreDataQueryFactory factory;
  double total = 0;
  for (auto _ : state) {
    const auto removed = removedEvents();
    const auto query = factory.makeQuery(CoreDataQueryType::removeEvents(idsOf(removed)));
    timeIteration(state, total, [&] {
      if (!client->deleteEntities("DBEvent", query).isSuccess()) state.SkipWithError("delete failed");
    });
    (void)client->save(removed, BenchEventMapper());
  }
  report(state, "remove", total, false, kRemovedEvents);
}
BENCHMARK(BM_ObjectStoreRemoveEvents)->UseManualTime()->Iterations(20);

}  // namespace
