#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// How a child process ended.
struct ChildProcessResult {
  // Empty when the child ran; otherwise why it could not be started (nothing else is set then).
  std::string launchError;
  // 1: it exited (status is the exit status); 2: a signal ended it (status is the signal number).
  int terminationReason = 0;
  int terminationStatus = 0;
  // True when the deadline passed and the child (with its process group) was killed and reaped.
  bool timedOut = false;
  std::string standardOutput;
  std::string standardError;
};

// Runs a program with an argument vector, never through a shell. `arguments[0]` is the program:
// a name without "/" is looked up in PATH. Standard input is /dev/null; standard output and
// standard error are drained together while the child runs, so a child that writes much to
// either never blocks. When the platform clock's machine time reaches `deadline` (nanoseconds,
// platform/time/clock.h) the child's process group is killed and the child reaped. The child runs
// in its own process group, so helpers it starts go with it.
ChildProcessResult runChildProcess(const std::vector<std::string>& arguments,
                                   std::uint64_t deadline);

// The full path of an executable named `name` in PATH; nothing when none is found.
std::optional<std::string> findExecutableInPath(const std::string& name);

}  // namespace platform
