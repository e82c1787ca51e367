/*
 * Checks directory listing, the sorted walk, file attributes, atomic writes, removal and path text
 * handling against the real file system. The first two tests each build a small tree in their own
 * test folder and compare what the functions report with what was put there. Symbolic links back
 * to the root are planted in both trees, so a function that followed them would loop or delete too
 * much. The last test works on path strings alone and sets HOME for the whole process, which its
 * tilde cases depend on.
 */
#include "platform/foundation/host/host_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/platform/foundation/values/test_paths.h"

namespace platform {
namespace {

// The temporary stream closes at the end of the statement, so the file is complete on return. The
// parent folder must exist already, as a failed open is not reported.
void touch(const std::string& path, const std::string& bytes = "x") {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(HostDirectoryTest, ListingAndWalkAreSortedByBytes) {
  const std::string root = test::makeTestFolder("listing");
  ::mkdir((root + "/b").c_str(), 0755);
  ::mkdir((root + "/.hidden").c_str(), 0755);
  ::mkdir((root + "/B.framework").c_str(), 0755);
  touch(root + "/b/z");
  touch(root + "/b/a");
  touch(root + "/.hidden/inside");
  touch(root + "/B.framework/B");
  touch(root + "/a");
  touch(root + "/.dot");
  ::symlink(root.c_str(), (root + "/loop").c_str());
  // Byte order puts '.' before 'B' and 'B' before 'a'. A listing gives bare names and includes the
  // hidden ones.
  EXPECT_EQ(*contentsOfDirectory(root),
            (std::vector<std::string>{".dot", ".hidden", "B.framework", "a", "b", "loop"}));
  // The walk gives full paths with a folder ahead of its contents. It leaves out hidden entries
  // together with what is inside them, and lists the loop link without entering it.
  EXPECT_EQ(*sortedSubpaths(root),
            (std::vector<std::string>{root + "/B.framework", root + "/B.framework/B", root + "/a",
                                      root + "/b", root + "/b/a", root + "/b/z", root + "/loop"}));
  EXPECT_FALSE(contentsOfDirectory(root + "/missing"));
  // A path that is a file gives no result at all, rather than an empty list.
  EXPECT_FALSE(sortedSubpaths(root + "/a"));
}

TEST(HostDirectoryTest, AttributesRemovalAndAtomicWrites) {
  const std::string root = test::makeTestFolder("files");
  std::string error;
  ASSERT_TRUE(writeFileAtomically(root + "/f", "hello", &error)) << error;
  // Writing over an existing file replaces it: the size checked below is the 11 bytes of "hello
  // again", not the 5 of "hello".
  ASSERT_TRUE(writeFileAtomically(root + "/f", "hello again", &error)) << error;
  const auto attributes = fileAttributes(root + "/f");
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->size, 11u);
  EXPECT_FALSE(attributes->isDirectory);
  EXPECT_GT(attributes->modificationDate.timeIntervalSince1970(), 1.6e9);
  EXPECT_EQ(*contentsOfDirectory(root), std::vector<std::string>{"f"});  // no temporary left
  EXPECT_FALSE(writeFileAtomically(root + "/missing/f", "x", &error));
  EXPECT_NE(error, "");

  ::mkdir((root + "/d").c_str(), 0755);
  ::mkdir((root + "/d/e").c_str(), 0755);
  touch(root + "/d/e/g");
  ::symlink(root.c_str(), (root + "/d/up").c_str());
  EXPECT_TRUE(removeItemAtPath(root + "/d"));
  EXPECT_FALSE(fileAttributes(root + "/d"));
  EXPECT_TRUE(fileAttributes(root + "/f"));  // the link was removed, not followed
  // Removing something that isn't there counts as success.
  EXPECT_TRUE(removeItemAtPath(root + "/nothing"));
}

TEST(HostDirectoryTest, PathTexts) {
  ::setenv("HOME", "/home/dev", 1);
  EXPECT_EQ(abbreviatingWithTildeInPath("/home/dev/x/y"), "~/x/y");
  EXPECT_EQ(abbreviatingWithTildeInPath("/home/dev"), "~");
  // HOME has to match whole components, so /home/dev is not shortened inside /home/developer.
  EXPECT_EQ(abbreviatingWithTildeInPath("/home/developer/x"), "/home/developer/x");
  struct Case {
    const char* path;
    const char* standard;
    const char* extension;
    const char* withoutExtension;
    const char* parent;
  };
  // Only standardizingPath cleans a path up; the other columns keep doubled slashes and dots as
  // given. In /a/../../b.tar.gz the second ".." has nothing left to remove at the root, giving
  // /b.tar.gz, and only the last suffix, gz, is the extension. The leading dot of .hidden starts
  // no extension.
  const Case cases[] = {
      {"/a//b/./c/", "/a/b/c", "", "/a//b/./c", "/a//b/."},
      {"~/x.dSYM", "/home/dev/x.dSYM", "dSYM", "~/x", "~"},
      {"/a/../../b.tar.gz", "/b.tar.gz", "gz", "/a/../../b.tar", "/a/../.."},
      {"rel/../x/.hidden", "x/.hidden", "", "rel/../x/.hidden", "rel/../x"},
      {"/top", "/top", "", "/top", "/"},
      {"name.dylib", "name.dylib", "dylib", "name", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(standardizingPath(c.path), c.standard) << c.path;
    EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(deletingPathExtension(c.path), c.withoutExtension) << c.path;
    EXPECT_EQ(deletingLastPathComponent(c.path), c.parent) << c.path;
  }
}

}  // namespace
}  // namespace platform
