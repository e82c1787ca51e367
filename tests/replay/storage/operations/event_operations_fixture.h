#pragma once

// The event operations over a real store in the sandbox: the repositories, the log manager of a
// current session, and the event factory; plus a client whose store never loaded.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "replay/QuorvaneSessionReplay/storage/checkpoints_repository.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::event_operations_test {

// How an operation ended: the closure calls, whether each came after finish(), and the error.
struct ClosureRecord {
  int successes = 0;
  int errors = 0;
  bool finishedBeforeEveryCall = true;
  std::optional<ReplayError> error;
  int calls() const { return successes + errors; }
};

class EventOperationsTest : public store_test::ReplayStoreTest {
 protected:
  void SetUp() override {
    ReplayStoreTest::SetUp();
    session_ = std::make_shared<Session>(VisitId{"visitor", 7, -1}, SessionState::recording, 375,
                                         812);
  }

  std::shared_ptr<EventsRepository> eventsRepository(std::shared_ptr<DBClient> client) {
    return std::make_shared<EventsRepository>(std::move(client), queries_);
  }
  std::shared_ptr<LogManager> logManager(std::shared_ptr<DBClient> client) {
    return std::make_shared<LogManager>(current_,
                                        std::make_shared<LogRepository>(std::move(client), queries_));
  }
  std::shared_ptr<EventOperationFactory> eventFactory(std::shared_ptr<DBClient> client) {
    return std::make_shared<EventOperationFactory>(eventsRepository(client), logManager(client),
                                                   nullptr);
  }

  // A client over a model that does not exist: its store never loads and every call fails with
  // invalidCoreDataStack. Its own load line is dropped from the recording.
  std::shared_ptr<CoreDataClient> unloadedClient() {
    auto client = makeClient(nullptr, platform::URL::fileURLWithPath(
                                          platform::AppSandbox::temporaryDirectory() + "/None.momd",
                                          true));
    (void)client->deleteEntities("DBEvent", nullptr);
    logger_->clear();
    return client;
  }

  // Runs the operation that `make` builds with closures that record into the result.
  template <class Make>
  ClosureRecord run(Make make) {
    ClosureRecord record;
    std::shared_ptr<AsyncOperation> operation;
    auto note = [&] {
      record.finishedBeforeEveryCall = record.finishedBeforeEveryCall && operation->isFinished();
    };
    operation = make(
        [&](auto&&...) {
          note();
          ++record.successes;
        },
        [&](const ReplayError& error) {
          note();
          ++record.errors;
          record.error = error;
        });
    operation->start();
    return record;
  }

  // Gets the events of the session through the factory's get case, newest first.
  std::vector<std::shared_ptr<Event>> storedEvents(const std::shared_ptr<DBClient>& client) {
    std::vector<std::shared_ptr<Event>> events;
    const auto record = run([&](auto onSuccess, auto onError) {
      return eventFactory(client)->makeOperation(EventOperationType::get(
          query(CoreDataQueryType::getEvents(session_->visitId(), false)),
          [&events, onSuccess](const EventList& found) {
            events = found;
            onSuccess();
          },
          onError));
    });
    EXPECT_EQ(record.successes, 1);
    return events;
  }

  // The replay log lines stored for the session.
  std::vector<std::string> storedLogLines() {
    std::vector<std::string> lines;
    auto result = client()->fetch("DBLog", nullptr, LogMapper());
    EXPECT_TRUE(result.isSuccess());
    if (result.isSuccess()) {
      for (const auto& log : result.value()) lines.push_back(log->visitId() + " " + log->value());
    }
    return lines;
  }

  std::vector<testing::RecordingLegacyLogger::Line> severeLines() const {
    std::vector<testing::RecordingLegacyLogger::Line> lines;
    for (const auto& line : logger_->lines()) {
      if (line.level == static_cast<std::int64_t>(LogLevel::severe)) lines.push_back(line);
    }
    return lines;
  }

  std::shared_ptr<CoreDataQueryFactory> queries_ = std::make_shared<CoreDataQueryFactory>();
  std::shared_ptr<CurrentSessionDataSourceImpl> current_ =
      std::make_shared<CurrentSessionDataSourceImpl>();
  std::shared_ptr<Session> session_;
};

}  // namespace qvx::replay::event_operations_test
