#pragma once

#include <optional>
#include <string>

namespace qvx {

// The source of the cellular radio access technology.
class RadioAccessTechnologyProviderProtocol {
 public:
  virtual ~RadioAccessTechnologyProviderProtocol() = default;
  // The current technology's name; nothing without a cellular radio.
  virtual std::optional<std::string> fetchRadioAccessTechnology() = 0;
};

}  // namespace qvx
