#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/runtime/object.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/tracking_configuration.h"

namespace qvx::replay {

// How storage, capture and sync code reach the current tracking configuration. Readers take the
// one field they need at the moment of use; nothing is copied, so every read sees the latest
// change.
class TrackingConfigurationDataSource {
 public:
  virtual ~TrackingConfigurationDataSource() = default;
  virtual std::shared_ptr<TrackingConfiguration> trackingConfiguration() const = 0;
};

// The masked views of the current masking configuration.
class MasklistDataSource {
 public:
  virtual ~MasklistDataSource() = default;
  // The masked view identifiers at masking level 2; empty at any other level.
  virtual std::set<std::string> getMasklist() const = 0;
  // Whether a view or layer matches a default masking condition.
  virtual bool matchesMaskingCondition(const platform::Id& viewOrLayer) const = 0;
};

// The views exempt from masking in the current masking configuration.
class NonMasklistDataSource {
 public:
  virtual ~NonMasklistDataSource() = default;
  // The non-masked view identifiers at masking level 2; empty at any other level.
  virtual std::set<std::string> getNonMasklist() const = 0;
};

}  // namespace qvx::replay
