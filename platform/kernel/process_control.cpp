/*
 * Refuses both calls outright, without asking the system or reading the arguments.
 */
#include "platform/kernel/process_control.h"

#include <cerrno>

namespace platform {

pid_t forkProcess() {
  errno = EPERM;
  return -1;
}

int killProcess(pid_t, int) {
  errno = EPERM;
  return -1;
}

}  // namespace platform
