#pragma once

#include "platform/foundation/values/value.h"

namespace qvx::symbols {

// Shrinks symbol records before they are written into an extract: the end address becomes a
// length beside the start ("st" = "<start>+<length>", signed decimals, "en" dropped), and keyed
// records become short positional arrays. Inputs are never changed.
class QVXSymbolSizeOptimizer {
 public:
  platform::ValueArray optimizeAddressRangeInSymbols(const platform::ValueArray& records) const;
  platform::Value optimizeAddressRangeInSymbol(const platform::Value& record) const;

  // A line record becomes [range, "fnm", "ln", "nm" (empty text when absent), "ex" when it is a
  // non-empty text].
  platform::ValueArray optimizeKeyLengthsInCompileUnitSymbols(
      const platform::ValueArray& records) const;
  platform::Value optimizeKeyLengthsInCompileUnitSymbol(const platform::Value& record) const;

  // A code-symbol record becomes [range, "nm"].
  platform::ValueArray optimizeKeyLengthsInCodeSymbols(const platform::ValueArray& records) const;
  platform::Value optimizeKeyLengthsInCodeSymbol(const platform::Value& record) const;
};

}  // namespace qvx::symbols
