/*
 * Checks how a file's first four bytes decide whether it counts as a ZIP archive or a Mach-O file,
 * and what is logged when they cannot be read. Each path goes through both questions against a
 * freshly cleared log, so that the lines can be counted.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tools/symbol-client/Sources/qvx_file_helper.h"

namespace qvx::symbols {
namespace {

class FileHelperTest : public test::SymbolToolTest {};

TEST_F(FileHelperTest, MagicNumbersTellZipAndMachOApart) {
  QVXDiagnostics::setLogLevelWithString("ALL");
  const std::string dir = test::makeFolder("magic");
  const auto file = [&](const std::string& name, const std::string& bytes) {
    test::writeFile(dir + "/" + name, bytes);
    return dir + "/" + name;
  };
  // Both byte orders count as Mach-O. An archive without entries starts with PK 05 06 and does not
  // count as a zip, and files shorter than four bytes match nothing and log nothing.
  const struct {
    std::string path;
    bool zip, machO;
    std::vector<std::string> lines;  // each line is written once per magic tried
  } cases[] = {
      {test::fixtureDWARF("ios-arm64"), false, true, {}},  // CF FA ED FE
      {test::fixtureDWARF("universal"), false, true, {}},  // CA FE BA BE
      {file("be32", "\xfe\xed\xfa\xce rest"), false, true, {}},
      {file("fat64", "\xbf\xba\xfe\xca"), false, true, {}},
      {file("zip", std::string("PK\x03\x04", 4) + "data"), true, false, {}},
      {file("empty-zip", std::string("PK\x05\x06", 4) + std::string(18, '\0')), false, false, {}},
      {file("short", "\xcf\xfa\xed"), false, false, {}},
      {file("empty", ""), false, false, {}},
      {dir + "/missing", false, false, {"Unable to open file for magic number check: " + dir + "/missing"}},
      {dir, false, false, {"Unable to parse file content (" + dir + "): (null)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    log_->clear();
    EXPECT_EQ(QVXFileHelper::isZipFile(c.path), c.zip);
    EXPECT_EQ(QVXFileHelper::isMachOFile(c.path), c.machO);
    // isZipFile tries one magic, isMachOFile up to eight.
    std::vector<std::string> expected;
    // An unreadable path matches no magic, so all are tried: 1 + 8 = 9 equal lines.
    if (!c.lines.empty()) expected.assign(9, c.lines.front());
    EXPECT_EQ(messages(), expected);
  }
  log_->clear();
  QVXFileHelper::isZipFile(dir + "/missing");
  QVXFileHelper::isZipFile(dir);
  const auto lines = log_->lines();
  ASSERT_EQ(lines.size(), 2u);
  // A missing file is logged at INFO, a folder at WARNING. The 24 characters are "INFO" and a tab
  // (5), the category padded to 18, and a tab.
  EXPECT_EQ(lines[0].substr(0, 24), "INFO\tExtract           \t");
  EXPECT_EQ(lines[1].substr(0, 27), "WARNING\tExtract           \t");
}

}  // namespace
}  // namespace qvx::symbols
