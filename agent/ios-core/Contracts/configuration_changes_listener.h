#pragma once

namespace qvx {

struct BeaconResponseV4;

// Told of every version 4 configuration that the configuration manager has processed.
class ConfigurationChangesListener {
 public:
  virtual ~ConfigurationChangesListener() = default;
  virtual void configurationDidChange(const BeaconResponseV4& configuration) = 0;
};

}  // namespace qvx
