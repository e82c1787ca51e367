/*
 * Builds a ReplayError for each mapping failure, with the enum case as its code and a fixed text;
 * only the entity mismatch puts a name into its text.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"

namespace qvx::replay {

ReplayError MapperError::makeInvalidRelationBetweenEntityAndMapper(const std::string& entityName) {
  return ReplayError(kName, invalidRelationBetweenEntityAndMapper,
                     "The entity " + entityName +
                         " retrieved from Coredata is not the type expected by the mapper");
}

ReplayError MapperError::error(Case which) {
  switch (which) {
    case invalidRelationBetweenEntityAndMapper:
      return makeInvalidRelationBetweenEntityAndMapper("");
    case invalidTypeOfEvent:
      return ReplayError(kName, which, "Event type not found for mapping");
    case invalidTypeOfBeacon:
      return ReplayError(kName, which, "Wrong beacon type format");
    case invalidRelationOrEntityName:
      return ReplayError(kName, which, "Missing parent relation or invalid entity descriptor");
    // Leaves the switch so that the return below also serves a value outside the listed cases;
    // every path thus ends in an error.
    case invalidSessionId:
      break;
  }
  return ReplayError(kName, invalidSessionId, "Invalid sessionId received from DBSession object");
}

}  // namespace qvx::replay
