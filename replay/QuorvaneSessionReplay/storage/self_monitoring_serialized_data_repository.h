#pragma once

#include <memory>
#include <string>
#include <utility>

namespace qvx::replay {

class DBClient;
class DBQueryFactory;

// The store of serialised self-monitoring data, made anew for each self-monitoring factory.
// A placeholder: a later change fills in its operations.
class SelfMonitoringSerializedDataRepository {
 public:
  SelfMonitoringSerializedDataRepository(std::shared_ptr<DBClient> dbClient,
                                         std::string selfMoEntity,
                                         std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : dbClient_(std::move(dbClient)),
        selfMoEntity_(std::move(selfMoEntity)),
        dbQueryFactory_(std::move(dbQueryFactory)) {}
  virtual ~SelfMonitoringSerializedDataRepository() = default;

  SelfMonitoringSerializedDataRepository(const SelfMonitoringSerializedDataRepository&) = delete;
  SelfMonitoringSerializedDataRepository& operator=(const SelfMonitoringSerializedDataRepository&) =
      delete;

  const std::shared_ptr<DBClient>& dbClient() const { return dbClient_; }
  const std::string& selfMoEntity() const { return selfMoEntity_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }

 private:
  std::shared_ptr<DBClient> dbClient_;
  std::string selfMoEntity_;
  std::shared_ptr<DBQueryFactory> dbQueryFactory_;
};

}  // namespace qvx::replay
