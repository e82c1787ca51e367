/*
 * Opens one architecture of a Mach-O file as a debugger target and turns its line entries and code
 * symbols into compact records plus shared name tables. Each run picks a target triple, walks the
 * compile units, then the module's symbols, and hands the raw facts to the record builders. Both
 * lists are sorted by address and then shrunk by the optimizer before they are stored. The stored
 * results and the name tables belong together, because the records refer to names through those
 * tables, so read them all before extracting the next architecture.
 */
#include "tools/symbol-client/Sources/qvx_symbol_reader.h"

#include <lldb/API/LLDB.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/foundation/host/host_directory.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"

namespace qvx::symbols {
namespace {

// The library returns null for an absent name, and building a std::string from null is undefined,
// so null becomes the empty text that the record builders test for.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// The debugger library starts its script interpreter when it is initialised; without the
// library's Python modules on the path that prints a traceback on standard error, where only
// diagnostics belong. An unset PYTHONPATH is pointed at the modules that come with it.
void initializeDebugger() {
  // The flag is shared by the whole process, so every later session skips both the path search and
  // the library start.
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("PYTHONPATH") == nullptr) {
      const std::string base = "/usr/lib/llvm-14/lib";
      if (const auto names = platform::contentsOfDirectory(base)) {
        for (const auto& name : *names) {
          const std::string candidate = base + "/" + name + "/dist-packages";
          // The last argument of setenv forbids overwriting, so the first matching directory
          // listed wins and later matches change nothing.
          if (name.starts_with("python3.") && platform::fileAttributes(candidate + "/lldb")) {
            ::setenv("PYTHONPATH", candidate.c_str(), 0);
          }
        }
      }
    }
    // Must come after the search above, since the interpreter reads PYTHONPATH when it starts.
    lldb::SBDebugger::Initialize();
  });
}

// A debugger and one target, removed again when it goes.
struct TargetSession {
  lldb::SBDebugger debugger;
  lldb::SBTarget target;
  // The debugger is created without reading init files, and the target without loading dependent
  // modules. The error object is not passed on; callers learn of a failure from target.IsValid().
  TargetSession(const std::string& path, const std::string& triple) {
    initializeDebugger();
    debugger = lldb::SBDebugger::Create(false);
    lldb::SBError error;
    target = debugger.CreateTarget(path.c_str(), triple.c_str(), nullptr, false, error);
  }
  ~TargetSession() {
    // The target belongs to the debugger, so it is deleted first, while its owner still exists.
    if (target.IsValid()) debugger.DeleteTarget(target);
    debugger.Clear();
    lldb::SBDebugger::Destroy(debugger);
  }
};

// The progress line of one compile unit on standard output, while INFO is on. On a terminal the
// bar grows in place on one line; elsewhere (a log file, a pipe) each step is a line of its own.
void showProgress(std::string& progress, std::uint32_t i, std::uint32_t n) {
  // Rounding down to a multiple of four makes the quarter points whole numbers. With n = 10, d is
  // 8, so marks appear at entries 0, 2, 4 and 6, and the closing one at entry 9.
  const std::uint32_t d = n / 4 * 4;
  const char* mark = nullptr;
  bool last = false;
  if (i == 0) mark = " \xE2\x96\x81";
  else if (i == d / 4) mark = "\xE2\x96\x82";
  else if (i == d / 2) mark = "\xE2\x96\x83";
  else if (i == 3 * d / 4) mark = "\xE2\x96\x85";
  else if (i + 1 == n) {
    mark = "\xE2\x96\x87";
    last = true;
  }
  if (mark == nullptr) return;
  // The caller keeps this string for the whole compile unit, so each print repeats the full line
  // so far; that is what lets a carriage return redraw it.
  progress += mark;
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (terminal) {
    std::fprintf(stdout, last ? "\r%s\n" : "\r%s", progress.c_str());
  } else {
    std::fprintf(stdout, "%s\n", progress.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

QVXSymbolReader::QVXSymbolReader(std::shared_ptr<QVXRuntimeOptions> options)
    : options_(std::move(options)) {}

// Every system other than tvOS is treated as iOS.
std::string QVXSymbolReader::platformWord() const {
  return options_->os() == QVXOperatingSystem::TVOS ? "tvos" : "ios";
}

QVXRecordOptions QVXSymbolReader::recordOptions() const {
  return {options_->addMangledNamesInExtract(), options_->addExtraInfoInExtract(),
          options_->maxSymbolSize()};
}

// Finds out by trying: a throwaway session is opened with the simulator triple and closed again on
// return. An empty architecture or path answers false without starting a debugger.
bool QVXSymbolReader::isSimulatorDsymWithArch(const std::string& arch,
                                              const std::string& path) const {
  if (arch.empty() || path.empty()) return false;
  TargetSession session(path, arch + "-apple-" + platformWord() + "-simulator");
  return session.target.IsValid();
}

// An invalid target returns before the tables are reset, so after a failure the members still hold
// the previous architecture's data and the return value must be checked.
bool QVXSymbolReader::extractSymbolsForArchitecture(const std::string& arch,
                                                    const std::string& path, std::string* error) {
  std::string triple;
  // The plain form passes the architecture alone and skips the simulator probe, which would open
  // the file an extra time.
  if (options_->usePlainArchitecture()) {
    triple = arch;
  } else if (isSimulatorDsymWithArch(arch, path)) {
    triple = arch + "-apple-" + platformWord() + "-simulator";
    QVX_DIAG(QVXLogLevel::WARNING, QVXLogCategory::Extract, "Processing dSYM of simulator build.");
  } else {
    triple = arch + "-apple-" + platformWord();
  }
  TargetSession session(path, triple);
  if (!session.target.IsValid()) {
    const std::string text = platform::format(
        "Error starting parsing architecture %@: Could not create valid target.", triple);
    if (error != nullptr) *error = text;
    QVX_DIAG_TEXT(QVXLogLevel::SEVERE, QVXLogCategory::Extract, text);
    return false;
  }
  lldb::SBModule module = session.target.FindModule(session.target.GetExecutable());
  const QVXRecordOptions recordOptions = this->recordOptions();
  const bool progress = QVXDiagnostics::willLogForLevel(QVXLogLevel::INFO);
  const auto& excluded = options_->excludeFiles();
  // Emptied once, before both loops: line records and code symbols share the symbol name table, so
  // a reset between them would orphan the references already handed out.
  tables_.reset();

  platform::ValueArray lines;
  lines.reserve(10000);
  const std::uint32_t units = module.GetNumCompileUnits();
  for (std::uint32_t u = 0; u < units; ++u) {
    lldb::SBCompileUnit unit = module.GetCompileUnitAtIndex(u);
    const std::string unitName = text(unit.GetFileSpec().GetFilename());
    // The match is exact and uses only the last path component, so one excluded name drops every
    // unit with that file name, whatever its folder.
    if (excluded && std::find(excluded->begin(), excluded->end(), unitName) != excluded->end()) {
      QVX_DIAG(QVXLogLevel::INFO, QVXLogCategory::General, "Skipping %@ from processing...",
               unitName);
      continue;
    }
    const std::uint32_t n = unit.GetNumLineEntries();
    std::string progressText;
    if (progress) {
      progressText = platform::format("parsing compile unit %s, %d out %d nr of lines: %d",
                                      unitName, static_cast<int>(u), static_cast<int>(units),
                                      static_cast<int>(n));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      lldb::SBLineEntry entry = unit.GetLineEntryAtIndex(i);
      lldb::SBAddress address = entry.GetStartAddress();
      lldb::SBBlock block = address.GetBlock();
      QVXLineEntryFacts facts;
      facts.inlined = block.IsInlined();
      // The call-site line matters when the entry's own line is 0; makeLineRecord then uses it
      // instead.
      if (facts.inlined) {
        facts.inlinedName = text(block.GetInlinedName());
        facts.callSiteLine = block.GetContainingInlinedBlock().GetInlinedCallSiteLine();
      }
      facts.symbolName = text(address.GetSymbol().GetDisplayName());
      lldb::SBFunction function = address.GetFunction();
      facts.functionName = text(function.GetDisplayName());
      facts.functionMangledName = text(function.GetMangledName());
      facts.fileName = text(entry.GetFileSpec().GetFilename());
      // File addresses are those recorded in the Mach-O itself; nothing is launched, so there are
      // no load addresses to use.
      facts.start = address.GetFileAddress();
      facts.end = entry.GetEndAddress().GetFileAddress();
      facts.line = entry.GetLine();
      if (progress) showProgress(progressText, i, n);
      if (auto record = makeLineRecord(facts, recordOptions, tables_)) lines.push_back(std::move(*record));
    }
  }
  // Sorted only after all units are read, because the entries arrive unit by unit and the result
  // is one list in address order.
  lines = sortedSymbolsArray(std::move(lines));

  platform::ValueArray symbols;
  symbols.reserve(10000);
  const std::size_t count = module.GetNumSymbols();
  for (std::size_t s = 0; s < count; ++s) {
    lldb::SBSymbol symbol = module.GetSymbolAtIndex(s);
    // Data, undefined and other symbol kinds are left out.
    if (symbol.GetType() != lldb::eSymbolTypeCode) continue;
    if (auto record = makeCodeSymbolRecord(symbol.GetStartAddress().GetFileAddress(),
                                           symbol.GetEndAddress().GetFileAddress(),
                                           text(symbol.GetDisplayName()),
                                           text(symbol.GetMangledName()), recordOptions, tables_)) {
      symbols.push_back(std::move(*record));
    }
  }
  symbols = sortedSymbolsArray(std::move(symbols));

  // The order matters. Sorting needs numeric "st" and "en", the range step folds both into one
  // text under "st", and the key step then turns the record into an array without keys.
  compileUnitsSymbols_ = optimizer_.optimizeKeyLengthsInCompileUnitSymbols(
      optimizer_.optimizeAddressRangeInSymbols(lines));
  codeSymbols_ = optimizer_.optimizeKeyLengthsInCodeSymbols(
      optimizer_.optimizeAddressRangeInSymbols(symbols));
  return true;
}

}  // namespace qvx::symbols
