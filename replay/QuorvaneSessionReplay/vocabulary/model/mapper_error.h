#pragma once

#include <cstdint>
#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// The errors of converting between the replay's models and the object store's rows. Mappers and
// the object store client throw them; callers of a fetch or a save receive them unchanged.
struct MapperError {
  static constexpr const char* kName = "MapperError";
  enum Case : std::int64_t {
    invalidRelationBetweenEntityAndMapper = 0,
    invalidTypeOfEvent = 1,
    invalidTypeOfBeacon = 2,
    invalidRelationOrEntityName = 3,
    invalidSessionId = 4,
  };
  // A fetched row is not of the mapper's entity (or the client is gone).
  static ReplayError makeInvalidRelationBetweenEntityAndMapper(const std::string& entityName);
  // Every other case; invalidRelationBetweenEntityAndMapper here names no entity.
  static ReplayError error(Case which);
};

}  // namespace qvx::replay
