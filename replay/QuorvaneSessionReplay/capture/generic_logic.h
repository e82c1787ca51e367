#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/core/Utility/replay_error.h"

namespace qvx::replay {

// Records the named events of cross-platform layers; one per request, made by the Assembly's
// makeGenericLogic(). A placeholder that the generic-event capture fills in later.
class GenericLogic : public SessionCaptureLogic {
 public:
  GenericLogic(std::shared_ptr<EventTracker> eventTracker,
               std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)) {}

  // Records a generic event named `name` at `timestampMs` (now when absent) with the encoded image
  // `screenshot`, or with a capture of the key window when absent; `completion` (may be empty)
  // runs when done. Answers the error that stopped it, none otherwise.
  virtual std::optional<ReplayError> trackEvent(const std::string& name,
                                                std::optional<std::int64_t> timestampMs,
                                                std::optional<platform::Bytes> screenshot,
                                                std::function<void()> completion) {
    (void)name;
    (void)timestampMs;
    (void)screenshot;
    (void)completion;
    return std::nullopt;
  }
};

}  // namespace qvx::replay
