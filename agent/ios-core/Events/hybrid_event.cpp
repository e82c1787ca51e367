/*
 * Keeps an event's field dictionaries and guards the attributes with a mutex, so that one thread
 * can write the user action id while another takes a copy of them.
 */
#include "agent/ios-core/Events/hybrid_event.h"

#include <utility>

namespace qvx {

HybridEvent::HybridEvent(platform::ValueDict attributes, platform::ValueDict customAttributes,
                         DispatchType dispatchType)
    : attributes_(std::move(attributes)),
      customAttributes_(std::move(customAttributes)),
      dispatchType_(dispatchType) {}

platform::ValueDict HybridEvent::attributes() const {
  std::lock_guard guard(lock_);
  return attributes_;
}

void HybridEvent::tag(const std::string& userActionId) {
  std::lock_guard guard(lock_);
  attributes_["user_action.instance_id"] = platform::Value(userActionId);
}

}  // namespace qvx
