/*
 * Runs a program with its two output streams captured and a deadline on its life. The name is
 * resolved through PATH, the child is spawned in its own process group, and one loop then reads
 * both pipes, watches the clock and reaps the child. Reading both together keeps the child from
 * stalling on a full pipe nobody empties. Failures to launch come back as text in launchError.
 */
#include "platform/xcode/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/time/clock.h"

extern char** environ;

namespace platform {
namespace {

// Longest single wait, so that a moved manual clock is seen soon.
constexpr int kPollSliceMs = 20;

// Owns both ends, with -1 marking a closed one. The destructor covers the early returns; an end
// closed by hand must be set to -1, or its number, perhaps reused by then, would be closed again.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() { closeAll(); }
  void closeAll() {
    for (int& fd : fds) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
};

// Reads what is there; false at end of file or on a hard error.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  // Reading until the pipe is empty relies on O_NONBLOCK: on a blocking descriptor the last read
  // would wait for more output and the deadline would go unchecked.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// An exit with code 3 is stored as reason 1, status 3; a death by SIGKILL as reason 2, status 9.
void record(ChildProcessResult& result, int status) {
  if (WIFEXITED(status)) {
    result.terminationReason = 1;
    result.terminationStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.terminationReason = 2;
    result.terminationStatus = WTERMSIG(status);
  }
}

}  // namespace

std::optional<std::string> findExecutableInPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // The test is <= so that an empty last entry counts. With PATH "/bin:" the first pass tries
  // /bin, then start is 5, equal to the size, and the current folder is tried; start 6 ends the
  // loop.
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the current folder.
    const std::string candidate =
        (end > start ? dirs.substr(start, end - start) : std::string(".")) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

ChildProcessResult runChildProcess(const std::vector<std::string>& arguments,
                                   std::uint64_t deadline) {
  ChildProcessResult result;
  if (arguments.empty()) {
    result.launchError = "No program to launch";
    return result;
  }
  const auto program = findExecutableInPath(arguments[0]);
  if (!program) {
    result.launchError = "Launch path not accessible: " + arguments[0];
    return result;
  }
  Pipe out;
  Pipe err;
  // Close-on-exec keeps these descriptors out of the child; dup2 clears the flag on the copies at
  // 1 and 2, which are the ones it keeps.
  if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0) {
    result.launchError = std::string("Could not make pipes: ") + std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  // An ignored signal stays ignored and a blocked one stays blocked across exec, so SIGPIPE is put
  // back to its default and the mask emptied for the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(),
                                    environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(out.fds[1]);
  // End of file arrives only when every write end is closed, so the parent gives up its own copies
  // here.
  out.fds[1] = -1;
  ::close(err.fds[1]);
  err.fds[1] = -1;
  if (spawned != 0) {
    result.launchError = "Could not launch " + *program + ": " + std::strerror(spawned);
    return result;
  }

  ::fcntl(out.fds[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err.fds[0], F_SETFL, O_NONBLOCK);
  bool outOpen = true;
  bool errOpen = true;
  bool reaped = false;
  int status = 0;
  while (!reaped) {
    // The child leads its own group, so killing the negative pid reaches its descendants in that
    // group too. Output read so far stays in the result.
    if (machTimeNow() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      record(result, status);
      result.timedOut = true;
      return result;
    }
    if (outOpen || errOpen) {
      pollfd fds[2] = {{outOpen ? out.fds[0] : -1, POLLIN, 0}, {errOpen ? err.fds[0] : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kPollSliceMs);
      if (ready < 0 && errno != EINTR) break;
      // A closed write end may show as POLLHUP alone, and drain has to run to notice the end of
      // file.
      if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        outOpen = drain(out.fds[0], result.standardOutput);
      }
      if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        errOpen = drain(err.fds[0], result.standardError);
      }
      if (outOpen || errOpen) continue;
    }
    // Both pipes are at their end: wait for the child itself, still under the deadline.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      reaped = true;
    } else if (done < 0 && errno != EINTR) {
      break;
    } else {
      ::poll(nullptr, 0, kPollSliceMs);
    }
  }
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  record(result, status);
  return result;
}

}  // namespace platform
