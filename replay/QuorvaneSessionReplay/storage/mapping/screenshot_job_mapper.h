#pragma once

#include <memory>

#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

// A screenshot upload job and its DBScreenshotJob row.
class ScreenshotJobMapper {
 public:
  using Model = ScreenshotJob;
  using Entity = DBScreenshotJob;
  using Context = platform::NSManagedObjectContext;

  // The job's row, found by identifier, or made and added to its session's row (made too when
  // missing). Throws PersistenceError::fetchWithError, or MapperError::invalidRelationOrEntityName
  // for a new job whose session is gone.
  std::shared_ptr<DBScreenshotJob> toEntity(const ScreenshotJob& job, Context& context) const;
  // Without a session; absent texts read as "", an absent time stamp as 1970.
  std::shared_ptr<ScreenshotJob> toModel(const DBScreenshotJob& entity) const;
};

}  // namespace qvx::replay
