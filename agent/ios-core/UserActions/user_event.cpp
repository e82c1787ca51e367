/*
 * Merges an event's stored attributes once, in the constructor.
 */
#include "agent/ios-core/UserActions/user_event.h"

namespace qvx {

UserEvent::UserEvent(platform::ValueDict attributes, const platform::ValueDict& internalAttributes)
    : StoredAttributesEvent({}, std::move(attributes)) {
  attributes_["characteristics.is_api_reported"] = true;
  // try_emplace leaves a key that is already set, so an internal attribute cannot turn the
  // reported flag off.
  for (const auto& [key, value] : internalAttributes) attributes_.try_emplace(key, value);
  for (const auto& [key, value] : customAttributes_) {
    if (key.starts_with("event_properties")) {
      attributes_["characteristics.has_event_properties"] = true;
      break;
    }
  }
}

}  // namespace qvx
