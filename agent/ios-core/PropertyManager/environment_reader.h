#pragma once

#include "agent/ios-core/PropertyManager/environment_reading.h"

namespace qvx {

// Reads the configuration keys from the process environment (platform::ProcessInfo).
class EnvironmentReader final : public EnvironmentReading {
 public:
  EnvironmentDict readProcessEnvironment() const override;
};

}  // namespace qvx
