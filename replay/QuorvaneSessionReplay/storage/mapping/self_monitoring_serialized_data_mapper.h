#pragma once

#include <memory>

#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"

namespace qvx::replay {

// A serialised self-monitoring record and its DBSelfMonitoringSerializedData row.
class SelfMonitoringSerializedDataMapper {
 public:
  using Model = SelfMonitoringSerializedData;
  using Entity = DBSelfMonitoringSerializedData;
  using Context = platform::NSManagedObjectContext;

  // The record's row, found by identifier or made. Throws PersistenceError::fetchWithError, or
  // MapperError::invalidRelationOrEntityName when the model has no such entity.
  std::shared_ptr<DBSelfMonitoringSerializedData> toEntity(const SelfMonitoringSerializedData& data,
                                                           Context& context) const;
  // An absent visit id stays absent; absent data reads as "", an absent time as 1970; the type's
  // raw value is taken as stored.
  std::shared_ptr<SelfMonitoringSerializedData> toModel(
      const DBSelfMonitoringSerializedData& entity) const;
};

}  // namespace qvx::replay
