#pragma once

#include <sys/types.h>

namespace platform {

// An app process may not create child processes nor signal other processes: both calls are
// refused, answering -1 with errno set to EPERM, as a sandboxed app sees it.
pid_t forkProcess();
int killProcess(pid_t pid, int signal);

}  // namespace platform
