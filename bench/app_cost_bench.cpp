// What the agent costs an app: a small app (app_cost/small_app.cpp) on the platform's stand-ins
// sets up its sandbox with a bundle carrying the agent's keys, launches and shows one window of 20
// labels, against a monitoring peer in this process (127.0.0.1, answering as the demo's monitoring
// server). Three builds of it run as child processes, one process per run: the app with the agent
// (its library and the replay framework's, linked as an app links them), the same app with
// auto-start off (QVXAutoStart=false) and, as the baseline, the app without the agent (the
// platform's library alone). Every figure is the median of 5 runs, beside the baseline's median
// of the same session:
// - BM_AppStart/first and /warm: the main thread's CPU time and the wall time from the sandbox's
//   set-up until the agent's "startup completed" notification (without the agent, or with
//   auto-start off, until the window is shown), in a fresh home and in the same home again;
// - BM_AppExecToMain: from just before the spawn to the first line of `main` (the dynamic
//   loader and the libraries' static initialisers), warm launches;
// - BM_AppResidentMemory: RssAnon and RssFile once the warm launch has settled;
// - BM_AppIdleMinute: the process's CPU time and context switches (all threads) over 20 s of idle
//   main run loop after the settle, scaled to a minute;
// - BM_LibraryText: the text of each agent library (its allocated read-only sections, as `size`
//   counts them), beside the platform library's.
// The runs go round by round, each round the three builds in turn: three first launches one after
// the other (each child settles, then ends), then the three warm launches in the same homes. The
// next launch waits until the child before it has settled; the warm children then sit idle
// together while the later launches run, so the idle windows overlap. The session's child
// processes run once, in the first of these benchmarks, whose time is therefore the session's.
#include <benchmark/benchmark.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/baseline_ratio.h"
#include "bench/child_process.h"
#include "examples/demo-app/monitoring_server.h"
#include "tests/support/test_peer.h"

extern char** environ;

namespace {

constexpr int kRuns = 5;
constexpr double kSettleSeconds = 3;
constexpr double kIdleSeconds = 20;
// Bounds that end a run that hangs, generous for a heavily loaded machine.
constexpr int kStartPatienceMs = 180'000;
constexpr int kPhasePatienceMs = 120'000;

enum Build { kPlain = 0, kAgent = 1, kAutoStartOff = 2, kBuilds = 3 };
constexpr const char* kBuildNames[kBuilds] = {"without the agent", "with the agent",
                                              "auto-start off"};

std::int64_t monotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// One child run: its process, the pipe it reports on, and what it reported.
class SmallAppRun {
 public:
  // The child's standard error is appended to `log`.
  SmallAppRun(Build build, const std::string& home, double idleSeconds, const std::string& peerURL,
              const std::string& log)
      : build_(build), log_(log) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    reader_ = fds[0];
    // Above the child's descriptor 3, so that the dup2 below always clears close-on-exec.
    const int writer = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    ::close(fds[1]);
    if (writer < 0) return;
    std::vector<std::string> arguments = {build == kPlain ? QVX_SMALL_APP_PLAIN : QVX_SMALL_APP,
                                          home, std::to_string(kSettleSeconds),
                                          std::to_string(idleSeconds)};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (text.rfind("QVXBeaconURL=", 0) != 0 && text.rfind("QVXAutoStart=", 0) != 0) {
        environment.push_back(text);
      }
    }
    environment.push_back("QVXBeaconURL=" + peerURL + "/mbeacon");
    if (build == kAutoStartOff) environment.push_back("QVXAutoStart=false");
    const std::vector<char*> argv = qvx::bench::nullTerminated(arguments);
    const std::vector<char*> envp = qvx::bench::nullTerminated(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, writer, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    spawnedAt_ = monotonicNanos();
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(writer);
  }
  ~SmallAppRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_ >= 0) ::close(reader_);
  }
  SmallAppRun(const SmallAppRun&) = delete;
  SmallAppRun& operator=(const SmallAppRun&) = delete;

  // The next report line, which must begin with `phase`; its numbers.
  std::optional<std::vector<std::int64_t>> expect(const std::string& phase, int patienceMs) {
    const std::optional<std::string> line = readLine(patienceMs);
    if (!line || line->rfind(phase + " ", 0) != 0) return std::nullopt;
    std::istringstream numbers(line->substr(phase.size() + 1));
    std::vector<std::int64_t> values;
    for (std::int64_t value = 0; numbers >> value;) values.push_back(value);
    return values;
  }
  // Whether the child ended by itself with status 0 within the patience.
  bool endedWell(int patienceMs) {
    const std::int64_t limit = monotonicNanos() + std::int64_t{patienceMs} * 1'000'000;
    while (pid_ > 0) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      if (ended < 0 || monotonicNanos() > limit) return false;
      ::usleep(2000);
    }
    return false;
  }
  bool spawned() const { return pid_ > 0 && reader_ >= 0; }
  // The last line the child wrote to its standard error.
  std::string lastLogLine() const {
    std::ifstream file(log_);
    std::string line;
    std::string last;
    while (std::getline(file, line)) {
      if (!line.empty()) last = line;
    }
    return last;
  }
  std::int64_t spawnedAt() const { return spawnedAt_; }
  Build build() const { return build_; }

 private:
  std::optional<std::string> readLine(int patienceMs) {
    const std::int64_t limit = monotonicNanos() + std::int64_t{patienceMs} * 1'000'000;
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const std::int64_t left = (limit - monotonicNanos()) / 1'000'000;
      if (left <= 0) return std::nullopt;
      pollfd wait{reader_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::read(reader_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;  // the child ended or closed its report
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  Build build_;
  std::string log_;
  pid_t pid_ = -1;
  int reader_ = -1;
  std::int64_t spawnedAt_ = 0;
  std::string pending_;
};

struct Launch {
  double cpuMs = 0;
  double wallMs = 0;
  double execToMainMs = 0;
  std::int64_t status = -1;
};

struct Settled {
  double anonMiB = 0;
  double fileMiB = 0;
};

struct Idle {
  double cpuMsPerMinute = 0;
  double switchesPerMinute = 0;
};

struct BuildFigures {
  std::vector<Launch> first;
  std::vector<Launch> warm;
  std::vector<Settled> settled;  // of the warm launches
  std::vector<Idle> idle;
};

struct Session {
  std::string error;  // empty when every run reported
  std::array<BuildFigures, kBuilds> builds;
};

std::optional<Launch> launchOf(SmallAppRun& run) {
  const auto start = run.expect("start", kStartPatienceMs);
  if (!start || start->size() != 4) return std::nullopt;
  Launch launch;
  launch.execToMainMs = static_cast<double>((*start)[0] - run.spawnedAt()) / 1e6;
  launch.cpuMs = static_cast<double>((*start)[1]) / 1e6;
  launch.wallMs = static_cast<double>((*start)[2]) / 1e6;
  launch.status = (*start)[3];
  return launch;
}

std::optional<Settled> settledOf(SmallAppRun& run) {
  const auto settled = run.expect("settled", kPhasePatienceMs);
  if (!settled || settled->size() != 2) return std::nullopt;
  return Settled{static_cast<double>((*settled)[0]) / 1024.0,
                 static_cast<double>((*settled)[1]) / 1024.0};
}

Session runSession() {
  Session session;
  demo::MonitoringServer server;
  auto peer = qvx::testing::TestPeer::http();
  peer->setKeepsBodies(false);
  server.answerOn(*peer);
  char folder[] = "/tmp/qvx-app-cost-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    session.error = "no temporary folder";
    return session;
  }
  const auto runFolder = [&](int round, int build) {
    return std::string(folder) + "/run" + std::to_string(round) + "-" + std::to_string(build);
  };
  const auto start = [&](int round, int build, double idleSeconds) {
    std::error_code ignored;
    std::filesystem::create_directories(runFolder(round, build), ignored);
    return std::make_unique<SmallAppRun>(static_cast<Build>(build),
                                         runFolder(round, build) + "/home", idleSeconds,
                                         peer->baseURL(), runFolder(round, build) + ".log");
  };
  const auto fail = [&](const SmallAppRun& run, const std::string& what) {
    session.error = std::string(kBuildNames[run.build()]) + ": " + what +
                    " (its last line: " + run.lastLogLine() + ")";
  };
  // The agent's start-up status 2: started and capturing.
  const auto startedWell = [&](const SmallAppRun& run, const Launch& launch) {
    if (run.build() != kAgent || launch.status == 2) return true;
    fail(run, "the agent's start-up status was " + std::to_string(launch.status));
    return false;
  };
  std::vector<std::unique_ptr<SmallAppRun>> idling;
  for (int round = 0; round < kRuns && session.error.empty(); ++round) {
    for (int build = 0; build < kBuilds && session.error.empty(); ++build) {
      const auto run = start(round, build, 0);
      const auto launch = run->spawned() ? launchOf(*run) : std::nullopt;
      if (!launch) {
        fail(*run, "a first launch did not report its start");
      } else if (startedWell(*run, *launch)) {
        if (settledOf(*run) && run->endedWell(kPhasePatienceMs)) {
          session.builds[build].first.push_back(*launch);
        } else {
          fail(*run, "a first launch did not settle and end");
        }
      }
    }
    for (int build = 0; build < kBuilds && session.error.empty(); ++build) {
      auto run = start(round, build, kIdleSeconds);
      const auto launch = run->spawned() ? launchOf(*run) : std::nullopt;
      const auto settled = launch ? settledOf(*run) : std::nullopt;
      if (!settled) {
        fail(*run, "a warm launch did not report its start and settle");
      } else if (startedWell(*run, *launch)) {
        session.builds[build].warm.push_back(*launch);
        session.builds[build].settled.push_back(*settled);
        idling.push_back(std::move(run));
      }
    }
  }
  for (auto& run : idling) {
    if (!session.error.empty()) break;
    const auto idle = run->expect("idle", kPhasePatienceMs);
    if (!idle || idle->size() != 3 || (*idle)[2] <= 0 || !run->endedWell(kPhasePatienceMs)) {
      fail(*run, "a warm launch did not report its idle time and end");
      break;
    }
    const double minutes = static_cast<double>((*idle)[2]) / 60e9;
    session.builds[run->build()].idle.push_back({static_cast<double>((*idle)[0]) / 1e6 / minutes,
                                                 static_cast<double>((*idle)[1]) / minutes});
  }
  idling.clear();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return session;
}

const Session& session() {
  static const Session figures = runSession();
  return figures;
}

template <class Figures, class Field>
double medianOf(const std::vector<Figures>& figures, Field field) {
  std::vector<double> values;
  for (const auto& figure : figures) values.push_back(field(figure));
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Sets `name` (the agent's median), "baseline_<name>" and "off_<name>" (auto-start off); answers
// the agent's median over the baseline's.
template <class Figures, class Field>
double reportBuilds(benchmark::State& state, const std::string& name,
                    std::vector<Figures> BuildFigures::*figures, Field field) {
  const auto& builds = session().builds;
  const double agent = medianOf(builds[kAgent].*figures, field);
  const double plain = medianOf(builds[kPlain].*figures, field);
  state.counters[name] = agent;
  state.counters["baseline_" + name] = plain;
  state.counters["off_" + name] = medianOf(builds[kAutoStartOff].*figures, field);
  return agent - plain;
}

// Runs the session (once per process) in the benchmark's one iteration; whether every run reported.
bool sessionRan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&session());
  const std::string& error = session().error;
  if (error.empty()) return true;
  state.SkipWithError(error.c_str());
  return false;
}

// Goal of the warm launch; a first launch may take three times as long.
constexpr double kStartCpuGoalMs = 5;
constexpr double kStartWallGoalMs = 10;

void BM_AppStart(benchmark::State& state, bool warm) {
  if (!sessionRan(state)) return;
  const auto launches = warm ? &BuildFigures::warm : &BuildFigures::first;
  const double extraCpu =
      reportBuilds(state, "cpu_ms", launches, [](const Launch& l) { return l.cpuMs; });
  const double extraWall =
      reportBuilds(state, "wall_ms", launches, [](const Launch& l) { return l.wallMs; });
  const double factor = warm ? 1 : 3;
  char goal[160];
  std::snprintf(goal, sizeof goal,
                "the agent's start <= %.0f ms of main-thread CPU and <= %.0f ms of its wall time "
                "over the app without it",
                kStartCpuGoalMs * factor, kStartWallGoalMs * factor);
  qvx::bench::reportGoal(
      state, extraCpu <= kStartCpuGoalMs * factor && extraWall <= kStartWallGoalMs * factor, goal,
      "+" + qvx::bench::figureText(extraCpu, "ms") + " CPU, +" +
          qvx::bench::figureText(extraWall, "ms") + " wall");
}
BENCHMARK_CAPTURE(BM_AppStart, first, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AppStart, warm, true)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AppExecToMain(benchmark::State& state) {
  if (!sessionRan(state)) return;
  const double extra = reportBuilds(state, "exec_ms", &BuildFigures::warm,
                                    [](const Launch& l) { return l.execToMainMs; });
  qvx::bench::reportGoal(state, extra <= 2, "exec to main within 2 ms of the app without the agent",
                         "+" + qvx::bench::figureText(extra, "ms"));
}
BENCHMARK(BM_AppExecToMain)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AppResidentMemory(benchmark::State& state) {
  if (!sessionRan(state)) return;
  reportBuilds(state, "anon_MiB", &BuildFigures::settled,
               [](const Settled& s) { return s.anonMiB; });
  reportBuilds(state, "file_MiB", &BuildFigures::settled,
               [](const Settled& s) { return s.fileMiB; });
}
BENCHMARK(BM_AppResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AppIdleMinute(benchmark::State& state) {
  if (!sessionRan(state)) return;
  reportBuilds(state, "cpu_ms", &BuildFigures::idle,
               [](const Idle& i) { return i.cpuMsPerMinute; });
  reportBuilds(state, "switches", &BuildFigures::idle,
               [](const Idle& i) { return i.switchesPerMinute; });
}
BENCHMARK(BM_AppIdleMinute)->Iterations(1)->Unit(benchmark::kMillisecond);

// The allocated, read-only sections of an ELF file (code, constants, unwind tables, symbol
// tables of the dynamic linker): what `size` counts as text. None when the file is no ELF64 file.
std::optional<std::uint64_t> textBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::string(reinterpret_cast<const char*>(header.e_ident), 4) != ELFMAG ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  file.seekg(static_cast<std::streamoff>(header.e_shoff));
  if (!file.read(reinterpret_cast<char*>(sections.data()),
                 static_cast<std::streamsize>(sections.size() * sizeof(Elf64_Shdr)))) {
    return std::nullopt;
  }
  std::uint64_t text = 0;
  for (const auto& section : sections) {
    if ((section.sh_flags & SHF_ALLOC) != 0 && (section.sh_flags & SHF_WRITE) == 0 &&
        section.sh_type != SHT_NOBITS) {
      text += section.sh_size;
    }
  }
  return text;
}

void BM_LibraryText(benchmark::State& state, const char* library, double goalMB) {
  std::optional<std::uint64_t> text;
  std::optional<std::uint64_t> platformText;
  for (auto _ : state) {
    text = textBytes(library);
    platformText = textBytes(QVX_PLATFORM_LIBRARY);
  }
  std::error_code error;
  const auto fileBytes = std::filesystem::file_size(library, error);
  if (!text || !platformText || error) {
    state.SkipWithError("a library could not be read");
    return;
  }
  const double megabytes = static_cast<double>(*text) / 1e6;
  state.counters["text_MB"] = megabytes;
  state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
  state.counters["platform_text_MB"] = static_cast<double>(*platformText) / 1e6;
  char goal[64];
  std::snprintf(goal, sizeof goal, "text <= %.2f MB", goalMB);
  qvx::bench::reportGoal(state, megabytes <= goalMB, goal, qvx::bench::figureText(megabytes, "MB"));
}
// Half of the text each library had when this was first measured (10.0 and 5.9 MB).
BENCHMARK_CAPTURE(BM_LibraryText, Quorvane, QVX_AGENT_LIBRARY, 5.0)->Iterations(1);
BENCHMARK_CAPTURE(BM_LibraryText, QuorvaneSessionReplay, QVX_REPLAY_LIBRARY, 2.95)->Iterations(1);

}  // namespace
