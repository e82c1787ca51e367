/*
 * Builds the keyed records for line entries and code symbols and puts them in address order. Both
 * builders first settle which names count under the options, then drop useless entries, and only
 * then intern names into the caller's tables. The records are an intermediate form: sorting reads
 * their numeric addresses, so it has to happen before the size optimizer rewrites them.
 */
#include "tools/symbol-client/Sources/qvx_symbol_records.h"

#include <algorithm>

namespace qvx::symbols {
namespace {

using platform::Value;
using platform::ValueDict;

// Keeps the bit pattern of an unsigned value, so an address with all bits set reads as -1 and
// sorts before 0. A value of neither integer kind counts as 0.
std::int64_t signedAddress(const Value& value) {
  if (const auto u = value.asUInt64()) return static_cast<std::int64_t>(*u);
  return value.asInt64().value_or(0);
}

}  // namespace

std::optional<Value> makeLineRecord(const QVXLineEntryFacts& facts, const QVXRecordOptions& options,
                                    QVXNameTables& tables) {
  const std::string extra = facts.inlined && options.extraInfo ? facts.inlinedName : std::string();
  const std::string& symbol = facts.symbolName;
  std::string name = facts.functionName;
  // With mangled names off this is empty, which also opens the thunk rule below; with them on, a
  // function that has a mangled name keeps its display name.
  const std::string mangled = options.mangledNames ? facts.functionMangledName : std::string();
  // A compiler-generated "@objc" thunk is named by its symbol, which contains the function's name.
  if (mangled.empty() && !name.empty() && facts.fileName == "<compiler-generated>" &&
      symbol.starts_with("@objc") && symbol.find(name) != std::string::npos) {
    name = symbol;
  }
  std::uint32_t line = facts.line;
  if (facts.inlined) {
    if (line == 0) line = facts.callSiteLine;
    // Named by the function the code was inlined into; the extra name is the inlined one.
    if (!symbol.empty()) name = symbol;
  }
  // Checked before any interning, so a dropped entry leaves no name in the tables. A start of 0
  // with a nonzero end is kept.
  if ((facts.start == 0 && facts.end == 0) || facts.fileName.empty() ||
      (name.empty() && mangled.empty())) {
    return std::nullopt;
  }
  const std::string fileRef = tables.files.intern(facts.fileName, options.maxSymbolSize);
  const std::string nameRef = tables.symbols.intern(name, options.maxSymbolSize);
  const std::string extraRef = tables.extras.intern(extra, options.maxSymbolSize);
  ValueDict record;
  record.emplace("st", Value(facts.start));
  record.emplace("en", Value(facts.end));
  record.emplace("nm", Value(nameRef));
  // Stored in full rather than interned; the optimizer does not carry it into the final array.
  record.emplace("mnm", Value(mangled));
  record.emplace("fnm", Value(fileRef));
  record.emplace("ex", Value(extraRef));
  record.emplace("ln", Value(line));
  return Value(std::move(record));
}

std::optional<Value> makeCodeSymbolRecord(std::uint64_t start, std::uint64_t end,
                                          const std::string& displayName,
                                          const std::string& mangledName,
                                          const QVXRecordOptions& options, QVXNameTables& tables) {
  const std::string mangled = options.mangledNames ? mangledName : std::string();
  // With mangled names on, a symbol that has only a mangled name survives, and its "nm" comes from
  // interning an empty name.
  if ((start == 0 && end == 0) || (displayName.empty() && mangled.empty())) return std::nullopt;
  ValueDict record;
  record.emplace("st", Value(start));
  record.emplace("en", Value(end));
  record.emplace("nm", Value(tables.symbols.intern(displayName, options.maxSymbolSize)));
  record.emplace("mnm", Value(mangled));
  return Value(std::move(record));
}

// Ranges 16-32, 16-24 and 8-12 come out as 8-12, 16-24, 16-32. Records with equal ranges keep
// their incoming order, so the output is repeatable.
platform::ValueArray sortedSymbolsArray(platform::ValueArray records) {
  std::stable_sort(records.begin(), records.end(), [](const Value& a, const Value& b) {
    const std::int64_t sa = signedAddress(a["st"]);
    const std::int64_t sb = signedAddress(b["st"]);
    if (sa != sb) return sa < sb;
    return signedAddress(a["en"]) < signedAddress(b["en"]);
  });
  return records;
}

}  // namespace qvx::symbols
