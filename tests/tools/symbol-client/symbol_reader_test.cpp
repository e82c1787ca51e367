// Symbols read through the debugger library from the generated fixtures, checked against what
// LLVM's own tools print for the same files.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/xcode/child_process.h"
#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tools/symbol-client/Sources/qvx_symbol_reader.h"

namespace qvx::symbols::test {
namespace {

using platform::Value;

// UINT64_MAX as the deadline lets the tool run for as long as it needs. Its exit status is not
// looked at, so a tool that fails shows up only as missing output in the comparisons.
std::string toolOutput(const std::vector<std::string>& arguments) {
  return platform::runChildProcess(arguments, UINT64_MAX).standardOutput;
}

// The name a reference "<offset>+<size>" points at (ASCII tables).
std::string lookUp(const std::string& table, const std::string& reference) {
  // In a table with the text "hello.cunits.c", the reference "7+7" skips seven characters and
  // takes seven, giving "units.c". Both numbers are decimal.
  const std::size_t plus = reference.find('+');
  return table.substr(std::stoull(reference.substr(0, plus)), std::stoull(reference.substr(plus + 1)));
}

// The first element of a record is an address range in the same "<start>+<size>" form, in decimal:
// "4096+32" gives 4096.
std::uint64_t startOf(const Value& record) {
  const std::string range = *record[0].stringPtr();
  return std::stoull(range.substr(0, range.find('+')));
}

// options has to be declared before reader, because members are built in that order and the reader
// takes the pointer. Tests change the options after this and before extracting, which works
// because both sides share the same object.
struct Reading {
  std::shared_ptr<QVXRuntimeOptions> options = std::make_shared<QVXRuntimeOptions>();
  QVXSymbolReader reader{options};
  Reading() {
    // The operating system decides the target triple. With IOS, the architecture x86_64 becomes
    // x86_64-apple-ios, as the test with the Mac slice shows.
    options->setOs(QVXOperatingSystem::IOS);
    options->setMaxSymbolSize(5000);
  }
};

class SymbolReaderTest : public SymbolToolTest {};

TEST_F(SymbolReaderTest, LineRowsAndCodeSymbolsMatchLLVMTools) {
  Reading r;
  std::string error;
  ASSERT_TRUE(r.reader.extractSymbolsForArchitecture("arm64", fixtureDWARF(), &error)) << error;
  const auto& tables = r.reader.tables();

  // Every line record starts at an address and line that the line table lists.
  const std::string lineTable = toolOutput({"llvm-dwarfdump-14", "--debug-line", fixtureDWARF()});
  // The line table as pairs of address and source line, so that a record is found only if both
  // belong to the same row.
  std::set<std::pair<std::uint64_t, std::uint32_t>> rows;
  std::istringstream in(lineTable);
  for (std::string line; std::getline(in, line);) {
    // Rows begin with the address in hexadecimal; headers, file lists and column titles do not and
    // are skipped.
    if (!line.starts_with("0x0000")) continue;
    std::istringstream fields(line);
    // The address is read as text first: the stream reads numbers as decimal and would stop at the
    // "x" of "0x". std::stoull with base 16 accepts the prefix.
    std::string address;
    std::uint32_t row = 0;
    fields >> address >> row;
    rows.insert({std::stoull(address, nullptr, 16), row});
  }
  // With no records, the loop below would check nothing about addresses and lines.
  ASSERT_FALSE(r.reader.compileUnitsSymbols().empty());
  std::set<std::string> files;
  // A record holds the address range, a reference into the file table, the line number and a
  // reference into the symbol table. With extra info, inlined code adds a fifth element.
  for (const Value& record : r.reader.compileUnitsSymbols()) {
    const std::uint64_t line = *record[2].asUInt64();
    EXPECT_TRUE(rows.count({startOf(record), static_cast<std::uint32_t>(line)}))
        << record.description();
    files.insert(lookUp(tables.files.text(), *record[1].stringPtr()));
  }
  EXPECT_EQ(files, (std::set<std::string>{"hello.c", "units.c"}));

  // Code symbols: the defined functions of the symbol table, names without "_".
  const std::string nm = toolOutput({"llvm-nm-14", "--defined-only", fixtureDWARF()});
  std::set<std::string> expected;
  std::istringstream nmIn(nm);
  for (std::string line; std::getline(nmIn, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line looks like "0000000100003f50 T _addTwice". --defined-only leaves out undefined
    // symbols, which have no address and would shift the fields.
    fields >> address >> type >> name;
    // The Mach header's symbol is no function.
    if ((type == "T" || type == "t") && name.starts_with("_") && name != "__mh_execute_header") {
      expected.insert(name.substr(1));
    }
  }
  std::set<std::string> found;
  for (const Value& record : r.reader.codeSymbols()) {
    found.insert(lookUp(tables.symbols.text(), *record[1].stringPtr()));
  }
  // Comparing the sets works in both directions: neither a missing function nor an extra one gets
  // through. Repeated names count once.
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(found.count("addTwice")) << nm;
}

TEST_F(SymbolReaderTest, InlinedEntriesCarryTheExtraNameOnlyWithExtraInfo) {
  for (const bool extraInfo : {true, false}) {
    Reading r;
    // The option is set after the reader was built but before the extraction, which is when it is
    // read.
    r.options->setAddExtraInfoInExtract(extraInfo);
    std::string error;
    ASSERT_TRUE(r.reader.extractSymbolsForArchitecture("arm64", fixtureDWARF(), &error)) << error;
    std::size_t inlined = 0;
    for (const Value& record : r.reader.compileUnitsSymbols()) {
      if (record.size() == 5) {
        ++inlined;
        EXPECT_EQ(lookUp(r.reader.tables().extras.text(), *record[4].stringPtr()), "twice");
        // The symbol stays the enclosing function addTwice, while the fifth element names twice,
        // the function whose code was inlined into it.
        EXPECT_EQ(lookUp(r.reader.tables().symbols.text(), *record[3].stringPtr()), "addTwice");
        EXPECT_NE(*record[2].asUInt64(), 0u);
      } else {
        EXPECT_EQ(record.size(), 4u);
      }
    }
    // Checks both passes: at least one inlined entry with extra info, and none without it.
    EXPECT_EQ(inlined > 0, extraInfo);
    EXPECT_EQ(r.reader.tables().extras.text().empty(), !extraInfo);
  }
}

TEST_F(SymbolReaderTest, ExcludedUnitLosesItsLinesButKeepsItsFunctions) {
  Reading r;
  r.options->setExcludeFiles(std::vector<std::string>{"units.c"});
  std::string error;
  ASSERT_TRUE(r.reader.extractSymbolsForArchitecture("arm64", fixtureDWARF(), &error)) << error;
  EXPECT_EQ(r.reader.tables().files.text(), "hello.c");
  // The name addTwice has to survive even though units.c no longer appears in the file table:
  // excluding a file removes line records, not code symbols.
  EXPECT_NE(r.reader.tables().symbols.text().find("addTwice"), std::string::npos);
}

TEST_F(SymbolReaderTest, TriplesOfDeviceSimulatorAndPlainArchitecture) {
  {
    Reading r;
    EXPECT_FALSE(r.reader.isSimulatorDsymWithArch("arm64", fixtureDWARF()));
    EXPECT_TRUE(r.reader.isSimulatorDsymWithArch("arm64", fixtureDWARF("ios-simulator-arm64")));
    std::string error;
    ASSERT_TRUE(r.reader.extractSymbolsForArchitecture("arm64", fixtureDWARF("ios-simulator-arm64"), &error));
  }
  EXPECT_EQ(messages(), std::vector<std::string>{});  // the log is off
  // The first block ran with the log off, as SetUp leaves it. At WARNING, the same extraction
  // reports the simulator build.
  QVXDiagnostics::setLogLevelWithString("WARNING");
  {
    Reading r;
    std::string error;
    ASSERT_TRUE(r.reader.extractSymbolsForArchitecture("arm64", fixtureDWARF("ios-simulator-arm64"), &error));
    EXPECT_EQ(messages(), std::vector<std::string>{"Processing dSYM of simulator build."});
  }
  // The plain architecture reads the same records.
  Reading full;
  Reading plain;
  plain.options->setUsePlainArchitecture(true);
  std::string error;
  ASSERT_TRUE(full.reader.extractSymbolsForArchitecture("arm64", fixtureDWARF(), &error));
  ASSERT_TRUE(plain.reader.extractSymbolsForArchitecture("arm64", fixtureDWARF(), &error)) << error;
  // Wrapping the lists in Value compares them whole, including the order of the records.
  EXPECT_EQ(Value(plain.reader.compileUnitsSymbols()), Value(full.reader.compileUnitsSymbols()));
  EXPECT_EQ(Value(plain.reader.codeSymbols()), Value(full.reader.codeSymbols()));
}

TEST_F(SymbolReaderTest, MacSliceFailsUnderTheIOSTriple) {
  // SetUp leaves the log off, and SEVERE is enough to let the failure through.
  QVXDiagnostics::setLogLevelWithString("SEVERE");
  Reading r;
  std::string error;
  EXPECT_FALSE(r.reader.extractSymbolsForArchitecture("x86_64", fixtureDWARF("macos-x86_64"), &error));
  // The triple is built from the options, not from the file, so a Mac slice is opened as an iOS
  // target and refused. The same text has to reach both the caller and the log.
  EXPECT_EQ(error, "Error starting parsing architecture x86_64-apple-ios: Could not create valid target.");
  EXPECT_EQ(messages(), std::vector<std::string>{error});
}

}  // namespace
}  // namespace qvx::symbols::test
