#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace platform {
class Bundle;
}

namespace qvx {

// Settings derived from several keys, a table or the loaded frameworks; computed on every read.
class PropertyManagerAdvancedAccessProtocol {
 public:
  using Bundles = std::vector<std::shared_ptr<platform::Bundle>>;

  virtual ~PropertyManagerAdvancedAccessProtocol() = default;

  // QVXApplicationName, else CFBundleName, else CFBundleDisplayName, else QVXApplicationID.
  virtual std::string configuredApplicationName() const = 0;
  // The session-replay framework's four-part version from the first bundle named
  // "QuorvaneSessionReplay" that carries one; empty when there is none or it is malformed.
  virtual std::string getReplayAgentVersionString(const Bundles& bundles) const = 0;
  virtual std::vector<std::string> getReplayAgentVersion(const Bundles& bundles) const = 0;
  // The two-letter code of QVXFlavor; "pl" when absent or unknown.
  virtual std::string filteredFlavor() const = 0;
  virtual bool shouldAutoInstrumentViewContext() const = 0;
  virtual bool shouldInstrumentAnything() const = 0;
  virtual bool fusedShouldAllowSubclassTagging() const = 0;
  // One {"Url Name": text, "Filter": 4} per QVXURLFilters text.
  virtual platform::ValueArray urlFiltersDict() const = 0;

  bool shouldCacheAppStartEvent() const {
    std::string flavor = filteredFlavor();
    return flavor == "rn" || flavor == "fl";
  }
  bool shouldTrackNativeTouches() const {
    std::string flavor = filteredFlavor();
    return flavor == "pl" || flavor == "su";
  }
};

}  // namespace qvx
