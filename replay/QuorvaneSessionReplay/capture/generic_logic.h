#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

// Records the named events of cross-platform layers as `generic` events; one per request, made by
// the Assembly's makeGenericLogic(). No trigger gate: the layer has its own. The layer's own image,
// when it brings one that decodes, is stored as it is (no masks; masking it is the layer's duty),
// JPEG-encoded and described by the key window's frame; otherwise the key window is captured.
// Main thread only.
class GenericLogic : public SessionCaptureLogic {
 public:
  GenericLogic(std::shared_ptr<EventTracker> eventTracker,
               std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)) {}

  // Records a generic event named `name` at `timestampMs` (milliseconds since 1970, divided in
  // floating point; now when absent) with the encoded image `screenshot`, or with a capture of the
  // key window when absent or undecodable; `completion` (may be empty) runs when the event has
  // been handed on, and when it is dropped for want of a session or a window. Off the main thread:
  // the forced SEVERE line with the thread, TrackCustomEventError.notInMainThread answered and
  // nothing else (the completion does not run).
  virtual std::optional<ReplayError> trackEvent(const std::string& name,
                                                std::optional<std::int64_t> timestampMs,
                                                std::optional<platform::Bytes> screenshot,
                                                std::function<void()> completion);
};

}  // namespace qvx::replay
