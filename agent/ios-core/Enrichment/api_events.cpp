/*
 * Builds two kinds of app-reported event by handing fixed marker attributes and the app's values
 * to their base class at construction.
 */
#include "agent/ios-core/Enrichment/api_events.h"

namespace qvx {

// The base is initialised before the members, so type is copied into event.type before it is moved
// into type_.
BizEvent::BizEvent(std::string type, platform::ValueDict customAttributes,
                   DispatchType dispatchType)
    : StoredAttributesEvent({{"event.kind", "BIZ_EVENT"}, {"event.type", type}},
                            std::move(customAttributes)),
      type_(std::move(type)),
      dispatchType_(dispatchType) {}

SessionPropertyEvent::SessionPropertyEvent(platform::ValueDict attributes,
                                           const platform::ValueDict& additionalAttributes)
    : StoredAttributesEvent({{"characteristics.has_session_properties", true},
                             {"characteristics.is_api_reported", true}},
                            std::move(attributes)) {
  // try_emplace leaves keys that are already present alone, so attributes_ wins over an additional
  // value.
  for (const auto& [key, value] : additionalAttributes) attributes_.try_emplace(key, value);
}

}  // namespace qvx
