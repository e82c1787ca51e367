#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

platform::ValueDict combinedAttributes(const BeaconEventBuildable& event) {
  platform::ValueDict combined = event.attributes();
  for (auto& entry : event.customAttributes()) combined.insert(entry);
  return combined;
}

LegacyBeaconEventBuildable::LegacyBeaconEventBuildable(const BeaconEventBuildable& event)
    : attributes_{{"qv.support.is_legacy_api_reported", true}},
      customAttributes_(event.customAttributes()),
      dispatchType_(event.dispatchType()) {
  for (auto& entry : event.attributes()) attributes_.insert(entry);
}

}  // namespace qvx
