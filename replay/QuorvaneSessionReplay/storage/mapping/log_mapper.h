#pragma once

#include <memory>

#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/log.h"

namespace qvx::replay {

// A replay log line and its DBLog row.
class LogMapper {
 public:
  using Model = Log;
  using Entity = DBLog;
  using Context = platform::NSManagedObjectContext;

  // The line's row, found by identifier or made. Throws PersistenceError::fetchWithError, or
  // MapperError::invalidRelationOrEntityName when the model has no log entity.
  std::shared_ptr<DBLog> toEntity(const Log& log, Context& context) const;
  // Absent texts read as "", an absent time as 1970.
  std::shared_ptr<Log> toModel(const DBLog& entity) const;
};

}  // namespace qvx::replay
