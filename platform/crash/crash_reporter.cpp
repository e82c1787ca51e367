/*
 * Writes a report when a fatal signal arrives, and makes one of the running process on request.
 * enable() prepares buffers, file, signal stack and process facts beforehand, because a signal
 * handler may not allocate or lock. At a crash, crashHandler captures into gCapture, packs into
 * gScratch, writes a temporary file, renames it to the pending path and raises the signal again
 * for the earlier handler. onTerminate notes an uncaught exception before the abort. Live reports
 * run the same capture on a heap buffer and compete with a crash for the one slot through which
 * threads hand over frames.
 */
#include "platform/crash/crash_reporter.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "platform/crash/crash_report.pb-c.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/process_info.h"
#include "platform/kernel/mach_time.h"
#include "platform/kernel/process_facts.h"
#include "platform/kernel/signal_stack.h"
#include "platform/runtime/exception.h"

namespace platform {
namespace {

// A signal's index here is also its index in gPreviousActions, which is how the earlier actions
// find their way back.
constexpr int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};
constexpr int kSignalCount = static_cast<int>(std::size(kFatalSignals));
// These limits fix the size of Capture, so its memory can be reserved before a crash.
constexpr int kMaxThreads = 256;
constexpr int kMaxFrames = 64;
constexpr int kMaxImages = 512;
constexpr int kPathMax = 512;
constexpr int kMaxRegisters = 40;
// 4 MiB for the packed report, custom data included; a report that does not fit is not written.
constexpr std::size_t kScratchSize = 4u << 20;
// How long the handler waits for one other thread to report its frames.
constexpr long kThreadWaitNanoseconds = 100L * 1000 * 1000;

// ---------------------------------------------------------------------------------------------
// Async-signal-safe helpers: no allocation, no locks.

void copyText(char* out, std::size_t capacity, const char* in) {
  if (capacity == 0) return;
  std::size_t i = 0;
  // Stops one short of the capacity to leave room for the terminator: "SIGSEGV" into 5 bytes gives
  // "SIGS". A null input gives an empty text.
  for (; in && in[i] && i + 1 < capacity; ++i) out[i] = in[i];
  out[i] = '\0';
}

// Used for deadlines, which a change of the wall clock must not stretch or cut short.
long monotonicNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

// The kernel's thread id, the same number that /proc/self/task lists and tgkill takes.
pid_t currentTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The interrupted instruction, by which collectFrames finds where the handler's frames end.
std::uint64_t contextPC(const void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uint64_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

// Frames of the calling thread, the interrupted frame first. With a context (a signal's), the
// frames up to the interrupted one (the handler's own and the signal trampoline) are dropped; when
// the unwinder does not find the interrupted frame, it stands first, followed by what lies
// beyond the trampoline. Without one, `skip` frames of the caller's own are dropped.
int collectFrames(const void* context, int skip, std::uint64_t* out, int capacity) {
  // The eight extra entries make up for the handling frames that are dropped below.
  void* raw[kMaxFrames + 8];
  const int n = ::backtrace(raw, kMaxFrames + 8);
  int count = 0;
  if (context) {
    const std::uint64_t pc = contextPC(context);
    int start = -1;
    for (int i = 0; i < n; ++i) {
      // If the handling frames fill raw[0] to raw[2] and the pc is at raw[3], copying starts at 3.
      if (reinterpret_cast<std::uint64_t>(raw[i]) == pc) {
        start = i;
        break;
      }
    }
    if (start < 0) {
      out[count++] = pc;
      start = 3;  // this function, the handler, the trampoline
    }
    for (int i = start; i < n && count < capacity; ++i) out[count++] = reinterpret_cast<std::uint64_t>(raw[i]);
    return count;
  }
  // raw[0] is this function, hence the + 1: with skip 2, copying starts at raw[3].
  for (int i = skip + 1; i < n && count < capacity; ++i) out[count++] = reinterpret_cast<std::uint64_t>(raw[i]);
  return count;
}

struct RegisterName {
  const char* name;
  int index;
};
#if defined(__x86_64__)
// The REG_ constants index gregs directly. A longer table must stay within kMaxRegisters, where
// captureReport stops.
constexpr RegisterName kRegisters[] = {
    {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rdi", REG_RDI},
    {"rsi", REG_RSI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
    {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"rip", REG_RIP}, {"rfl", REG_EFL}};
#elif defined(__aarch64__)
// 0 to 30 are places in the regs array; 31 to 33 are this table's own numbers for sp, pc and
// pstate, so registerValue must change with it.
constexpr RegisterName kRegisters[] = {
    {"x0", 0},   {"x1", 1},   {"x2", 2},   {"x3", 3},   {"x4", 4},   {"x5", 5},   {"x6", 6},
    {"x7", 7},   {"x8", 8},   {"x9", 9},   {"x10", 10}, {"x11", 11}, {"x12", 12}, {"x13", 13},
    {"x14", 14}, {"x15", 15}, {"x16", 16}, {"x17", 17}, {"x18", 18}, {"x19", 19}, {"x20", 20},
    {"x21", 21}, {"x22", 22}, {"x23", 23}, {"x24", 24}, {"x25", 25}, {"x26", 26}, {"x27", 27},
    {"x28", 28}, {"fp", 29},  {"lr", 30},  {"sp", 31},  {"pc", 32},  {"cpsr", 33}};
#else
constexpr RegisterName kRegisters[] = {{"pc", 0}};
#endif

std::uint64_t registerValue(const void* context, int index) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[index]);
#elif defined(__aarch64__)
  if (index < 31) return uc->uc_mcontext.regs[index];
  if (index == 31) return uc->uc_mcontext.sp;
  if (index == 32) return uc->uc_mcontext.pc;
  return uc->uc_mcontext.pstate;
#else
  (void)uc;
  (void)index;
  return 0;
#endif
}

// A signal added to kFatalSignals needs a case here to be reported by name.
const char* signalName(int sig) {
  switch (sig) {
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "Unknown Signal";
  }
}

// The name of a signal's code; null when it has none here.
const char* codeName(int sig, int code) {
  // These codes mean the same for every signal, so they are tried first. The codes further down
  // are numbered per signal: 1 is SEGV_MAPERR for SIGSEGV but BUS_ADRALN for SIGBUS.
  switch (code) {
    case SI_USER: return "SI_USER";
    case SI_KERNEL: return "SI_KERNEL";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TIMER: return "SI_TIMER";
    case SI_MESGQ: return "SI_MESGQ";
    case SI_ASYNCIO: return "SI_ASYNCIO";
    case SI_SIGIO: return "SI_SIGIO";
    case SI_TKILL: return "SI_TKILL";
    default: break;
  }
  switch (sig) {
    case SIGSEGV:
      if (code == SEGV_MAPERR) return "SEGV_MAPERR";
      if (code == SEGV_ACCERR) return "SEGV_ACCERR";
      break;
    case SIGBUS:
      if (code == BUS_ADRALN) return "BUS_ADRALN";
      if (code == BUS_ADRERR) return "BUS_ADRERR";
      if (code == BUS_OBJERR) return "BUS_OBJERR";
      break;
    case SIGFPE:
      if (code == FPE_INTDIV) return "FPE_INTDIV";
      if (code == FPE_INTOVF) return "FPE_INTOVF";
      if (code == FPE_FLTDIV) return "FPE_FLTDIV";
      if (code == FPE_FLTOVF) return "FPE_FLTOVF";
      if (code == FPE_FLTUND) return "FPE_FLTUND";
      if (code == FPE_FLTRES) return "FPE_FLTRES";
      if (code == FPE_FLTINV) return "FPE_FLTINV";
      if (code == FPE_FLTSUB) return "FPE_FLTSUB";
      break;
    case SIGILL:
      if (code == ILL_ILLOPC) return "ILL_ILLOPC";
      if (code == ILL_ILLOPN) return "ILL_ILLOPN";
      if (code == ILL_ILLADR) return "ILL_ILLADR";
      if (code == ILL_ILLTRP) return "ILL_ILLTRP";
      if (code == ILL_PRVOPC) return "ILL_PRVOPC";
      if (code == ILL_PRVREG) return "ILL_PRVREG";
      if (code == ILL_COPROC) return "ILL_COPROC";
      if (code == ILL_BADSTK) return "ILL_BADSTK";
      break;
    case SIGTRAP:
      if (code == TRAP_BRKPT) return "TRAP_BRKPT";
      if (code == TRAP_TRACE) return "TRAP_TRACE";
      break;
    default: break;
  }
  // captureReport then writes the code's number as its text.
  return nullptr;
}

// The distance from continuous machine time to the caller's time line, in seconds; NaN while the
// reports take the wall clock's time.
std::atomic<double> gTimeLineOffset{std::numeric_limits<double>::quiet_NaN()};
static_assert(std::atomic<double>::is_always_lock_free, "read in the signal handler");

double seconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e9; }

// The time of a report made now; signal-safe.
double reportTime() {
  const double offset = gTimeLineOffset.load();
  if (!std::isnan(offset)) return seconds(machContinuousTime()) + offset;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Writes the decimal text of value; signal-safe.
void decimalText(char* out, std::size_t capacity, long value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  // Negating as unsigned also handles the smallest long, whose positive value does not fit a long.
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  // Digits come out lowest first and are copied back in reverse: -42 stores 2, 4 and yields "-42".
  // The do loop runs once for zero, giving "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 22);
  std::size_t i = 0;
  if (negative && i + 1 < capacity) out[i++] = '-';
  while (n > 0 && i + 1 < capacity) out[i++] = digits[--n];
  out[i] = '\0';
}

// ---------------------------------------------------------------------------------------------
// The buffers of one capture, made before any crash.

struct Capture {
  // These messages point at arrays in the same Capture, so it must stay in place until the report
  // is packed.
  Qvxcrash__Report report;
  Qvxcrash__Signal signal;
  Qvxcrash__Exception exception;
  Qvxcrash__System system;
  Qvxcrash__Process process;
  Qvxcrash__Thread threads[kMaxThreads];
  Qvxcrash__Thread* threadPtrs[kMaxThreads];
  std::uint64_t frames[kMaxThreads][kMaxFrames];
  // One set is enough, since registers are recorded for the capturing thread alone.
  Qvxcrash__Register registers[kMaxRegisters];
  Qvxcrash__Register* registerPtrs[kMaxRegisters];
  Qvxcrash__Image images[kMaxImages];
  Qvxcrash__Image* imagePtrs[kMaxImages];
  char imagePaths[kMaxImages][kPathMax];
  pid_t tids[kMaxThreads];
  char signalName[32];
  char codeName[32];
  char exceptionName[256];
  char exceptionReason[2048];
  char osVersion[128];
  char machine[64];
  char processName[256];
  char processPath[kPathMax];
  double processStart;
  // Work space for readImages, held here so that reading the maps takes little of the signal
  // stack.
  char chunk[4096];
  char line[kPathMax + 256];
};

// The facts that do not change while the process runs.
void prepareFacts(Capture& c) {
  utsname u{};
  if (::uname(&u) == 0) {
    copyText(c.osVersion, sizeof c.osVersion, u.sysname);
    const std::size_t len = std::strlen(c.osVersion);
    // Joins the two names with a space: "Linux" and "6.1.0" give "Linux 6.1.0".
    if (len + 1 < sizeof c.osVersion) {
      c.osVersion[len] = ' ';
      copyText(c.osVersion + len + 1, sizeof c.osVersion - len - 1, u.release);
    }
    copyText(c.machine, sizeof c.machine, u.machine);
  }
  char path[kPathMax];
  // readlink adds no terminator, so a byte is held back for it. A failure leaves both path and
  // name empty.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  copyText(c.processPath, sizeof c.processPath, path);
  const char* slash = std::strrchr(path, '/');
  copyText(c.processName, sizeof c.processName, slash ? slash + 1 : path);
  c.processStart = processStartTime().asSeconds();
}

// Custom data: published whole by one atomic exchange. A buffer replaced while a report reads is
// left alone (a small leak) rather than freed under the reader.
struct CustomData {
  std::size_t size;
  // The first of `size` bytes; setCustomData allocates the struct and the data behind it as one
  // block.
  std::uint8_t bytes[1];
};
std::atomic<CustomData*> gCustomData{nullptr};
// A reader must raise this before it loads gCustomData, or the block could be freed under it.
std::atomic<int> gCustomDataReaders{0};

// Other threads report their frames through one slot, one thread at a time.
struct DumpSlot {
  std::atomic<int> state{0};  // 0 idle, 1 asked, 2 writing, 3 done
  // The thread being asked; dumpHandler ignores the signal on any other.
  std::atomic<pid_t> target{0};
  // Not atomic: the asked thread fills these in state 2, and the asker reads them after it has
  // seen state 3.
  std::uint64_t frames[kMaxFrames];
  int count = 0;
};
DumpSlot gSlot;
// Claimed by crashHandler or liveReport for a whole capture, so two askers never use gSlot
// together.
std::atomic<bool> gSlotBusy{false};
// Set at run time, because SIGRTMIN is not a compile-time constant in glibc.
int gDumpSignal = 0;

void dumpHandler(int, siginfo_t*, void* context) {
  // The interrupted code may be about to read errno, so it must find it unchanged.
  const int savedErrno = errno;
  int expected = 1;
  // The target check drops a signal left over from a question to another thread. The exchange from
  // 1 to 2 fails once the asker has given up, so a late thread does not write into an abandoned
  // slot.
  if (gSlot.target.load() == currentTid() && gSlot.state.compare_exchange_strong(expected, 2)) {
    gSlot.count = collectFrames(context, 0, gSlot.frames, kMaxFrames);
    // Must come last, as 3 tells the asker that frames and count are complete.
    gSlot.state.store(3);
  }
  errno = savedErrno;
}

void installDumpHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    gDumpSignal = SIGRTMIN + 3;
    struct sigaction action{};
    action.sa_sigaction = dumpHandler;
    // SA_RESTART lets interrupted system calls that support it carry on, so asking a thread for
    // frames disturbs its work less.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(gDumpSignal, &action, nullptr);
    void* warm[4];
    ::backtrace(warm, 4);  // loads the unwinder now, never in a handler
  });
}

// Asks one thread for its frames; answers how many it gave (0 when it did not answer in time).
int askThread(pid_t tid, std::uint64_t* out) {
  // Count and target are set before the state turns 1, because from then on the signalled thread
  // may act on them.
  gSlot.count = 0;
  gSlot.target.store(tid);
  gSlot.state.store(1);
  // Fails, for example, when the thread has ended since it was listed.
  if (::syscall(SYS_tgkill, ::getpid(), tid, gDumpSignal) != 0) {
    gSlot.state.store(0);
    return 0;
  }
  const long deadline = monotonicNanoseconds() + kThreadWaitNanoseconds;
  for (;;) {
    const int state = gSlot.state.load();
    if (state == 3) break;
    // Only a thread that has not begun can be given up. The exchange settles the race at the
    // deadline: if it succeeds, the thread's own exchange from 1 fails later; if it fails, the
    // frames are already being written.
    if (state == 1 && monotonicNanoseconds() > deadline) {
      int asked = 1;
      if (gSlot.state.compare_exchange_strong(asked, 0)) return 0;
      continue;  // the thread began writing: wait for it
    }
    ::sched_yield();
  }
  const int count = gSlot.count;
  for (int i = 0; i < count; ++i) out[i] = gSlot.frames[i];
  // Goes idle after the copy, since the next question reuses the same frames array.
  gSlot.state.store(0);
  return count;
}

// The threads of the process, ascending by id, the main thread (id = pid) first.
int listThreads(pid_t* tids, int capacity) {
  // Raw system calls stand in for opendir, which allocates and so cannot be used in a signal
  // handler.
  const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      const char* entry = buffer + offset;
      // In a linux_dirent64 record the length is at byte 16 and the name at byte 19.
      unsigned short length;
      std::memcpy(&length, entry + 16, sizeof length);
      const char* name = entry + 19;
      // The digit test skips "." and ".."; threads beyond the capacity are passed over.
      if (name[0] >= '0' && name[0] <= '9' && count < capacity) {
        long tid = 0;
        for (const char* p = name; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
        tids[count++] = static_cast<pid_t>(tid);
      }
      offset += length;
    }
  }
  ::close(fd);
  const pid_t pid = ::getpid();
  for (int i = 1; i < count; ++i) {  // insertion sort; the main thread sorts first
    const pid_t v = tids[i];
    int j = i - 1;
    // With pid 100, the ids 120, 90, 100 become 100, 90, 120. Plain ascending order is not enough,
    // since a thread's id can be below the pid after the kernel's numbering has wrapped.
    auto before = [pid](pid_t a, pid_t b) { return a == pid ? b != pid : (b != pid && a < b); };
    while (j >= 0 && before(v, tids[j])) {
      tids[j + 1] = tids[j];
      --j;
    }
    tids[j + 1] = v;
  }
  return count;
}

// Leaves p at the first character that is no lowercase hex digit, which is how addMapping steps
// through a line.
std::uint64_t parseHex(const char*& p) {
  std::uint64_t v = 0;
  for (;; ++p) {
    const char ch = *p;
    if (ch >= '0' && ch <= '9') v = v * 16 + static_cast<std::uint64_t>(ch - '0');
    else if (ch >= 'a' && ch <= 'f') v = v * 16 + static_cast<std::uint64_t>(ch - 'a' + 10);
    else break;
  }
  return v;
}

// One line of /proc/self/maps into the image list: a mapping of a file at offset 0 starts an
// image, further mappings of the same file widen it.
void addMapping(Capture& c, int& count, const char* line) {
  // A line holds start-end, permissions, offset, device, inode and path, as in "1000-3000 r--p
  // 00000000 08:01 42 /usr/lib/liba.so".
  const char* p = line;
  const std::uint64_t start = parseHex(p);
  if (*p != '-') return;
  ++p;
  const std::uint64_t end = parseHex(p);
  while (*p == ' ') ++p;
  while (*p && *p != ' ') ++p;  // permissions
  while (*p == ' ') ++p;
  const std::uint64_t offset = parseHex(p);
  for (int field = 0; field < 2; ++field) {  // device, inode
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  // Anonymous memory and entries such as [heap] have no file path and are no images.
  if (*p != '/') return;
  // For the same path, 1000-3000 followed by 3000-8000 keeps base 0x1000 and grows the size from
  // 0x2000 to 0x7000. The comparison is with the latest image alone, so it relies on a file's
  // mappings being listed in a row.
  if (count > 0 && std::strcmp(c.imagePaths[count - 1], p) == 0) {
    Qvxcrash__Image& last = c.images[count - 1];
    if (end > last.base_address) last.size = end - last.base_address;
    return;
  }
  if (offset != 0 || count >= kMaxImages) return;
  copyText(c.imagePaths[count], kPathMax, p);
  c.images[count] = QVXCRASH__IMAGE__INIT;
  c.images[count].path = c.imagePaths[count];
  c.images[count].base_address = start;
  c.images[count].size = end - start;
  c.imagePtrs[count] = &c.images[count];
  ++count;
}

int readImages(Capture& c) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int count = 0;
  // Lives outside the read loop, because a line can begin in one chunk and end in the next.
  std::size_t lineLength = 0;
  for (;;) {
    const ssize_t n = ::read(fd, c.chunk, sizeof c.chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (c.chunk[i] == '\n') {
        c.line[lineLength] = '\0';
        addMapping(c, count, c.line);
        lineLength = 0;
      } else if (lineLength + 1 < sizeof c.line) {
        // One byte stays free for the terminator; the rest of an overlong line is dropped up to
        // its newline.
        c.line[lineLength++] = c.chunk[i];
      }
    }
  }
  ::close(fd);
  return count;
}

// Fills the report of `c`. `context` is the crashed thread's (the signal's) or the caller's; with
// `fromSignal` false the caller's own frames are taken from here, `skip` of them dropped.
void captureReport(Capture& c, int sig, int code, std::uint64_t address, const void* context,
                   bool fromSignal, bool withException, bool askOthers) {
  // liveReport passes uninitialised memory, so each message must start from its INIT value, or
  // packing would follow stray pointers.
  c.report = QVXCRASH__REPORT__INIT;
  c.signal = QVXCRASH__SIGNAL__INIT;
  copyText(c.signalName, sizeof c.signalName, signalName(sig));
  c.signal.name = c.signalName;
  const char* name = codeName(sig, code);
  if (name) copyText(c.codeName, sizeof c.codeName, name);
  else decimalText(c.codeName, sizeof c.codeName, code);
  c.signal.code = c.codeName;
  c.signal.has_code_value = 1;
  c.signal.code_value = code;
  c.signal.has_address = 1;
  c.signal.address = address;
  c.report.signal = &c.signal;

  // onTerminate filled both texts before the crash.
  if (withException) {
    c.exception = QVXCRASH__EXCEPTION__INIT;
    c.exception.name = c.exceptionName;
    c.exception.reason = c.exceptionReason;
    c.report.exception = &c.exception;
  }

  c.system = QVXCRASH__SYSTEM__INIT;
  c.system.has_timestamp = 1;
  c.system.timestamp = reportTime();
  c.system.os_version = c.osVersion;
  c.system.machine = c.machine;
  c.report.system = &c.system;

  c.process = QVXCRASH__PROCESS__INIT;
  c.process.name = c.processName;
  c.process.path = c.processPath;
  c.process.has_pid = c.process.has_parent_pid = c.process.has_start_time = 1;
  c.process.pid = ::getpid();
  c.process.parent_pid = ::getppid();
  c.process.start_time = c.processStart;
  c.report.process = &c.process;

  const pid_t self = currentTid();
  int threadCount = listThreads(c.tids, kMaxThreads);
  bool selfListed = false;
  // The capturing thread must be listed, as it carries the registers and the crash mark. If the
  // task folder cannot be read, the list is empty and this thread becomes number 0.
  for (int i = 0; i < threadCount; ++i) selfListed = selfListed || c.tids[i] == self;
  if (!selfListed && threadCount < kMaxThreads) c.tids[threadCount++] = self;
  for (int i = 0; i < threadCount; ++i) {
    Qvxcrash__Thread& t = c.threads[i];
    t = QVXCRASH__THREAD__INIT;
    t.number = static_cast<std::uint32_t>(i);
    t.has_tid = 1;
    t.tid = static_cast<std::uint64_t>(c.tids[i]);
    t.has_crashed = 1;
    t.frames = c.frames[i];
    if (c.tids[i] == self) {
      // Set in live reports too, where the calling thread takes this role.
      t.crashed = 1;
      // Without a signal context, the 2 leaves out captureReport and liveReport, so the frames
      // begin at liveReport's caller.
      t.n_frames = static_cast<std::size_t>(
          collectFrames(fromSignal ? context : nullptr, 2, c.frames[i], kMaxFrames));
      int r = 0;
      for (const auto& reg : kRegisters) {
        if (r >= kMaxRegisters) break;
        c.registers[r] = QVXCRASH__REGISTER__INIT;
        c.registers[r].name = const_cast<char*>(reg.name);
        c.registers[r].value = registerValue(context, reg.index);
        c.registerPtrs[r] = &c.registers[r];
        ++r;
      }
      t.n_registers = static_cast<std::size_t>(r);
      t.registers = c.registerPtrs;
    } else {
      // Without the slot the other threads are still listed, but with no frames.
      t.n_frames = askOthers ? static_cast<std::size_t>(askThread(c.tids[i], c.frames[i])) : 0;
    }
    c.threadPtrs[i] = &t;
  }
  c.report.n_threads = static_cast<std::size_t>(threadCount);
  c.report.threads = c.threadPtrs;

  const int images = readImages(c);
  // -1 means the maps could not be opened; the flags then stay unset and the parser yields no list
  // instead of an empty one.
  if (images >= 0) {
    c.report.has_has_images = 1;
    c.report.has_images = 1;
    c.report.n_images = static_cast<std::size_t>(images);
    c.report.images = c.imagePtrs;
  }

  // The report points at the custom data without copying it, so the count must stay raised until
  // packing is done. liveReport lowers it afterwards; the crash path leaves it raised.
  gCustomDataReaders.fetch_add(1);
  CustomData* data = gCustomData.load();
  if (data) {
    c.report.has_custom_data = 1;
    c.report.custom_data.len = data->size;
    c.report.custom_data.data = data->bytes;
  }
}

// ---------------------------------------------------------------------------------------------
// The crash-time state, made by enable.

struct FixedBuffer {
  // Must stay the first member: protobuf-c passes a pointer to it, which fixedAppend casts back to
  // the whole buffer.
  ProtobufCBuffer base;
  std::uint8_t* data;
  std::size_t capacity;
  std::size_t length;
  bool overflow;
};

void fixedAppend(ProtobufCBuffer* buffer, std::size_t length, const std::uint8_t* data) {
  auto* b = reinterpret_cast<FixedBuffer*>(buffer);
  // After one piece has not fitted, smaller later ones are refused as well, since they would join
  // up around a gap.
  if (b->overflow || b->length + length > b->capacity) {
    b->overflow = true;
    return;
  }
  std::memcpy(b->data + b->length, data, length);
  b->length += length;
}

// Made by enable before crashHandler is installed, so the handler uses it without a null check.
Capture* gCapture = nullptr;
std::uint8_t* gScratch = nullptr;
// Stays open from enable on, so a crash has no file to open.
int gReportFd = -1;
// Plain arrays, so that the handler can rename without building strings.
char gTemporaryPath[kPathMax];
char gReportPath[kPathMax];
struct sigaction gPreviousActions[kSignalCount];
std::atomic<bool> gCrashing{false};
std::atomic<bool> gHasException{false};
std::atomic<bool> gFaultWhileWriting{false};
std::terminate_handler gPreviousTerminate = nullptr;

bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
  std::size_t written = 0;
  while (written < length) {
    // write may take just part of the bytes or be interrupted, so the loop goes on from what was
    // written.
    const ssize_t n = ::write(fd, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

void writeReport() {
  // Packing in memory comes first, so a report that is too large leaves both files as they were.
  FixedBuffer buffer{{fixedAppend}, gScratch, kScratchSize, 0, false};
  protobuf_c_message_pack_to_buffer(&gCapture->report.base, &buffer.base);
  if (buffer.overflow) return;
  if (::ftruncate(gReportFd, 0) != 0 || ::lseek(gReportFd, 0, SEEK_SET) != 0) return;
  if (gFaultWhileWriting.load()) {
    // Leaves half a report under the temporary name. The fatal signals are blocked in the handler,
    // so the fault ends the process at once and the rename below is not reached.
    writeAll(gReportFd, buffer.data, buffer.length / 2);
    *static_cast<volatile int*>(nullptr) = 1;  // the fault the test asked for
  }
  if (!writeAll(gReportFd, buffer.data, buffer.length)) return;
  // The bytes must be on disk before the rename. The rename replaces an earlier report in one
  // step, so the pending path does not show a half-written one.
  if (::fsync(gReportFd) != 0) return;
  ::rename(gTemporaryPath, gReportPath);
}

void restorePreviousHandlers() {
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kFatalSignals[i], &gPreviousActions[i], nullptr);
}

void crashHandler(int sig, siginfo_t* info, void* context) {
  if (gCrashing.exchange(true)) {
    for (;;) ::pause();  // another thread writes the report; the process ends with it
  }
  // A live report may hold the slot for a moment; after that, the other threads are not asked.
  bool haveSlot = false;
  // Reading back false from the exchange means the slot was free and is now ours. After 100 ms
  // haveSlot stays false, and the report holds frames for this thread alone.
  const long deadline = monotonicNanoseconds() + kThreadWaitNanoseconds;
  while (!(haveSlot = !gSlotBusy.exchange(true)) && monotonicNanoseconds() < deadline) ::sched_yield();
  const std::uint64_t address =
      (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)
          ? reinterpret_cast<std::uint64_t>(info->si_addr)
          : 0;
  captureReport(*gCapture, sig, info->si_code, address, context, true, gHasException.load(), haveSlot);
  writeReport();
  // Must precede the raise: with crashHandler still installed, the raised signal would come back
  // here and stay in the pause loop above.
  restorePreviousHandlers();
  ::raise(sig);  // delivered with the earlier handler once this one returns
}

// "St13runtime_error" becomes "std::runtime_error"; a name that cannot be demangled is returned as
// it is. The demangler allocates with malloc, hence std::free.
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// Records the uncaught exception, then ends as before.
void onTerminate() {
  // There is none when terminate is called for another reason, such as destroying a joinable
  // std::thread; the report then has no exception part.
  if (std::exception_ptr current = std::current_exception()) {
    std::string name;
    std::string reason;
    try {
      // Rethrowing makes the object's type reachable through the catch clauses; the last one knows
      // the type's name but no reason.
      std::rethrow_exception(current);
    } catch (const NSException& e) {
      name = e.name();
      reason = e.reason();
    } catch (const std::exception& e) {
      // Gives the thrown type, so a std::runtime_error is not reported as a std::exception.
      const std::type_info* type = abi::__cxa_current_exception_type();
      name = type ? demangled(type->name()) : "std::exception";
      reason = e.what();
    } catch (...) {
      const std::type_info* type = abi::__cxa_current_exception_type();
      name = type ? demangled(type->name()) : "unknown exception";
    }
    if (gCapture) {
      copyText(gCapture->exceptionName, sizeof gCapture->exceptionName, name.c_str());
      copyText(gCapture->exceptionReason, sizeof gCapture->exceptionReason, reason.c_str());
      // Set after the texts, so a crash that sees the flag finds them complete. The abort that
      // follows raises SIGABRT, and crashHandler writes the report.
      gHasException.store(true);
    }
  }
  // Normally ends the process itself; the abort below covers one that returns.
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void* mapped(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

std::string errnoText(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

std::string CrashReporter::reportFolder() {
  return AppSandbox::cachesDirectory() + "/com.quorvane.crashreporter";
}

std::string CrashReporter::pendingReportPath() { return reportFolder() + "/pending.qvxcrash"; }

void CrashReporter::setFaultWhileWritingForTesting(bool fault) { gFaultWhileWriting.store(fault); }

std::optional<std::string> CrashReporter::enable() {
  static std::atomic<bool> enabled{false};
  // A second run would record crashHandler as its own earlier handler, and the raise at the end of
  // a crash would then lead back into it.
  if (enabled.exchange(true)) return std::string("the crash reporter is already enabled");
  const std::string folder = reportFolder();
  // An existing folder is accepted; the chmod below sets its mode, as mkdir's applies to a new
  // folder alone.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return errnoText("cannot make the report folder " + folder);
  }
  ::chmod(folder.c_str(), 0700);
  const std::string temporary = folder + "/writing.qvxcrash";
  const std::string report = pendingReportPath();
  // copyText would silently cut a longer path and so name another file; 511 characters fit beside
  // the terminator.
  if (temporary.size() >= kPathMax || report.size() >= kPathMax) {
    return std::string("the report folder's path is too long: ") + folder;
  }
  copyText(gTemporaryPath, sizeof gTemporaryPath, temporary.c_str());
  copyText(gReportPath, sizeof gReportPath, report.c_str());
  // It lies in the same folder as the report because rename cannot cross file systems. O_NOFOLLOW
  // refuses a link in the file's place, and O_CLOEXEC closes the file when another program is
  // executed.
  gReportFd = ::open(gTemporaryPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (gReportFd < 0) return errnoText("cannot open " + temporary);
  ::fchmod(gReportFd, 0600);
  gCapture = static_cast<Capture*>(mapped(sizeof(Capture)));
  gScratch = static_cast<std::uint8_t*>(mapped(kScratchSize));
  if (!gCapture || !gScratch) return errnoText("cannot reserve the report buffers");
  prepareFacts(*gCapture);
  installDumpHandler();
  setSignalStacksWanted(true);
  if (!installPermanentSignalStack()) return errnoText("cannot make the signal stack");

  struct sigaction action{};
  action.sa_sigaction = crashHandler;
  // After a stack overflow the thread's own stack has no room left, so the handler must run on the
  // alternate one.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // With these blocked, the raised signal waits until the handler returns, and a second fault
  // inside the handler ends the process instead of entering it again.
  for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
  for (int i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kFatalSignals[i], &action, &gPreviousActions[i]) != 0) {
      // The text is built before the loop below, whose calls could change errno. The loop then
      // puts back the signals already taken over, 0 to i - 1.
      const std::string reason = errnoText(std::string("cannot install the handler of ") +
                                           signalName(kFatalSignals[i]));
      for (int j = 0; j < i; ++j) ::sigaction(kFatalSignals[j], &gPreviousActions[j], nullptr);
      return reason;
    }
  }
  gPreviousTerminate = std::set_terminate(onTerminate);
  return std::nullopt;
}

void CrashReporter::setCustomData(const std::vector<std::uint8_t>& bytes) {
  auto* data = static_cast<CustomData*>(std::malloc(sizeof(CustomData) + bytes.size()));
  // When memory runs out, the earlier data stays published.
  if (!data) return;
  data->size = bytes.size();
  if (!bytes.empty()) std::memcpy(data->bytes, bytes.data(), bytes.size());
  CustomData* old = gCustomData.exchange(data);
  // The swap comes before this check: a reader that loaded the old block had already raised the
  // count, so zero means nobody holds it.
  if (old && gCustomDataReaders.load() == 0) std::free(old);
}

void CrashReporter::alignTimeLine(double now) {
  // Example: now = 1000 at a machine time of 400 s stores 600, and a report made at 425 s is
  // stamped 1025. `now` must count from 1970, as the parser reads the timestamp that way.
  gTimeLineOffset.store(now - seconds(machContinuousTime()));
}

bool CrashReporter::hasPendingReport() { return ::access(pendingReportPath().c_str(), F_OK) == 0; }

CrashReporter::LoadResult CrashReporter::loadPendingReport() {
  LoadResult result;
  const std::string path = pendingReportPath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = FileError{errno, "open", path};
    return result;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is taken before close, which may change it.
      result.error = FileError{errno, "read", path};
      ::close(fd);
      return result;
    }
    // End of file; an empty file gives no bytes and no error.
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  result.bytes = std::move(bytes);
  return result;
}

std::optional<FileError> CrashReporter::purgePendingReport() {
  const std::string path = pendingReportPath();
  // Through no link: a linked report folder keeps what it holds.
  FileError error;
  if (!FileManager::defaultManager()->removeStoredItemAtPath(path, &error)) return error;
  return std::nullopt;
}

CrashReportParseResult CrashReporter::parse(const std::vector<std::uint8_t>& bytes) {
  return parseCrashReport(bytes);
}

std::optional<std::vector<std::uint8_t>> CrashReporter::liveReport() {
  // Live reports take turns here; a crash does not take this lock and is kept apart by gSlotBusy.
  static std::mutex liveLock;
  std::lock_guard<std::mutex> guard(liveLock);
  installDumpHandler();
  // Frames (128 KiB) and image paths (256 KiB) alone make this too large to put on a thread's
  // stack.
  std::unique_ptr<Capture> capture(new (std::nothrow) Capture);
  if (!capture) return std::nullopt;
  prepareFacts(*capture);
  // The slot is shared with a crash in progress; after a short wait, give up.
  const long deadline = monotonicNanoseconds() + 10 * kThreadWaitNanoseconds;
  // Waits up to a second, ten times a crash's limit.
  while (gSlotBusy.exchange(true)) {
    if (monotonicNanoseconds() > deadline) return std::nullopt;
    ::sched_yield();
  }
  ucontext_t context{};
  ::getcontext(&context);
  // There is no signal, so the report is marked SIGTRAP with code 0, which codeName gives as
  // SI_USER. The context supplies just the registers here.
  captureReport(*capture, SIGTRAP, 0, 0, &context, false, false, true);
  std::vector<std::uint8_t> bytes(protobuf_c_message_get_packed_size(&capture->report.base));
  protobuf_c_message_pack(&capture->report.base, bytes.data());
  // Lowered after packing, which was the last use of the custom data.
  gCustomDataReaders.fetch_sub(1);
  gSlotBusy.store(false);
  return bytes;
}

}  // namespace platform
