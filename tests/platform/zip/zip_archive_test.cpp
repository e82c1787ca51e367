/*
 * Exercises writing, appending to and unpacking zip archives. Archives made by ZipArchiveWriter
 * are read back entry by entry through minizip and also unpacked to disk, so names, flags and
 * contents are checked both ways. Archives that the writer is not asked to produce, with escaping
 * names or a symbolic link, are built by calling minizip directly.
 */
#include "platform/zip/zip_archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "tests/platform/foundation/values/test_paths.h"
#include "tests/platform/zip/zip_test_support.h"

namespace platform {
namespace {

std::string folder() { return test::makeTestFolder("zip"); }
using test::readWholeFile;

// A zip with the given entries written by minizip directly, Unix attributes included.
void rawZip(const std::string& path, const std::vector<std::pair<std::string, unsigned long>>& items) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& [name, mode] : items) {
    zip_fileinfo info{};
    // The upper 16 bits of the external attributes hold the Unix mode, so 0120777 marks the entry
    // as a symbolic link. Its six content bytes then serve as the link's target.
    info.external_fa = mode << 16;
    zipOpenNewFileInZip4_64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0,
                            -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                            3 << 8 /* made on Unix */, 0, 0);
    zipWriteInFileInZip(z, "target", 6);
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

TEST(ZipArchiveTest, CreateReplacesAppendAddsAndNamesAreFlaggedUTF8) {
  const std::string dir = folder();
  const std::string path = dir + "/a.zip";
  // The path already holds something that is no archive: Create has to replace it, not read it.
  std::ofstream(path) << "not a zip";
  std::string error;
  auto zip = ZipArchiveWriter::open(path, ZipArchiveWriter::Mode::Create, &error);
  ASSERT_TRUE(zip) << error;
  ASSERT_TRUE(zip->addEntry("caf\xC3\xA9#1", std::string(10000, 'x'), true, &error)) << error;
  ASSERT_TRUE(zip->close(&error)) << error;
  zip = ZipArchiveWriter::open(path, ZipArchiveWriter::Mode::Append, &error);
  ASSERT_TRUE(zip && zip->addEntry("second", "2", false, &error) && zip->close(&error)) << error;
  const auto listed = test::readZipEntries(path);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "caf\xC3\xA9#1");
  // Bit 0x800 marks a name as UTF-8. It is set for the accented name and stays clear for plain
  // ASCII "second".
  EXPECT_EQ(listed[0].flag & 0x800, 0x800u);
  EXPECT_EQ(listed[0].method, static_cast<unsigned long>(Z_DEFLATED));
  EXPECT_EQ(listed[1].flag & 0x800, 0u);
  // Ten thousand equal bytes stored as they are would exceed this limit, so it confirms the
  // compression.
  EXPECT_LT(readWholeFile(path).size(), 1000u);

  const std::string out = dir + "/out";
  ASSERT_TRUE(unzipArchive(path, out, &error)) << error;
  EXPECT_EQ(readWholeFile(out + "/caf\xC3\xA9#1"), std::string(10000, 'x'));
  // Unpacking again overwrites.
  std::ofstream(out + "/second") << "changed";
  ASSERT_TRUE(unzipArchive(path, out, &error)) << error;
  EXPECT_EQ(readWholeFile(out + "/second"), "2");
}

TEST(ZipArchiveTest, FailuresAreReported) {
  const std::string dir = folder();
  std::string error;
  EXPECT_FALSE(ZipArchiveWriter::open(dir + "/missing/a.zip", ZipArchiveWriter::Mode::Create, &error));
  EXPECT_NE(error, "");
  auto zip = ZipArchiveWriter::open(dir + "/b.zip", ZipArchiveWriter::Mode::Create);
  // A closed writer stays closed: a later entry and a second close both report failure.
  ASSERT_TRUE(zip->close());
  EXPECT_FALSE(zip->addEntry("late", "x", true, &error));
  EXPECT_FALSE(zip->close(&error));
}

TEST(ZipArchiveTest, UnzipRefusesArchivesThatLeaveTheDestination) {
  const std::string dir = folder();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, unsigned long>> items;
    const char* escapee;  // a path that must not appear
  };
  // In the first case a harmless entry comes before the bad one, so the check on ok.txt below
  // shows that the whole archive is judged before anything is unpacked.
  const Case cases[] = {
      {"parent component", {{"ok.txt", 0100644}, {"../evil", 0100644}}, "evil"},
      {"nested parent", {{"a/../../evil2", 0100644}}, "evil2"},
      {"absolute", {{"/tmp/qvx-absolute-entry", 0100644}}, "tmp"},
      {"symbolic link", {{"link", 0120777}}, "link"},
  };
  for (const auto& c : cases) {
    const std::string archive = dir + "/hostile.zip";
    rawZip(archive, c.items);
    // Two levels deep, so that "../evil" and "a/../../evil2" would both land in dest, still inside
    // the test folder where they can be looked for.
    const std::string out = dir + "/dest/inner";
    std::string error;
    EXPECT_FALSE(unzipArchive(archive, out, &error)) << c.what;
    EXPECT_NE(error, "") << c.what;
    EXPECT_FALSE(std::ifstream(dir + "/dest/" + c.escapee).good()) << c.what;
    EXPECT_FALSE(std::ifstream(out + "/ok.txt").good()) << c.what << ": nothing is written";
  }
  // Begins with the signature of a local file header but has no central directory to list any
  // entries.
  std::ofstream(dir + "/corrupt.zip") << "PK\x03\x04garbage";
  EXPECT_FALSE(unzipArchive(dir + "/corrupt.zip", dir + "/c"));
}

}  // namespace
}  // namespace platform
