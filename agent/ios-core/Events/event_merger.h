#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/ios-core/Events/event_validator.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// The attributes after the app's modifiers, as the merge took them over.
struct EventInformation {
  platform::ValueDict attributes;
  // Keys whose value the modifiers changed or removed with effect.
  std::vector<std::string> overriddenKeys;
  // Keys whose change was refused, or that the field limit removed.
  DroppedKeysInfo droppedKeys;
};

// Decides which of a modifier's changes count: an app may change, add and remove properties of
// the event's namespace and replace "url.full" and "exception.stack_trace"; nothing else.
struct EventMerger {
  // Both dictionaries are taken over (moved in by callers that no longer need them).
  static EventInformation merge(platform::ValueDict originalAttributes,
                                platform::ValueDict modified, std::int64_t fieldLimit,
                                LoggerProtocol* logger);
};

}  // namespace qvx
