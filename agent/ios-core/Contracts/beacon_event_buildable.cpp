/*
 * Reads Boolean markers from event attributes and merges attribute dictionaries, with the entry
 * inserted first winning on a shared key.
 */
#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {
namespace {

bool isTrueIn(const platform::ValueDict& attributes, std::string_view key) {
  const auto found = attributes.find(key);
  return found != attributes.end() && found->second.asBool() == true;
}

}  // namespace

bool BeaconEventBuildable::attributeIsTrue(std::string_view key) const {
  return isTrueIn(attributes(), key);
}

bool StoredAttributesEvent::attributeIsTrue(std::string_view key) const {
  return isTrueIn(attributes_, key);
}

platform::ValueDict combinedAttributes(const BeaconEventBuildable& event) {
  platform::ValueDict combined = event.attributes();
  // insert leaves an existing key alone: {a: 1} with custom {a: 2, b: 3} gives {a: 1, b: 3}.
  for (auto& entry : event.customAttributes()) combined.insert(entry);
  return combined;
}

LegacyBeaconEventBuildable::LegacyBeaconEventBuildable(const BeaconEventBuildable& event)
    : StoredAttributesEvent({{"qv.support.is_legacy_api_reported", true}},
                            event.customAttributes()),
      dispatchType_(event.dispatchType()) {
  // The marker is already in place from the base constructor, so a wrapped entry with its key is
  // dropped.
  for (auto& entry : event.attributes()) attributes_.insert(entry);
}

}  // namespace qvx
