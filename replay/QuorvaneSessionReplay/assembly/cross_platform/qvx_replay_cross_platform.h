#pragma once

// The plain C entry of the replay framework, for cross-platform layers that can only call C
// functions. Exported unmangled from the QuorvaneSessionReplay library.
//
// The caller keeps ownership of the name and the bytes: both are copied before the call returns,
// and nothing refers to them afterwards. Safe from any thread; nothing is reported back.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// An interface event of the layer. `name`: zero-terminated UTF-8 (ill-formed sequences become
// U+FFFD); null records nothing and logs one warning. `image`/`imageLength`: the layer's
// screenshot as encoded bytes; a null pointer or a length of 0 or less means none, and the native
// side captures the screen once the layer tree has settled. `timestamp`: milliseconds since 1970.
__attribute__((visibility("default"))) void qvx_replay_track_cross_platform_event(
    const char* name, const uint8_t* image, int32_t imageLength, int64_t timestamp);

// An orientation change to `orientation` degrees with its screenshot (PNG or JPEG). A null
// pointer or a length of 0 or less records nothing and logs nothing; bytes that do not decode
// drop the event with a SEVERE line.
__attribute__((visibility("default"))) void qvx_replay_track_cross_platform_resolution_event(
    const uint8_t* image, int32_t imageLength, int64_t timestamp, int32_t orientation);

#ifdef __cplusplus
}
#endif
