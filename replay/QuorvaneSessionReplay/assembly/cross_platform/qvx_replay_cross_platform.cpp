/*
 * Lets callers that know only C types report events and orientation changes. Each function runs
 * its body inside an exception guard, turns the raw pointer and length into owned bytes, and
 * forwards to CrossPlatformSessionReplay. Name and image are copied before the return, so the
 * caller may then free its buffers.
 */
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/qvx_replay_cross_platform.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/text.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/cross_platform_session_replay.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace {

using qvx::replay::CrossPlatformSessionReplay;
using qvx::replay::SRLogger;

// Nothing may leave a C function as an exception: the caller cannot catch it, and the host app
// would end.
template <class F>
void guardedCEntry(const char* function, F&& body) noexcept {
  // Covers only what the body runs before it returns; blocks it leaves on the main queue run
  // outside this guard.
  try {
    body();
  } catch (const std::exception& error) {
    SRLogger::log(qvx::LogCategory::tracking,
                  std::string(function) + ": event dropped (" + error.what() + ")",
                  qvx::LogLevel::severe);
  } catch (...) {
    // Catches thrown values not derived from std::exception, which offer no message to log.
    SRLogger::log(qvx::LogCategory::tracking, std::string(function) + ": event dropped",
                  qvx::LogLevel::severe);
  }
}

// The caller's bytes, copied; none for a null pointer or a length of 0 or less.
std::optional<platform::Bytes> copiedBytes(const uint8_t* image, int32_t imageLength) {
  // The length is signed, so this check also keeps a negative one from forming a backwards range
  // below.
  if (image == nullptr || imageLength <= 0) return std::nullopt;
  return platform::Bytes(image, image + imageLength);
}

}  // namespace

extern "C" void qvx_replay_track_cross_platform_event(const char* name, const uint8_t* image,
                                                      int32_t imageLength, int64_t timestamp) {
  guardedCEntry("qvx_replay_track_cross_platform_event", [&] {
    // Must come before the string_view is built, since constructing one from a null pointer is
    // undefined. An empty name passes.
    if (name == nullptr) {
      SRLogger::log(qvx::LogCategory::tracking,
                    "qvx_replay_track_cross_platform_event: no event name (null pointer); "
                    "nothing recorded",
                    qvx::LogLevel::warning);
      return;
    }
    const std::string decoded = platform::repairedUTF8(std::string_view(name));
    // The timestamp always arrives as present, so 0 is recorded as 0 and not as now. Without image
    // bytes the event takes the settle path.
    CrossPlatformSessionReplay::trackCrossPlatformEvent(decoded, timestamp,
                                                        copiedBytes(image, imageLength));
  });
}

extern "C" void qvx_replay_track_cross_platform_resolution_event(const uint8_t* image,
                                                                 int32_t imageLength,
                                                                 int64_t timestamp,
                                                                 int32_t orientation) {
  guardedCEntry("qvx_replay_track_cross_platform_resolution_event", [&] {
    std::optional<platform::Bytes> bytes = copiedBytes(image, imageLength);
    // Unlike the event function, there is no native capture to fall back on, so a missing image
    // ends the call without a log line.
    if (!bytes) return;
    CrossPlatformSessionReplay::trackCrossPlatformResolutionEvent(
        static_cast<std::int64_t>(orientation), timestamp, *bytes);
  });
}
