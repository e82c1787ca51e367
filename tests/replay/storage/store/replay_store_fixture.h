/*
 * Gives each store test a sandbox, a store client and a logger, and turns plain records into rows
 * and back. SetUp fixes the store path, and the client is built from it on first use and then
 * kept. The save helpers send records through a mapper's toEntity, which looks for a row by
 * agentIdentifier before inserting one; the event mapper leaves the session row to the session
 * mapper. The fetch helpers copy what toModel built, so tests compare plain values and not managed
 * rows. TearDown puts back the logger that SetUp replaced in the shared container.
 */
#pragma once

// A replay object store in a fresh sandbox (the framework's own model, a store file in the app's
// tmp), a recording logger, and small mappers of plain records over the store's rows.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/coredata/fetch_request.h"
#include "platform/coredata/managed_object_context.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::store_test {

// A session as the tests write it.
struct SessionRecord {
  // Stored as agentIdentifier, the key by which a later save finds the same row again.
  std::string id;
  std::string visitorId;
  // Stored as the sessionId attribute, which holds text even where a visit gives a number.
  std::string sessionText;
};

// An event as the tests write it: an event of `entity` (DBEvent or a sub-entity) in a session;
// `fail` makes the mapper refuse it.
struct EventRecord {
  std::string id;
  SessionRecord session;
  double startTime = 0;  // seconds since 1970
  std::string entity = "DBEvent";
  // Written, like `x`, only when the row is a touch event; for other entities the mapper ignores
  // both.
  std::optional<double> uiTouchTimestamp;
  std::optional<std::int64_t> x;
  bool fail = false;
  std::string className;  // what toModel found
};

// The row of `entity` whose agentIdentifier is `id`, or null.
inline std::shared_ptr<platform::NSManagedObject> firstRow(platform::NSManagedObjectContext& context,
                                                           const std::string& entity,
                                                           const std::string& id) {
  platform::NSFetchRequest request(entity);
  // The id is passed as an argument and not spliced into the format, so quotes in it stay part of
  // the value.
  request.predicate = platform::NSPredicate::predicateWithFormat("agentIdentifier == %@",
                                                                 {platform::Value(id)});
  request.fetchLimit = 1;
  std::optional<platform::NSError> error;
  auto rows = context.executeFetchRequest(request, &error);
  // A failed fetch and a fetch without rows both give null.
  if (!rows || rows->empty()) return nullptr;
  return rows->front();
}

struct SessionRecordMapper {
  using Model = SessionRecord;
  using Entity = DBSession;
  using Context = platform::NSManagedObjectContext;

  // Saving a known id updates the row's visitor and text; the identifier is written only on
  // insertion. Neither mapper enters the context's block or saves, so both are left to the caller.
  std::shared_ptr<DBSession> toEntity(const SessionRecord& model, Context& context) const {
    auto row = std::dynamic_pointer_cast<DBSession>(firstRow(context, "DBSession", model.id));
    if (!row) {
      row = std::dynamic_pointer_cast<DBSession>(
          platform::NSEntityDescription::insertNewObjectForEntityForName("DBSession", context));
      row->setAgentIdentifier(model.id);
    }
    row->setVisitorId(model.visitorId);
    row->setSessionId(model.sessionText);
    return row;
  }
  std::shared_ptr<SessionRecord> toModel(const DBSession& row) const {
    // An attribute without a value reads as an empty string.
    return std::make_shared<SessionRecord>(SessionRecord{row.agentIdentifier().value_or(""),
                                                         row.visitorId().value_or(""),
                                                         row.sessionId().value_or("")});
  }
};

// Fetch by id, fetch-or-create of the session, insert, link: the shape of the real event mappers.
struct EventRecordMapper {
  using Model = EventRecord;
  using Entity = DBEvent;
  using Context = platform::NSManagedObjectContext;

  std::shared_ptr<DBEvent> toEntity(const EventRecord& model, Context& context) const {
    // Thrown before the context is touched, so a refused record adds no rows of its own.
    if (model.fail) throw MapperError::error(MapperError::invalidTypeOfEvent);
    // Looking in the parent entity also finds touch and gesture rows, so saving such an event
    // twice updates it.
    auto row = std::dynamic_pointer_cast<DBEvent>(firstRow(context, "DBEvent", model.id));
    if (!row) {
      // The type is touch whatever the entity is. A name that is not an event entity gives null,
      // which becomes a mapper error.
      row = DBEvent::create(TrackingEventType::touch, model.entity, context);
      if (!row) throw MapperError::error(MapperError::invalidRelationOrEntityName);
      row->setAgentIdentifier(model.id);
      auto session = SessionRecordMapper().toEntity(model.session, context);
      // The link is made only for a new event: saving a known event under another session neither
      // moves it nor creates that session.
      session->addDbEventsObject(row);
    }
    row->setStartTime(platform::Date(model.startTime));
    if (auto touch = std::dynamic_pointer_cast<DBTouchEvent>(row)) {
      touch->setUiTouchTimestamp(model.uiTouchTimestamp);
      // An absent value is passed on as such, so saving a known touch event without `x` clears the
      // earlier one.
      touch->setX(model.x ? std::optional<platform::Value>(platform::Value(*model.x)) : std::nullopt);
    }
    return row;
  }
  std::shared_ptr<EventRecord> toModel(const DBEvent& row) const {
    auto model = std::make_shared<EventRecord>();
    model->id = row.agentIdentifier().value_or("");
    model->startTime = row.startTime() ? row.startTime()->timeIntervalSince1970() : 0;
    // Taken from the row and not from the request, so a fetch of DBEvent reports DBTouchEvent for
    // a touch row.
    model->entity = row.entity().name();
    model->className = row.isa() ? row.isa()->name() : std::string();
    // An event without a session keeps the record's empty default.
    if (auto session = row.dbSession()) {
      model->session = SessionRecord{session->agentIdentifier().value_or(""),
                                     session->visitorId().value_or(""),
                                     session->sessionId().value_or("")};
    }
    // The pointer form of the cast gives null for other events, where a cast to a reference would
    // throw.
    if (const auto* touch = dynamic_cast<const DBTouchEvent*>(&row)) {
      model->uiTouchTimestamp = touch->uiTouchTimestamp();
      if (auto x = touch->x()) model->x = x->asInt64();
    }
    return model;
  }
};

// A file manager that refuses to delete one path.
class RefusingFileManager : public platform::FileManager {
 public:
  // Matches by ending: "-wal" refuses each path that ends so, and an empty suffix would refuse
  // every path.
  explicit RefusingFileManager(std::string refusedSuffix) : suffix_(std::move(refusedSuffix)) {}
  bool removeItemAtPath(const std::string& path, platform::FileError* error = nullptr) override {
    // The length check must come first, because the subtraction would otherwise wrap around for a
    // path shorter than the suffix.
    if (path.size() >= suffix_.size() &&
        path.compare(path.size() - suffix_.size(), suffix_.size(), suffix_) == 0) {
      return platform::reportFileError(error, EACCES, "remove", path);
    }
    return platform::FileManager::removeItemAtPath(path, error);
  }

 private:
  std::string suffix_;
};

class ReplayStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to precede the store path below, which is taken from the sandbox's temporary directory.
    platform::AppSandbox::setUpFresh("ReplayStoreTest");
    ASSERT_TRUE(platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR));
    storePath_ = platform::AppSandbox::temporaryDirectory() + "/SessionReplayDB.sqlite";
    // Read before the recording logger is registered; afterwards the container would no longer
    // return the earlier one.
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    logger_ = std::make_shared<testing::RecordingLegacyLogger>();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  // Each call builds another client on the current store path and leaves `client_` alone, so a
  // test can open the same file again or pass its own file manager or model.
  std::shared_ptr<CoreDataClient> makeClient(
      std::shared_ptr<platform::FileManager> files = nullptr,
      std::optional<platform::URL> model = std::nullopt) {
    return std::make_shared<CoreDataClient>(platform::URL::fileURLWithPath(storePath_, false),
                                            std::move(files), std::move(model));
  }
  const std::shared_ptr<CoreDataClient>& client() {
    // To move to another store, a test changes `storePath_` and resets `client_`; a new path alone
    // has no effect on a client that already exists.
    if (!client_) client_ = makeClient();
    return client_;
  }

  std::shared_ptr<DBQuery> query(const CoreDataQueryType& kind) { return factory_.makeQuery(kind); }

  void saveSessions(const std::vector<SessionRecord>& sessions) {
    const auto result = client()->save(sessions, SessionRecordMapper());
    // The ASSERT ends only this helper; the failure is recorded and the calling test goes on.
    ASSERT_TRUE(result.isSuccess()) << result.error().description();
  }
  void saveEvents(const std::vector<EventRecord>& events) {
    const auto result = client()->save(events, EventRecordMapper());
    ASSERT_TRUE(result.isSuccess()) << result.error().description();
  }
  std::vector<SessionRecord> sessions(const std::shared_ptr<const DBQuery>& q = nullptr) {
    auto result = client()->fetch("DBSession", q, SessionRecordMapper());
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value. On
    // failure the list comes back empty.
    EXPECT_TRUE(result.isSuccess()) << (result.isSuccess() ? "" : result.error().description());
    std::vector<SessionRecord> out;
    if (result.isSuccess()) {
      for (const auto& s : result.value()) out.push_back(*s);
    }
    return out;
  }
  std::vector<EventRecord> events(const std::shared_ptr<const DBQuery>& q = nullptr,
                                  const std::string& entity = "DBEvent") {
    auto result = client()->fetch(entity, q, EventRecordMapper());
    EXPECT_TRUE(result.isSuccess()) << (result.isSuccess() ? "" : result.error().description());
    std::vector<EventRecord> out;
    if (result.isSuccess()) {
      for (const auto& e : result.value()) out.push_back(*e);
    }
    return out;
  }
  bool exists(const std::string& path) const {
    // The path is resolved first, since `stat` needs the real location on disk. A directory counts
    // as existing too.
    struct stat info {};
    return ::stat(platform::AppSandbox::resolve(path).c_str(), &info) == 0;
  }
  // What the store's file with `suffix` ("", "-wal" or "-shm") takes on disk; 0 when missing.
  std::uint64_t storeFileBytes(const std::string& suffix) const {
    struct stat info {};
    // SQLite keeps its write-ahead log and shared-memory index beside the database under the same
    // name, so the suffix is simply appended.
    const std::string file = platform::AppSandbox::resolve(storePath_) + suffix;
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }
  std::size_t countWith(const std::string& text, LogLevel level) const {
    std::size_t n = 0;
    for (const auto& record : logger_->records()) {
      // The level has to be equal, so a more severe record with the same text is not counted.
      if (record.level == static_cast<std::int64_t>(level) &&
          record.message.find(text) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  std::string storePath_;
  CoreDataQueryFactory factory_;
  std::shared_ptr<CoreDataClient> client_;
  std::shared_ptr<testing::RecordingLegacyLogger> logger_;
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
};

}  // namespace qvx::replay::store_test
