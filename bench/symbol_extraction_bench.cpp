// One symbol extraction of a generated dSYM with 10,000 functions, run as a child process beside
// llvm-dwarfdump-14 reading the same file's line table, in the same run: wall seconds and peak
// resident memory of each, taken from wait4.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/child_process.h"

// POSIX leaves this declaration to the program. Passing it on gives the children this process's
// environment.
extern char** environ;

namespace {

// The status starts non-zero, so a child that could not be spawned reads as failed to the caller.
struct ChildCost {
  double seconds = 0;
  double peakMegabytes = 0;
  int status = -1;
};

ChildCost runMeasured(std::vector<std::string> arguments) {
  const std::vector<char*> argv = qvx::bench::nullTerminated(arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Discards standard output only; error messages of the child still appear.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  ChildCost cost;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return cost;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // Waits for this one child and gets its own usage. The totals of getrusage for children would
  // mix in the peak of earlier ones.
  wait4(pid, &status, 0, &usage);
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  // The nanosecond difference may be negative and still come out right: from 1.9 s to 3.1 s gives
  // 2 - 0.8 = 1.2.
  cost.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                 static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  cost.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  // The raw wait status, which is 0 only for a normal exit with code 0.
  cost.status = status;
  return cost;
}

void BM_SymbolExtraction10kFunctions(benchmark::State& state) {
  const std::string dsym = QVX_BENCH_DSYM;
  const std::string dwarf = dsym + "/Contents/Resources/DWARF/Big";
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/qvx-extract-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ChildCost extraction;
  ChildCost dwarfdump;
  for (auto _ : state) {
    extraction = runMeasured({QVX_EXTRACT_DRIVER, dsym, folder});
    dwarfdump = runMeasured({"llvm-dwarfdump-14", "--debug-line", dwarf});
    if (extraction.status != 0 || dwarfdump.status != 0) {
      state.SkipWithError("a child failed");
      break;
    }
  }
  state.counters["extract_s"] = extraction.seconds;
  state.counters["extract_MB"] = extraction.peakMegabytes;
  state.counters["dwarfdump_s"] = dwarfdump.seconds;
  state.counters["dwarfdump_MB"] = dwarfdump.peakMegabytes;
  std::system((std::string("rm -rf ") + folder).c_str());
}
BENCHMARK(BM_SymbolExtraction10kFunctions)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
