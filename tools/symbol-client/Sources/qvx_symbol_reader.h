#pragma once

#include <memory>
#include <string>

#include "platform/foundation/values/value.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"
#include "tools/symbol-client/Sources/qvx_symbol_records.h"
#include "tools/symbol-client/Sources/qvx_symbol_size_optimizer.h"

namespace qvx::symbols {

// Reads the line table and the code symbols of one architecture of a Mach-O file with DWARF
// through the debugger library, into records in their written (optimised) shape and the three
// name tables.
class QVXSymbolReader {
 public:
  explicit QVXSymbolReader(std::shared_ptr<QVXRuntimeOptions> options);

  // On success compileUnitsSymbols(), codeSymbols() and tables() hold this architecture's data.
  bool extractSymbolsForArchitecture(const std::string& arch, const std::string& path,
                                     std::string* error);
  // Whether the file opens with the simulator triple of the architecture.
  bool isSimulatorDsymWithArch(const std::string& arch, const std::string& path) const;

  const platform::ValueArray& compileUnitsSymbols() const { return compileUnitsSymbols_; }
  const platform::ValueArray& codeSymbols() const { return codeSymbols_; }
  const QVXNameTables& tables() const { return tables_; }

 private:
  struct Walk;
  std::string platformWord() const;
  QVXRecordOptions recordOptions() const;

  std::shared_ptr<QVXRuntimeOptions> options_;
  QVXNameTables tables_;
  QVXSymbolSizeOptimizer optimizer_;
  platform::ValueArray compileUnitsSymbols_;
  platform::ValueArray codeSymbols_;
};

}  // namespace qvx::symbols
