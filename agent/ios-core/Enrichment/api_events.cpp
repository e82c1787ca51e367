#include "agent/ios-core/Enrichment/api_events.h"

namespace qvx {

BizEvent::BizEvent(std::string type, platform::ValueDict customAttributes,
                   DispatchType dispatchType)
    : attributes_{{"event.kind", "BIZ_EVENT"}, {"event.type", type}},
      type_(std::move(type)),
      customAttributes_(std::move(customAttributes)),
      dispatchType_(dispatchType) {}

SessionPropertyEvent::SessionPropertyEvent(platform::ValueDict attributes,
                                           const platform::ValueDict& additionalAttributes)
    : attributes_{{"characteristics.has_session_properties", true},
                  {"characteristics.is_api_reported", true}},
      customAttributes_(std::move(attributes)) {
  for (const auto& [key, value] : additionalAttributes) attributes_.try_emplace(key, value);
}

}  // namespace qvx
