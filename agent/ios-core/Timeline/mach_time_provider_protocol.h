#pragma once

namespace qvx {

// Source of monotonic time that keeps counting while the device sleeps.
class MachTimeProviderProtocol {
 public:
  virtual ~MachTimeProviderProtocol() = default;
  // Seconds of continuous machine time.
  virtual double getMachTime() const = 0;
};

}  // namespace qvx
