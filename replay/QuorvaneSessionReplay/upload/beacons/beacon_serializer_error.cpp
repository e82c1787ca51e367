/*
 * Maps each case to a ReplayError made of the shared name, the case's number as code and a fixed
 * text. The error is returned, not thrown; throwing is left to the caller.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"

namespace qvx::replay {

ReplayError BeaconSerializerError::error(Case which) {
  switch (which) {
    case nonUtf8CharacterError:
      return ReplayError(kName, which, "Failed to serialize beacon due to a non utf8 character");
    case emptySession:
      return ReplayError(kName, which, "Session without events");
    case sessionDataError:
      return ReplayError(kName, which, "Session Dictionary is not a valid JSON");
    case noDataError:
      return ReplayError(kName, which, "Beacon is empty");
    case noBeacon:
      return ReplayError(kName, which, "No Beacon created");
    case invalidMaxBeaconSize:
      return ReplayError(kName, which, "Max beacon size is smaller than header size");
    case unsplittableBeacon:
      return ReplayError(kName, which, "Beacon cannot be splitted");
    case unwritableField:
      return ReplayError(kName, which, "Beacon field cannot be written");
  }
  // Reached by a value that matches no case above, including a new case added without its own
  // branch; its description is then empty.
  return ReplayError(kName, which, "");
}

}  // namespace qvx::replay
