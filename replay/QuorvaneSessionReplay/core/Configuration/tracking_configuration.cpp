/*
 * Puts the tracking settings back to their built-in values through the ordinary setters, so
 * whatever a setter does on assignment also happens on a reset; a setting not listed in the method
 * keeps its current value.
 */
#include "replay/QuorvaneSessionReplay/core/Configuration/tracking_configuration.h"

namespace qvx::replay {

void TrackingConfiguration::resetToDefaults() {
  setLongRetentionTime(kDefaultLongRetentionTime);
  setShortRetentionTime(kDefaultShortRetentionTime);
  setLocalStorageLimitInKb(kDefaultLocalStorageLimitInKb);
  setCompressionQuality(kDefaultCompressionQuality);
  setMinPOISize(kDefaultMinPOISize);
  setMinPOITime(kDefaultMinPOITime);
  setTransmissionMode(TransmissionMode::anyNetwork);
  setMaxBeaconSizeBytes(kDefaultMaxBeaconSizeBytes);
  setClusterSupportedDataProtocolVersion(kDefaultClusterSupportedDataProtocolVersion);
  setSelfMonitoring(0);
  setColorMaskingEnabled(false);
}

}  // namespace qvx::replay
