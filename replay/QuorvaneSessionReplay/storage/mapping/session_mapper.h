#pragma once

#include <memory>

#include "platform/coredata/managed_object_context.h"
#include "replay/QuorvaneSessionReplay/storage/store/db_entities.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace qvx::replay {

// A session and its DBSession row. Every mapper that makes a new child row (event, job, image)
// finds its session's row through toEntity, so a new child also rewrites the session's
// attributes from the session in memory.
class SessionMapper {
 public:
  using Model = Session;
  using Entity = DBSession;
  using Context = platform::NSManagedObjectContext;

  // The session's row, found by identifier or made, with every attribute written from the
  // session (its relationships stay as they are). Throws PersistenceError::fetchWithError, or
  // MapperError::invalidRelationOrEntityName when the model has no session entity.
  std::shared_ptr<DBSession> toEntity(const Session& session, Context& context) const;

  // The session rebuilt with all its events, jobs and images, each linked back to it (duplicates
  // by identifier collapse to the first read). Throws MapperError::invalidSessionId for a stored
  // session text that does not parse, and MapperError::invalidTypeOfEvent for a plain event row
  // whose type names no kind.
  std::shared_ptr<Session> toModel(const DBSession& entity) const;
};

}  // namespace qvx::replay
