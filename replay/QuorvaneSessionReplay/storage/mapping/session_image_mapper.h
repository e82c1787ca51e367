#pragma once

#include <memory>

#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session_image.h"

namespace qvx::replay {

// A session's screenshot reference and its DBSessionImage row.
class SessionImageMapper {
 public:
  using Model = SessionImage;
  using Entity = DBSessionImage;
  using Context = platform::NSManagedObjectContext;

  // The image's row, found by identifier, or made and added to its session's row (made too when
  // missing). Throws PersistenceError::fetchWithError, or MapperError::invalidRelationOrEntityName
  // for a new image whose session is gone.
  std::shared_ptr<DBSessionImage> toEntity(const SessionImage& image, Context& context) const;
  // Without a session; an absent screenshot id reads as "".
  std::shared_ptr<SessionImage> toModel(const DBSessionImage& entity) const;
};

}  // namespace qvx::replay
