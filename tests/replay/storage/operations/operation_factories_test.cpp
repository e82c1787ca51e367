// What the operation factories build: the case's values and the factory's dependencies in a new
// operation that is ready and has not run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/session_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/sessions_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/reasons_operation_factory.h"
#include "tests/replay/storage/operations/scripted_db_client.h"

namespace qvx::replay::operations_test {
namespace {

// Counts the calls of the closures handed to the factories.
struct ClosureCalls {
  // The session, plain and log closures all add to this one number, so it tells how many successes
  // were reported but not of which kind.
  int success = 0;
  int error = 0;
};

// Wires the session and log factories over one scripted client. Members are initialised in the
// order they are declared, so each must stay below the ones it is built from: the client and
// queries first, then the repositories, the log manager and log factory, and the session factory
// after them all. GoogleTest makes a new fixture for each test, so the counters and the client's
// calls start empty every time.
class OperationFactoriesTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedDBClient> client_ = std::make_shared<ScriptedDBClient>();
  std::shared_ptr<CoreDataQueryFactory> queries_ = std::make_shared<CoreDataQueryFactory>();
  std::shared_ptr<SessionsRepository> sessions_ =
      std::make_shared<SessionsRepository>(client_, "DBSession", queries_);
  std::shared_ptr<LogRepository> logs_ = std::make_shared<LogRepository>(client_, queries_);
  std::shared_ptr<LogManager> logManager_ =
      std::make_shared<LogManager>(std::make_shared<CurrentSessionDataSourceImpl>(), logs_);
  std::shared_ptr<LogOperationFactory> logFactory_ = std::make_shared<LogOperationFactory>(logs_);
  // The reason beacons are no concern of these operations: a factory without collaborators.
  std::shared_ptr<ReasonsOperationFactory> reasons_ =
      std::make_shared<ReasonsOperationFactory>(nullptr, nullptr, nullptr, nullptr);
  // The null arguments are enough because the tests build operations from this factory without
  // starting them.
  SessionOperationFactory sessionFactory_{sessions_,   nullptr,  logManager_,
                                          logFactory_, reasons_, nullptr};
  ClosureCalls calls_;

  // The closures made by these three helpers capture the fixture itself, so an operation holding
  // one must not call it after the test has ended.
  GetAllSessionsOperation::SuccessHandler onSessions() {
    return [this](const GetAllSessionsOperation::Items&) { ++calls_.success; };
  }
  std::function<void()> onDone() {
    return [this] { ++calls_.success; };
  }
  std::function<void(const ReplayError&)> onError() {
    return [this](const ReplayError&) { ++calls_.error; };
  }
};

TEST_F(OperationFactoriesTest, GetAllSessionsAndTheGetAllCaseBuildEqualOperations) {
  // Two different visits, so the comparison below would notice a list that was shortened or
  // reordered on its way into the operation.
  const std::vector<VisitId> except = {{"v", 5, -1}, {"w", 6, 2}};
  const auto direct = sessionFactory_.getAllSessions(except, onSessions(), onError());
  const auto built = std::dynamic_pointer_cast<GetAllSessionsOperation>(
      sessionFactory_.makeOperation(SessionOperationType::getAll(except, onSessions(), onError())));
  ASSERT_TRUE(direct);
  ASSERT_TRUE(built);
  // Equal here means equal parts: the two routes must still give separate objects.
  EXPECT_NE(direct, built);
  for (const auto& operation : {direct, built}) {
    EXPECT_EQ(operation->sessionsRepository(), sessions_);
    EXPECT_EQ(operation->logManager(), logManager_);
    EXPECT_EQ(operation->exceptSessionIds(), except);
    EXPECT_EQ(operation->state(), OperationState::ready);
    // The handlers are called by hand, without starting the operation. Two operations with one
    // call of each handler make 2 successes and 2 errors, which shows that neither route swapped
    // or dropped a closure.
    operation->onSuccessHandler()({});
    // The closure ignores which error it receives, so the choice of error has no effect on the
    // count.
    operation->onErrorHandler()(
        CoreDataClientError::error(CoreDataClientError::invalidCoreDataStack));
  }
  // Both hold the closures they were given.
  EXPECT_EQ(calls_.success, 2);
  EXPECT_EQ(calls_.error, 2);
  EXPECT_TRUE(client_->calls().empty());
}

TEST_F(OperationFactoriesTest, EachCaseBuildsItsOperationOverTheFactorysDependencies) {
  const auto session = std::make_shared<Session>(VisitId{"v", 5, -1}, SessionState::full, 1, 2);
  const auto save = std::dynamic_pointer_cast<SaveSessionsOperation>(
      sessionFactory_.makeOperation(SessionOperationType::save({session}, onDone(), onError())));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->sessionsRepository(), sessions_);
  // The elements are shared pointers, so the operation must hold this very session.
  EXPECT_EQ(save->sessions(), std::vector<std::shared_ptr<Session>>{session});

  // The generic lambda fits whatever the log handler takes, so the test need not spell out that
  // type.
  const auto logs = std::dynamic_pointer_cast<GetAllLogsOperation>(
      logFactory_->makeOperation(LogOperationType::getAll(VisitId{"v", 5, 1}, [](const auto&) {})));
  ASSERT_TRUE(logs);
  EXPECT_EQ(logs->logRepository(), logs_);
  EXPECT_EQ(logs->visitId(), (VisitId{"v", 5, 1}));
}

TEST_F(OperationFactoriesTest, TwoCallsGiveTwoDistinctOperationsReadyAndNeverStarted) {
  // Each entry pairs a label with a closure that builds a new operation whenever it is called. The
  // common return type is the base class, which lets one loop check kinds that have different
  // concrete types.
  const std::vector<std::pair<std::string, std::function<std::shared_ptr<AsyncOperation>()>>>
      kinds = {
          {"sessions getAll",
           [&] {
             // The list of excluded visits is empty, and so is the list of sessions in the save
             // entry below: an empty input must still give an operation, not null.
             return sessionFactory_.makeOperation(
                 SessionOperationType::getAll({}, onSessions(), onError()));
           }},
          {"sessions save",
           [&] {
             return sessionFactory_.makeOperation(
                 SessionOperationType::save({}, onDone(), onError()));
           }},
          {"logs getAll",
           [&] {
             return logFactory_->makeOperation(LogOperationType::getAll(
                 VisitId{"v", 5, -1}, [this](const auto&) { ++calls_.success; }));
           }},
      };
  for (const auto& [name, make] : kinds) {
    // Adds the label to any failure in this round, since the assertions are the same for all
    // entries.
    SCOPED_TRACE(name);
    // Building twice from the same closure would reveal a factory that kept and reused an
    // operation.
    const auto first = make();
    const auto second = make();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    for (const auto& operation : {first, second}) {
      EXPECT_EQ(operation->state(), OperationState::ready);
      // The state and the three flags are separate accessors, so they are checked side by side:
      // ready is true while executing and finished are false.
      EXPECT_TRUE(operation->isReady());
      EXPECT_FALSE(operation->isExecuting());
      EXPECT_FALSE(operation->isFinished());
    }
  }
  // All six operations, three kinds built twice, were given the success closure, and the four
  // session ones the error closure as well. Zero in both counters means that building called none
  // of them.
  EXPECT_EQ(calls_.success, 0);
  EXPECT_EQ(calls_.error, 0);
  EXPECT_TRUE(client_->calls().empty());
}

}  // namespace
}  // namespace qvx::replay::operations_test
