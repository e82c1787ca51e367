#pragma once

// A store client that records every call and answers the scripted result: with `failure` set,
// every call fails with it; otherwise fetches find no rows and saves save nothing.

#include <optional>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"

namespace qvx::replay::operations_test {

class ScriptedDBClient : public DBClient {
 public:
  explicit ScriptedDBClient(std::optional<ReplayError> failure = std::nullopt)
      : failure_(std::move(failure)) {}

  const std::vector<std::string>& calls() const { return calls_; }

  DBResult<void> deleteEntities(const std::string& entityName,
                                const std::shared_ptr<const DBQuery>&) override {
    return answer("delete " + entityName);
  }
  DBResult<void> resetStore() override { return answer("resetStore"); }

 protected:
  DBResult<void> fetchRows(const std::string& entityName, const DBQuery*,
                           const RowsBody& body) override {
    auto result = answer("fetch " + entityName);
    if (result.isSuccess()) body({});
    return result;
  }
  DBResult<void> saveWith(const MapBody&) override { return answer("save"); }

 private:
  DBResult<void> answer(std::string call) {
    calls_.push_back(std::move(call));
    return failure_ ? DBResult<void>::failure(*failure_) : DBResult<void>::success();
  }
  std::optional<ReplayError> failure_;
  std::vector<std::string> calls_;
};

// A query factory that refuses every kind.
class RefusingQueryFactory : public DBQueryFactory {
 public:
  std::shared_ptr<DBQuery> makeQuery(const DBQueryType&) const override {
    throw CoreDataQueryError::error(CoreDataQueryError::unrecognizedQueryType);
  }
};

}  // namespace qvx::replay::operations_test
