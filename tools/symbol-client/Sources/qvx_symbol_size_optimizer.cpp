/*
 * Shrinks records in two passes, each giving one output per input in the same order. The first
 * folds the start and end address into a single "start+length" text; the second replaces the keyed
 * record with an array whose positions carry the meaning. The range pass must run first, since the
 * second copies "st" as it finds it and discards "en".
 */
#include "tools/symbol-client/Sources/qvx_symbol_size_optimizer.h"

#include <cstdint>

#include "platform/foundation/values/format.h"

namespace qvx::symbols {
namespace {

using platform::Value;
using platform::ValueArray;

// An address as its 64 bits, whichever integer kind holds it.
std::uint64_t addressBits(const Value& value) {
  if (const auto u = value.asUInt64()) return *u;
  if (const auto i = value.asInt64()) return static_cast<std::uint64_t>(*i);
  return 0;
}

// The record's value under `key`, or null when it has none (an array holds no "none").
Value valueOrNull(const Value& record, std::string_view key) {
  // The null holds the position, so the items after a missing one do not shift.
  const Value* found = record.find(key);
  return found != nullptr ? *found : Value::null();
}

template <class Fn>
ValueArray mapRecords(const ValueArray& records, Fn fn) {
  ValueArray out;
  out.reserve(records.size());
  for (const auto& record : records) out.push_back(fn(record));
  return out;
}

}  // namespace

ValueArray QVXSymbolSizeOptimizer::optimizeAddressRangeInSymbols(const ValueArray& records) const {
  return mapRecords(records, [this](const Value& r) { return optimizeAddressRangeInSymbol(r); });
}

// A record with "st" 4096 and "en" 4160 gets the "st" text "4096+64" and loses "en"; its other
// keys stay for the next pass. Numbers are decimal.
Value QVXSymbolSizeOptimizer::optimizeAddressRangeInSymbol(const Value& record) const {
  const std::uint64_t start = addressBits(record["st"]);
  const std::uint64_t end = addressBits(record["en"]);
  // Unsigned arithmetic, printed as signed: no overflow, and an invalid address (all bits set)
  // reads as -1.
  const std::uint64_t length = end - start;
  Value out = record;
  out.remove("en");
  out.set("st", platform::format("%lld%s%lld", static_cast<long long>(start), "+",
                                 static_cast<long long>(length)));
  return out;
}

ValueArray QVXSymbolSizeOptimizer::optimizeKeyLengthsInCompileUnitSymbols(
    const ValueArray& records) const {
  return mapRecords(records,
                    [this](const Value& r) { return optimizeKeyLengthsInCompileUnitSymbol(r); });
}

// The positions are address range, file, line, name and, if present, the inlined name. A missing
// name becomes empty text here, not null.
Value QVXSymbolSizeOptimizer::optimizeKeyLengthsInCompileUnitSymbol(const Value& record) const {
  const Value* name = record.find("nm");
  ValueArray out{valueOrNull(record, "st"), valueOrNull(record, "fnm"), valueOrNull(record, "ln"),
                 name != nullptr ? *name : Value("")};
  // Appended last and only when not empty, so an array has four items or five and its length tells
  // whether an inlined name follows.
  if (const std::string* extra = record["ex"].stringPtr(); extra != nullptr && !extra->empty()) {
    out.emplace_back(*extra);
  }
  return Value(std::move(out));
}

ValueArray QVXSymbolSizeOptimizer::optimizeKeyLengthsInCodeSymbols(const ValueArray& records) const {
  return mapRecords(records, [this](const Value& r) { return optimizeKeyLengthsInCodeSymbol(r); });
}

// Always two items, address range and name; unlike in a line record, a missing name becomes null.
Value QVXSymbolSizeOptimizer::optimizeKeyLengthsInCodeSymbol(const Value& record) const {
  return Value(ValueArray{valueOrNull(record, "st"), valueOrNull(record, "nm")});
}

}  // namespace qvx::symbols
