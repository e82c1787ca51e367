#pragma once

namespace platform {

// Registers `handler` to run when the process exits normally (C library `atexit`).
// Answers false when it could not be registered.
bool registerAtExit(void (*handler)());

}  // namespace platform
