#pragma once

#include <cstdint>
#include <string>

namespace qvx {

// The agent's release: major version and sprint, and the full version text.
class VersionProviding {
 public:
  virtual ~VersionProviding() = default;
  virtual std::int64_t major() const = 0;
  virtual std::int64_t sprint() const = 0;
  virtual std::string agentVersion() const = 0;
};

// The core module's own version.
class VersionProvider final : public VersionProviding {
 public:
  std::int64_t major() const override { return 8; }
  std::int64_t sprint() const override { return 349; }
  std::string agentVersion() const override { return "8.349.1.1003"; }
};

}  // namespace qvx
