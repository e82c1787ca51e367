#pragma once

#include <map>
#include <string>

namespace qvx {

// Process-environment variables by name; ordered by name.
using EnvironmentDict = std::map<std::string, std::string, std::less<>>;

class EnvironmentReading {
 public:
  virtual ~EnvironmentReading() = default;
  // The variables whose name is a configuration key, with their values as text.
  virtual EnvironmentDict readProcessEnvironment() const = 0;
};

}  // namespace qvx
