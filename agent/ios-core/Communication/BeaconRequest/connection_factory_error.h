#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/ns_error.h"

namespace qvx {

// Why an event request could not be prepared.
struct ConnectionFactoryError {
  enum class Kind {
    uncompressableBody,
    invalidBeaconURL,
    cannotCreateBeaconURL,
    unexistingBeaconURL,
    unexistingApplicationId,
    invalidConfigurationURL,
    compressedNilBody,
  };

  Kind kind;
  // uncompressableBody: the compressor's error.
  std::optional<platform::NSError> cause;

  // "Beacon url must be created", "Error compressing body: <the compressor's error>", ...
  std::string errorDescription() const;
  bool operator==(const ConnectionFactoryError& other) const {
    return kind == other.kind;
  }
};

}  // namespace qvx
