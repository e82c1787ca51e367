/*
 * Gives each kind of preparation failure a fixed sentence; only a failed compression adds detail,
 * from its cause.
 */
#include "agent/ios-core/Communication/BeaconRequest/connection_factory_error.h"

namespace qvx {

std::string ConnectionFactoryError::errorDescription() const {
  switch (kind) {
    case Kind::uncompressableBody:
      // The cause is optional; without one the text ends in "nil".
      return "Error compressing body: " + (cause ? cause->description() : std::string("nil"));
    case Kind::invalidBeaconURL:
      return "Unable to parse base URL";
    case Kind::cannotCreateBeaconURL:
      return "Beacon url must be created";
    case Kind::unexistingBeaconURL:
      return "Unable to access request url";
    case Kind::unexistingApplicationId:
      return "ApplicationId doesn't exist";
    case Kind::invalidConfigurationURL:
      return "Unable to build updated base URL for checksum";
    case Kind::compressedNilBody:
      return "Tried to compress nil body";
  }
  // Reached only for a value outside the enumerators, as the switch handles each of them.
  return "ConnectionFactoryError";
}

}  // namespace qvx
