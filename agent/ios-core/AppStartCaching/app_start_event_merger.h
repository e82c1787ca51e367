#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// Merges a cross-platform layer's app start into the native one. Never fails the caller: where it
// refuses, it answers the native attributes unchanged.
struct AppStartEventMerger {
  // The cross-platform fields over the native attributes, the listed keys shifted onto the native
  // time line, start and duration spanning both starts.
  static platform::ValueDict merge(const platform::ValueDict& native,
                                   const platform::ValueDict& crossPlatform,
                                   const std::vector<std::string>& keys,
                                   const std::shared_ptr<LoggerProtocol>& logger);

  // A copy of `fields` in which each listed key that is there holds its number plus `offset`; a
  // value that is no number stays and is logged.
  static platform::ValueDict adaptedAttributes(const platform::ValueDict& fields,
                                               const std::vector<std::string>& keys,
                                               std::int64_t offset,
                                               const std::shared_ptr<LoggerProtocol>& logger);
};

}  // namespace qvx
