#pragma once

namespace qvx {

// The configuration store as the core agent's start asks it.
class ConfigurationManageable {
 public:
  virtual ~ConfigurationManageable() = default;
  // True only when a stored configuration names an application id other than the configured one.
  virtual bool didChangeEnvironment() = 0;
  // Remove the stored configuration of protocol version 3 or 4, on the store's own queue.
  virtual void removeConfigV3() = 0;
  virtual void removeConfigV4() = 0;
};

}  // namespace qvx
