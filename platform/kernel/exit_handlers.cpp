/*
 * Turns away a null handler before the C library sees it.
 */
#include "platform/kernel/exit_handlers.h"

#include <cstdlib>

namespace platform {

bool registerAtExit(void (*handler)()) {
  return handler != nullptr && std::atexit(handler) == 0;
}

}  // namespace platform
