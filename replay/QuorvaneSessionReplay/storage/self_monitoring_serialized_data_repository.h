#pragma once

#include <memory>
#include <string>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"

namespace qvx::replay {

// The store of serialised self-monitoring data, made anew for each self-monitoring factory.
class SelfMonitoringSerializedDataRepository : public DBRepository {
 public:
  SelfMonitoringSerializedDataRepository(std::shared_ptr<DBClient> dbClient,
                                         std::string selfMoEntity,
                                         std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)),
        selfMoEntity_(std::move(selfMoEntity)) {}

  const std::string& selfMoEntity() const { return selfMoEntity_; }

 private:
  std::string selfMoEntity_;
};

}  // namespace qvx::replay
