#pragma once

#include <memory>

#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

// A beacon-data upload job and its DBBeaconDataJob row. The protocol version is kept in the
// row's signed 16 bits and read back unsigned, so every version round-trips.
class BeaconDataJobMapper {
 public:
  using Model = BeaconDataJob;
  using Entity = DBBeaconDataJob;
  using Context = platform::NSManagedObjectContext;

  // The job's row, found by identifier, or made and added to its session's row (made too when
  // missing). Throws PersistenceError::fetchWithError, or MapperError::invalidRelationOrEntityName
  // for a new job whose session is gone.
  std::shared_ptr<DBBeaconDataJob> toEntity(const BeaconDataJob& job, Context& context) const;
  // Without a session; absent data reads as empty, absent texts as "", absent times as 1970.
  std::shared_ptr<BeaconDataJob> toModel(const DBBeaconDataJob& entity) const;
};

}  // namespace qvx::replay
