#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/db_repository.h"

namespace qvx::replay {

class DBQuery;
class SelfMonitoringSerializedData;

// The store of serialised self-monitoring data, made anew for each self-monitoring factory.
class SelfMonitoringSerializedDataRepository : public DBRepository {
 public:
  SelfMonitoringSerializedDataRepository(std::shared_ptr<DBClient> dbClient,
                                         std::string selfMoEntity,
                                         std::shared_ptr<DBQueryFactory> dbQueryFactory)
      : DBRepository(std::move(dbClient), std::move(dbQueryFactory)),
        selfMoEntity_(std::move(selfMoEntity)) {}

  const std::string& selfMoEntity() const { return selfMoEntity_; }

  // The query that selects exactly these records: their identifiers in list order, one per
  // record, duplicates included. Throws the query factory's error.
  std::shared_ptr<DBQuery> makeRemoveQuery(
      const std::vector<std::shared_ptr<SelfMonitoringSerializedData>>& records) const;

  // Deletes the stored records with the records' identifiers, then calls exactly one closure.
  void remove(const std::vector<std::shared_ptr<SelfMonitoringSerializedData>>& records,
              const SuccessHandler& onSuccess, const ErrorHandler& onError) const;

 private:
  std::string selfMoEntity_;
};

}  // namespace qvx::replay
