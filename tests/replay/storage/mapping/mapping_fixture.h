#pragma once

// A real replay store in a sandbox (the store tests' fixture) with what the mapping and repository
// tests share: writing rows by hand, counting rows, sessions and their children, the mappers'
// trace lines, and a DBClient that records its calls and answers what a test scripts.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::mapping_test {

class MappingTest : public store_test::ReplayStoreTest {
 protected:
  // Runs `body` inside the store's context.
  void inContext(const std::function<void(platform::NSManagedObjectContext&)>& body) {
    auto context = client()->managedObjectContext();
    context->performBlockAndWait([&] { body(*context); });
  }
  // Writes rows by hand: runs `body` inside the context, then saves.
  void writeRows(const std::function<void(platform::NSManagedObjectContext&)>& body) {
    inContext([&](platform::NSManagedObjectContext& context) {
      body(context);
      std::optional<platform::NSError> error;
      ASSERT_TRUE(context.save(&error));
    });
  }
  template <class Row>
  static std::shared_ptr<Row> newRow(platform::NSManagedObjectContext& context,
                                     const std::string& entity, const std::string& id) {
    auto row = std::dynamic_pointer_cast<Row>(
        platform::NSEntityDescription::insertNewObjectForEntityForName(entity, context));
    row->setAgentIdentifier(id);
    return row;
  }
  std::size_t rowCount(const std::string& entity) {
    std::size_t count = 0;
    inContext([&](platform::NSManagedObjectContext& context) {
      std::optional<platform::NSError> error;
      const auto rows = context.executeFetchRequest(platform::NSFetchRequest(entity), &error);
      count = rows ? rows->size() : 0;
    });
    return count;
  }

  // The mappers' trace lines that start with one of `prefixes`, in order.
  std::vector<std::string> linesStartingWith(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    for (const auto& message : logger_->messages()) {
      for (const auto& prefix : prefixes) {
        if (message.rfind(prefix, 0) == 0) {
          out.push_back(message);
          break;
        }
      }
    }
    return out;
  }

  static std::shared_ptr<Session> makeSession(const std::string& visitor = "v",
                                              std::int64_t sessionId = 7,
                                              std::int64_t sessionSeq = 2) {
    return std::make_shared<Session>(VisitId{visitor, sessionId, sessionSeq},
                                     SessionState::recording, 375, 812);
  }
  template <class Models, class Mapper>
  void save(const Models& models, Mapper mapper) {
    const auto result = client()->save(models, mapper);
    ASSERT_TRUE(result.isSuccess()) << result.error().description();
  }
  template <class Mapper>
  auto fetchAll(const std::string& entity, Mapper mapper) {
    auto result = client()->fetch(entity, nullptr, mapper);
    EXPECT_TRUE(result.isSuccess()) << (result.isSuccess() ? "" : result.error().description());
    return result.isSuccess() ? result.value() : std::remove_cvref_t<decltype(result.value())>{};
  }
};

// A DBClient that touches no store: it records each call ("fetch <entity>", "save",
// "delete <entity>", "reset") and answers the scripted result (success unless told).
class ScriptedDBClient : public DBClient {
 public:
  std::vector<std::string> calls;
  std::optional<ReplayError> failure;

  DBResult<void> deleteEntities(const std::string& entityName,
                                const std::shared_ptr<const DBQuery>&) override {
    return answer("delete " + entityName);
  }
  DBResult<void> resetStore() override { return answer("reset"); }

 protected:
  DBResult<void> fetchRows(const std::string& entityName, const DBQuery*, const RowsBody&) override {
    return answer("fetch " + entityName);
  }
  DBResult<void> saveWith(const MapBody&) override { return answer("save"); }

 private:
  DBResult<void> answer(std::string call) {
    calls.push_back(std::move(call));
    return failure ? DBResult<void>::failure(*failure) : DBResult<void>::success();
  }
};

}  // namespace qvx::replay::mapping_test
