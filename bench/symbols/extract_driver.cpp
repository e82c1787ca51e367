// Runs one symbol extraction of a dSYM into a folder, for the extraction benchmark:
//   qvx-extract-driver <dSYM> <temporary folder>
// Exits 0 when at least one extract was written.

#include <cstdio>
#include <memory>
#include <string>

#include "tools/symbol-client/Sources/qvx_symbol_extractor.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dSYM> <temporary folder>\n", argv[0]);
    return 2;
  }
  auto options = std::make_shared<qvx::symbols::QVXRuntimeOptions>();
  options->setOs(qvx::symbols::QVXOperatingSystem::IOS);
  options->setInputPath(std::string(argv[1]));
  options->setTempDir(std::string(argv[2]));
  options->setInputType(qvx::symbols::QVXInputType::NeedsResolving);
  options->setMaxSymbolSize(5000);
  qvx::symbols::QVXSymbolExtractor extractor(options);
  std::string error;
  if (!extractor.extractSymbols(&error, nullptr) || extractor.extracts().empty()) {
    std::fprintf(stderr, "extraction failed: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
