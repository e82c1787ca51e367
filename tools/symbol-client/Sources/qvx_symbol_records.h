#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"
#include "tools/symbol-client/Sources/qvx_name_table.h"

namespace qvx::symbols {

// The three name tables of one architecture.
struct QVXNameTables {
  QVXNameTable symbols;  // "nd"
  QVXNameTable files;    // "fnd"
  QVXNameTable extras;   // "end"
  void reset() {
    symbols.reset();
    files.reset();
    extras.reset();
  }
};

// Which names go into the records.
struct QVXRecordOptions {
  bool mangledNames = false;  // keep mangled names (they decide what is kept, not what is written)
  bool extraInfo = false;     // keep the names of inlined functions
  std::int64_t maxSymbolSize = 0;
};

// What the debugger library says about one line entry; absent names are empty.
struct QVXLineEntryFacts {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t line = 0;
  std::string fileName;            // the entry's file, last component
  std::string symbolName;          // display name of the symbol at the start address
  std::string functionName;        // display name of the function
  std::string functionMangledName;
  bool inlined = false;            // the innermost block is an inlined one
  std::string inlinedName;
  std::uint32_t callSiteLine = 0;  // of the containing inlined block
};

// The line record {st, en, nm, mnm, fnm, ex, ln} of an entry, its names interned into `tables`
// (file, then symbol, then extra name); nothing when the entry is dropped (both addresses zero,
// no file, or neither a name nor a mangled name).
std::optional<platform::Value> makeLineRecord(const QVXLineEntryFacts& facts,
                                              const QVXRecordOptions& options,
                                              QVXNameTables& tables);

// The code-symbol record {st, en, nm, mnm}; nothing when it is dropped (both addresses zero, or
// neither name).
std::optional<platform::Value> makeCodeSymbolRecord(std::uint64_t start, std::uint64_t end,
                                                    const std::string& displayName,
                                                    const std::string& mangledName,
                                                    const QVXRecordOptions& options,
                                                    QVXNameTables& tables);

// Stable sort by "st", then "en", both read as signed 64-bit numbers.
platform::ValueArray sortedSymbolsArray(platform::ValueArray records);

}  // namespace qvx::symbols
