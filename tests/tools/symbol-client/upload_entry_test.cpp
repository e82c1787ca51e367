/*
 * Pins the exact text and record shapes that the symbol upload code produces. The first test fills
 * an iOS entry and a base entry through their setters and compares the whole description string,
 * including unset, null and bypassed values. The second sends symbol records through the optimizer
 * in its two stages: start and end addresses become one range text, then the keyed records become
 * arrays whose meaning lies in the position of each value. The second stage reads the range text,
 * so the range stage has to run first.
 */
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "tools/symbol-client/Sources/qvx_symbol_size_optimizer.h"
#include "tools/symbol-client/Sources/qvx_symbol_upload_entry.h"

namespace qvx::symbols {
namespace {

using platform::Value;
using platform::ValueArray;

// The description holds the object's address, which differs from run to run, so " 0x7f10>" becomes
// " %p>" before the comparison. The leading blank and closing bracket keep other hex text out of
// the match.
std::string masked(const std::string& description) {
  return std::regex_replace(description, std::regex(" 0x[0-9a-f]+>"), " %p>");
}

TEST(UploadEntryTest, DescriptionsOfFreshAndBypassedEntries) {
  QVXSymbolUploadEntryIos fresh;
  EXPECT_EQ(masked(fresh.description()),
            "<QVXSymbolUploadEntryIos %p> os:NotSpecified\n appName:\n appVersion:\n "
            "appTimestampSince1970:1970-01-01 00:00:00 +0000\n architecture:\n uuid:\n "
            "numSourceFiles:0\n numClassNames:0\n numSymbols:0\n numSymbolsSkipped:0\n "
            "numSymbolsNotClosed:0\n sizeUncompressed:0\n sizeCompressed:0\n extractFileName:\n"
            "extractUncompressedFileName: \n");

  QVXSymbolUploadEntryIos extract;
  extract.setOs(QVXOperatingSystem::IOS);
  extract.setAppName("Hello");
  extract.setAppVersion("1.0");
  // The half second must not show: the expected text ends at 22:13:20.
  extract.setAppTimestampSince1970(1700000000.5);
  extract.setArchitecture("arm64");
  extract.setUuid("4c4c443c55553144a15a155bc8d4cdcd");
  extract.setNumSymbols(12);
  // The largest 64-bit value shows that sizes print unsigned; a signed conversion would give -1.
  extract.setSizeUncompressed(std::numeric_limits<std::uint64_t>::max());
  extract.setExtractFileName("/t/x.zip");
  // Null and empty differ in the output: null prints "(null)", while the untouched name of the
  // fresh entry prints nothing.
  extract.setExtractUncompressedFileName(std::nullopt);
  extract.setBypassUpload(true);
  extract.setAdditionalInfo("Will be bulk uploaded");
  EXPECT_EQ(masked(extract.description()),
            "<QVXSymbolUploadEntryIos %p> os:IOS\n appName:Hello\n appVersion:1.0\n "
            "appTimestampSince1970:2023-11-14 22:13:20 +0000\n architecture:arm64\n "
            "uuid:4c4c443c55553144a15a155bc8d4cdcd\n numSourceFiles:0\n numClassNames:0\n "
            "numSymbols:12\n numSymbolsSkipped:0\n numSymbolsNotClosed:0\n "
            "sizeUncompressed:18446744073709551615\n sizeCompressed:0\n extractFileName:/t/x.zip\n"
            "extractUncompressedFileName:(null) \n*Not Uploaded* Will be bulk uploaded");

  QVXSymbolUploadEntry base;
  base.setOs(QVXOperatingSystem::ANDROID);
  base.setAppName(std::nullopt);
  base.setSizeCompressed(7);
  // Without bypass the additional info still closes the description, but with no "*Not Uploaded*"
  // mark before it.
  base.setAdditionalInfo("note");
  EXPECT_EQ(masked(base.description()),
            "<QVXSymbolUploadEntry %p> os:ANDROID appName:(null) appVersion: sizeUncompressed:0 "
            "sizeCompressed:7 extractFileName: note");
  // Bypassing adds the mark, prints the cleared info as "(null)" and leaves the upload success
  // false.
  base.setBypassUpload(true);
  base.setAdditionalInfo(std::nullopt);
  EXPECT_TRUE(base.description().ends_with(" *Not Uploaded* (null)"));
  EXPECT_FALSE(base.uploadSuccess());
}

TEST(SymbolSizeOptimizerTest, RangesThenPositionalRecords) {
  const QVXSymbolSizeOptimizer optimizer;
  const auto line = [](std::uint64_t st, std::uint64_t en, Value ex) {
    Value r = Value::dict({{"st", Value(st)}, {"en", Value(en)}, {"nm", Value("0+3")},
                           {"mnm", Value("3+4")}, {"fnm", Value("0+5")}, {"ln", Value(12)}});
    // A none value leaves the key out altogether, which is a different case from an empty "ex".
    if (!ex.isNone()) r.set("ex", ex);
    return r;
  };
  const std::uint64_t invalid = std::numeric_limits<std::uint64_t>::max();
  // The differences are taken as signed numbers: 4080 - 4096 gives "4096+-16", and the largest
  // unsigned start reads as -1, so 4100 - (-1) gives "-1+4101".
  const ValueArray input{line(4096, 4100, Value("7+2")), line(4096, 4080, Value("")),
                         line(invalid, 4100, Value()), line(4096, 4096, Value(3))};
  const ValueArray ranged = optimizer.optimizeAddressRangeInSymbols(input);
  ASSERT_EQ(ranged.size(), 4u);
  EXPECT_EQ(ranged[0], Value::dict({{"st", Value("4096+4")}, {"nm", Value("0+3")},
                                    {"mnm", Value("3+4")}, {"fnm", Value("0+5")},
                                    {"ln", Value(12)}, {"ex", Value("7+2")}}));
  EXPECT_EQ(input[0], line(4096, 4100, Value("7+2")));  // the input is not changed

  // The order is st, fnm, ln, nm, then ex; mnm is dropped. Only the first record gets a fifth
  // element, because an empty, absent or integer ex adds none.
  const ValueArray shaped = optimizer.optimizeKeyLengthsInCompileUnitSymbols(ranged);
  EXPECT_EQ(shaped, (ValueArray{
                        Value::array({Value("4096+4"), Value("0+5"), Value(12), Value("0+3"), Value("7+2")}),
                        Value::array({Value("4096+-16"), Value("0+5"), Value(12), Value("0+3")}),
                        Value::array({Value("-1+4101"), Value("0+5"), Value(12), Value("0+3")}),
                        Value::array({Value("4096+0"), Value("0+5"), Value(12), Value("0+3")}),
                    }));

  // A missing name keeps its place as an empty string, so the positions stay fixed.
  const Value noName = Value::dict({{"st", Value("1+1")}, {"fnm", Value("0+1")}, {"ln", Value(1)}});
  EXPECT_EQ(optimizer.optimizeKeyLengthsInCompileUnitSymbol(noName),
            Value::array({Value("1+1"), Value("0+1"), Value(1), Value("")}));

  // Code symbols shrink to range and name: 48 - 16 gives "16+32".
  const ValueArray code{Value::dict({{"st", Value(std::uint64_t{16})}, {"en", Value(std::uint64_t{48})},
                                     {"nm", Value("5+9")}, {"mnm", Value("14+20")}})};
  EXPECT_EQ(optimizer.optimizeKeyLengthsInCodeSymbols(optimizer.optimizeAddressRangeInSymbols(code)),
            (ValueArray{Value::array({Value("16+32"), Value("5+9")})}));
  EXPECT_TRUE(optimizer.optimizeAddressRangeInSymbols({}).empty());
  EXPECT_TRUE(optimizer.optimizeKeyLengthsInCodeSymbols({}).empty());
  EXPECT_TRUE(optimizer.optimizeKeyLengthsInCompileUnitSymbols({}).empty());
}

}  // namespace
}  // namespace qvx::symbols
