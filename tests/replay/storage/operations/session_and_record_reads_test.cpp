// The session list operations and the log and self-monitoring reads, over a real store in the
// sandbox, and over a scripted client for the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coredata/managed_object_context.h"
#include "platform/coredata/managed_object_model.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/self_monitoring_serialized_data_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_logs_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_self_monitoring_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/operations/save_sessions_operation.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "tests/replay/storage/operations/scripted_db_client.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::operations_test {
namespace {

using Sessions = std::vector<std::shared_ptr<Session>>;

// What an operation handed to its closures: how many calls, whether each came after finish(), the
// list of a success and the error of a failure.
template <class T>
struct Outcome {
  int calls = 0;
  // Starts true and turns false for good at the first early call. With no calls it remains true,
  // so check `calls` too.
  bool finishedBeforeEveryCall = true;
  std::vector<std::shared_ptr<T>> items;
  std::optional<ReplayError> error;
  // Tells a success with an empty list from a run in which the success closure was not called,
  // since `items` is empty in both.
  bool succeeded = false;
};

// Runs the operation that `make` builds with closures recording into the outcome.
template <class T, class Make>
Outcome<T> runListOperation(Make make) {
  // The closures refer to this local and to `operation`, so the operation has to complete inside
  // start(). `make` may copy the closures but must not let them outlive this function.
  Outcome<T> outcome;
  // Declared before the closures that read it, and assigned by `make` before start() can trigger
  // them.
  std::shared_ptr<AsyncOperation> operation;
  auto noteCall = [&] {
    ++outcome.calls;
    outcome.finishedBeforeEveryCall = outcome.finishedBeforeEveryCall && operation->isFinished();
  };
  operation = make(
      [&](const std::vector<std::shared_ptr<T>>& items) {
        noteCall();
        outcome.succeeded = true;
        outcome.items = items;
      },
      [&](const ReplayError& error) {
        noteCall();
        outcome.error = error;
      });
  operation->start();
  return outcome;
}

// Sorted, so that expectations do not depend on the order in which the store returns rows. A
// sequence of -1 leaves the suffix out: visitor "v" with number 5 gives "v_5", and "w" with 5 and
// sequence 2 gives "w_5-2".
std::vector<std::string> visitTexts(const Sessions& sessions) {
  std::vector<std::string> texts;
  for (const auto& session : sessions) texts.push_back(session->visitId().visitText());
  std::sort(texts.begin(), texts.end());
  return texts;
}

std::shared_ptr<Session> makeSession(const std::string& visitor, std::int64_t number,
                                     std::int64_t sequence = -1) {
  return std::make_shared<Session>(VisitId{visitor, number, sequence}, SessionState::recording, 375,
                                   812);
}

// The two ways a read fails before it has rows: the client answers that the store is unusable
// (over a query factory that works), or the query cannot be made.
struct ReadFailure {
  const char* name;
  std::shared_ptr<DBQueryFactory> queries;
  ReplayError expected;
};
// The tests pair both entries with a client that fails as unusable. The second entry still expects
// the query error, which shows that the query is made before the client's answer could count.
std::vector<ReadFailure> readFailures() {
  return {{"the store is unusable", std::make_shared<CoreDataQueryFactory>(),
           CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack)},
          {"the query cannot be made", std::make_shared<RefusingQueryFactory>(),
           CoreDataQueryError::error(CoreDataQueryError::unrecognizedQueryType)}};
}

// Helpers that run each operation to completion and return plain values. The client is a parameter
// where a test needs to replace the real store with a failing one.
class SessionAndRecordReadsTest : public store_test::ReplayStoreTest {
 protected:
  std::shared_ptr<SessionsRepository> sessionsRepository(std::shared_ptr<DBClient> client) {
    return std::make_shared<SessionsRepository>(std::move(client), "DBSession", queries_);
  }
  std::shared_ptr<SessionsRepository> storeSessions() { return sessionsRepository(client()); }

  // The arguments are moved out of the enclosing call inside the lambda, which works because
  // runListOperation calls `make` exactly once.
  Outcome<Session> getAllSessions(std::shared_ptr<SessionsRepository> repository,
                                  std::vector<VisitId> except,
                                  std::shared_ptr<LogManager> logManager = nullptr) {
    return runListOperation<Session>([&](auto onSuccess, auto onError) {
      return std::make_shared<GetAllSessionsOperation>(std::move(repository), std::move(except),
                                                       std::move(logManager), onSuccess, onError);
    });
  }

  // Saves the sessions through the operation; true when it succeeded.
  bool saveSessions(std::shared_ptr<SessionsRepository> repository, Sessions sessions) {
    int calls = 0;
    bool succeeded = false;
    std::shared_ptr<AsyncOperation> operation;
    operation = std::make_shared<SaveSessionsOperation>(
        std::move(repository), std::move(sessions),
        [&] {
          ++calls;
          // Takes the finished state as the result, so a success closure that ran too early makes
          // the helper return false.
          succeeded = operation->isFinished();
        },
        [&](const ReplayError&) {
          ++calls;
          EXPECT_TRUE(operation->isFinished());
        });
    operation->start();
    EXPECT_EQ(calls, 1);
    return succeeded;
  }

  // The replay log lines stored for the visit text, read back through the operation.
  std::vector<std::string> storedLogs(const VisitId& visit) {
    // Each entry is the stored visit text, a space and the line, for example "v_5 first". The
    // operation has no error closure, so an empty result can also mean a failed read; check
    // severeLines() when that matters.
    std::vector<std::string> values;
    int calls = 0;
    std::shared_ptr<AsyncOperation> operation;
    operation = std::make_shared<GetAllLogsOperation>(
        visit, std::make_shared<LogRepository>(client(), queries_),
        [&](const std::vector<std::shared_ptr<Log>>& logs) {
          ++calls;
          EXPECT_TRUE(operation->isFinished());
          for (const auto& log : logs) values.push_back(log->visitId() + " " + log->value());
        });
    operation->start();
    EXPECT_EQ(calls, 1);
    std::sort(values.begin(), values.end());
    return values;
  }

  // Picks the messages logged at the severe level, in the order they were recorded. Other levels
  // are left out, so routine logging does not disturb comparisons.
  std::vector<std::string> severeLines() const {
    std::vector<std::string> lines;
    for (const auto& record : logger_->records()) {
      if (record.level == static_cast<std::int64_t>(LogLevel::severe)) {
        lines.push_back(record.message);
      }
    }
    return lines;
  }

  std::shared_ptr<CoreDataQueryFactory> queries_ = std::make_shared<CoreDataQueryFactory>();
};

// An exception removes one exact visit. Leaving out visitor "v" with number 5 keeps the same
// visitor's 6 and also visitor "w" with the same number 5.
TEST_F(SessionAndRecordReadsTest, GetAllSessionsLeavesOutTheExceptedVisits) {
  struct Case {
    const char* name;
    Sessions stored;
    std::vector<VisitId> except;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no exceptions",
       {makeSession("v", 5), makeSession("v", 6), makeSession("w", 5, 2)},
       {},
       {"v_5", "v_6", "w_5-2"}},
      {"one visit excepted",
       {makeSession("v", 5), makeSession("v", 6), makeSession("w", 5)},
       {VisitId{"v", 5, -1}},
       {"v_6", "w_5"}},
      {"an empty store", {}, {VisitId{"v", 5, -1}}, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one store, so the rows of the previous case go first. The null query sets no
    // condition on what is deleted.
    ASSERT_TRUE(client()->deleteEntities("DBSession", nullptr).isSuccess());
    // The last case passes an empty list, and saving that must succeed as well.
    ASSERT_TRUE(saveSessions(storeSessions(), test.stored));
    const auto outcome = getAllSessions(storeSessions(), test.except);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.finishedBeforeEveryCall);
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_EQ(visitTexts(outcome.items), test.expected);
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_TRUE(severeLines().empty());
}

// One bad row must not cost the caller the readable ones. It is dropped with a severe line, and
// the read as a whole still succeeds.
TEST_F(SessionAndRecordReadsTest, AnUnreadableSessionRowIsSkippedAndTheOthersDelivered) {
  ASSERT_TRUE(saveSessions(storeSessions(), {makeSession("v", 5), makeSession("v", 6)}));
  auto context = client()->managedObjectContext();
  // Inserts the row through the context itself, because saving a Session goes through the mapper
  // and would not produce such an identifier. The call blocks until the row is saved.
  context->performBlockAndWait([&] {
    auto row = std::dynamic_pointer_cast<DBSession>(
        platform::NSEntityDescription::insertNewObjectForEntityForName("DBSession", *context));
    row->setAgentIdentifier("BROKEN");
    row->setVisitorId("v");
    // The mapper rejects this text with its invalid session id error, the one expected in the log
    // line below.
    row->setSessionId("-5-2");
    std::optional<platform::NSError> error;
    // A failure here leaves only the block. The test would go on without the bad row and then fail
    // on the missing log line.
    ASSERT_TRUE(context->save(&error));
  });

  const auto outcome = getAllSessions(storeSessions(), {});
  ASSERT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(visitTexts(outcome.items), (std::vector<std::string>{"v_5", "v_6"}));
  EXPECT_EQ(severeLines(), std::vector<std::string>{
                               "Skipping stored session that cannot be read: " +
                               MapperError::error(MapperError::invalidSessionId).description()});
}

// Checks an order as well as a result: the failure is logged, then stored as a log row of the
// current visit, and only then handed to the error closure.
TEST_F(SessionAndRecordReadsTest, AFailedSessionReadIsLoggedStoredForTheCurrentVisitThenReported) {
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  const auto cases = readFailures();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Both traces of the previous case have to go, the recorded lines here and the stored rows
    // below, because each case expects exactly one of each.
    logger_->clear();
    ASSERT_TRUE(client()->deleteEntities("DBLog", nullptr).isSuccess());
    // The log lines go to the real store, for the current session v_5.
    auto current = std::make_shared<CurrentSessionDataSourceImpl>();
    // The stored line is filed under the current session's visit, so one must be set before the
    // failure happens.
    current->setCurrentSession(makeSession("v", 5));
    auto logManager =
        std::make_shared<LogManager>(current, std::make_shared<LogRepository>(client(), queries_));
    // Only the sessions are read through this client. The log manager above keeps the real one, so
    // the failure can still be written to the store.
    auto failing = std::make_shared<ScriptedDBClient>(unusable);
    const std::string line =
        "It was not possible to retrieve all sessions due to error: " + test.expected.description();

    // Filled inside the error closure, before the outcome is recorded. Looking after the run would
    // show the same lines but would not prove that they came first.
    std::vector<std::string> seenAtError;
    std::vector<std::string> storedAtError;
    // Calls runListOperation directly because the error closure has to be wrapped. `onError` is
    // captured by copy, since it is a parameter of the building lambda, which has returned by the
    // time the closure runs.
    auto outcome = runListOperation<Session>([&](auto onSuccess, auto onError) {
      return std::make_shared<GetAllSessionsOperation>(
          std::make_shared<SessionsRepository>(failing, "DBSession", test.queries),
          std::vector<VisitId>{}, logManager, onSuccess, [&, onError](const ReplayError& error) {
            seenAtError = severeLines();
            storedAtError = storedLogs(VisitId{"v", 5, -1});
            onError(error);
          });
    });
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.finishedBeforeEveryCall);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->is(test.expected.enumName(), test.expected.code()));
    EXPECT_EQ(seenAtError, std::vector<std::string>{line});
    // The "v_5 " in front is added by storedLogs() from the row's visit text, so this also proves
    // which visit the line was stored under.
    EXPECT_EQ(storedAtError, std::vector<std::string>{"v_5 " + line});
  }
}

// Unlike the failed read, a failed save leaves no row in the stored logs. Its trace is one severe
// line in the logger, and the caller gets the error.
TEST_F(SessionAndRecordReadsTest, AFailedSaveOnlyLogsItsLineThenReportsTheError) {
  auto current = std::make_shared<CurrentSessionDataSourceImpl>();
  current->setCurrentSession(makeSession("v", 5));
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  auto failing = std::make_shared<ScriptedDBClient>(unusable);

  int errors = 0;
  std::shared_ptr<AsyncOperation> operation;
  operation = std::make_shared<SaveSessionsOperation>(
      sessionsRepository(failing), Sessions{makeSession("v", 5)}, [] { FAIL(); },
      [&](const ReplayError& error) {
        ++errors;
        EXPECT_TRUE(operation->isFinished());
        EXPECT_TRUE(
            error.is(CoreDataClientError::kName, CoreDataClientError::invalidCoreDataStack));
      });
  operation->start();
  EXPECT_EQ(errors, 1);
  // A single entry shows that the save was tried once and that no other call was made to the
  // client.
  EXPECT_EQ(failing->calls(), std::vector<std::string>{"save"});
  const auto lines = logger_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "It was not possible to save all sessions due to error: " + unusable.description());
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::severe));
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::replayPersistence));
  // Reads from the real store of the fixture, where a stored failure line for this visit would
  // appear.
  EXPECT_TRUE(storedLogs(VisitId{"v", 5, -1}).empty());
}

TEST_F(SessionAndRecordReadsTest, GetAllLogsReadsOnlyTheVisitsLines) {
  // The visit text has to match in full. "v_5-0" begins with "v_5" but belongs to another
  // sequence, so its line must stay out of the result.
  const std::vector<std::shared_ptr<Log>> logs = {
      std::make_shared<Log>("v_5", platform::Date(10), "first"),
      std::make_shared<Log>("v_6", platform::Date(11), "other visit"),
      std::make_shared<Log>("v_5-0", platform::Date(12), "other sequence"),
      std::make_shared<Log>("v_5", platform::Date(13), "second")};
  ASSERT_TRUE(client()->save(logs, LogMapper()).isSuccess());
  EXPECT_EQ(storedLogs(VisitId{"v", 5, -1}), (std::vector<std::string>{"v_5 first", "v_5 second"}));
  EXPECT_TRUE(storedLogs(VisitId{"w", 5, -1}).empty());
  // A failed log read also delivers an empty list, so the empty answer above counts as a true "no
  // lines" only when nothing severe was logged.
  EXPECT_TRUE(severeLines().empty());
}

// This operation has a single closure and no way to hand over an error. A failure reaches the
// caller as an empty list, and the severe line is what tells it apart from a visit without logs.
TEST_F(SessionAndRecordReadsTest, AFailedLogReadIsLoggedAndDeliversAnEmptyList) {
  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  const auto cases = readFailures();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case expects exactly one line, so the line of the previous case has to go.
    logger_->clear();
    int calls = 0;
    std::shared_ptr<AsyncOperation> operation;
    operation = std::make_shared<GetAllLogsOperation>(
        VisitId{"v", 5, -1},
        std::make_shared<LogRepository>(std::make_shared<ScriptedDBClient>(unusable), test.queries),
        [&](const std::vector<std::shared_ptr<Log>>& logs) {
          ++calls;
          EXPECT_TRUE(operation->isFinished());
          EXPECT_TRUE(logs.empty());
        });
    operation->start();
    EXPECT_EQ(calls, 1);
    const auto lines = logger_->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "It was not possible to retrieve logs due to error: " + test.expected.description());
    EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::severe));
    EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::replayPersistence));
  }
}

TEST_F(SessionAndRecordReadsTest, GetAllSelfMonitoringReadsEveryRecord) {
  // Takes the client as a parameter, so the same read serves the empty store, the filled store and
  // the failing client.
  auto read = [&](std::shared_ptr<DBClient> client) {
    return runListOperation<SelfMonitoringSerializedData>([&](auto onSuccess, auto onError) {
      return std::make_shared<GetAllSelfMonitoringOperation>(
          std::make_shared<SelfMonitoringSerializedDataRepository>(
              std::move(client), "DBSelfMonitoringSerializedData", queries_),
          onSuccess, onError);
    });
  };
  // With no records the success closure still runs once, with an empty list.
  const auto empty = read(client());
  EXPECT_TRUE(empty.succeeded);
  EXPECT_EQ(empty.calls, 1);
  EXPECT_TRUE(empty.items.empty());

  // The second record has no visit text. It must come back as well, because this read is not
  // limited to a visit.
  const std::vector<std::shared_ptr<SelfMonitoringSerializedData>> records = {
      std::make_shared<SelfMonitoringSerializedData>("v_5", platform::Date(100), "a"),
      std::make_shared<SelfMonitoringSerializedData>(std::nullopt, platform::Date(200), "b")};
  ASSERT_TRUE(client()->save(records, SelfMonitoringSerializedDataMapper()).isSuccess());
  const auto outcome = read(client());
  ASSERT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(outcome.finishedBeforeEveryCall);
  std::vector<std::string> data;
  for (const auto& record : outcome.items) data.push_back(record->data());
  // Sorted so that the comparison does not rest on the order of the rows.
  std::sort(data.begin(), data.end());
  EXPECT_EQ(data, (std::vector<std::string>{"a", "b"}));

  const auto unusable = CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack);
  // Clears what the earlier saves and reads may have logged, so that the failure's line is the
  // only one counted.
  logger_->clear();
  const auto failed = read(std::make_shared<ScriptedDBClient>(unusable));
  EXPECT_FALSE(failed.succeeded);
  EXPECT_EQ(failed.calls, 1);
  EXPECT_TRUE(failed.finishedBeforeEveryCall);
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(
      failed.error->is(CoreDataClientError::kName, CoreDataClientError::invalidCoreDataStack));
  const auto lines = logger_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "It was not possible to retrieve monitoring data due to error: " +
                                  unusable.description());
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::severe));
  // This failure is logged under the sessionReplay category, whereas the failed session save and
  // the failed log read use replayPersistence.
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::sessionReplay));
}

}  // namespace
}  // namespace qvx::replay::operations_test
