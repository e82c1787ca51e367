/*
 * Exercises the host's path helpers and its file manager on real files, folders and links. Each
 * test that needs files makes its own folder, and paths that are compared exactly are resolved
 * through realPath first. Some tests change state shared by the whole process: HOME, TMPDIR, the
 * working directory and the default file manager. The last two of these are put back in the tests
 * that change them, so that later tests in the same process find them usable.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/host/host_file_manager.h"
#include "platform/foundation/host/host_paths.h"
#include "platform/foundation/values/text.h"
#include "tests/platform/foundation/values/test_paths.h"

namespace platform {
namespace {

// Binary mode keeps the bytes exactly as given, and the stream closes at the end of the statement,
// so a read that follows sees the whole file.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(HostPathsTest, TildeExpansionAndComponents) {
  const std::string home = test::makeTestFolder("home");
  ::setenv("HOME", home.c_str(), 1);
  // A plain tilde takes HOME, while ~root takes that user's own home folder, expected to be /root.
  // An unknown user, or a tilde that isn't at the start, leaves the text unchanged.
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"~", home},
      {"~/x/y", home + "/x/y"},
      {"~root", "/root"},
      {"~root/a", "/root/a"},
      {"~no-such-user-qvx/a", "~no-such-user-qvx/a"},
      {"a/~", "a/~"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expandTildeInPath(c.in), c.out) << c.in;

  EXPECT_EQ(appendingPathComponent("/a", "b"), "/a/b");
  // A slash is added only where one is needed: not after a base that ends in one, nor after an
  // empty base.
  EXPECT_EQ(appendingPathComponent("/a/", "b"), "/a/b");
  EXPECT_EQ(appendingPathComponent("", "b"), "b");

  ::setenv("TMPDIR", home.c_str(), 1);
  EXPECT_EQ(hostTemporaryDirectory(), home + "/");
  ::setenv("TMPDIR", "", 1);
  // An empty TMPDIR counts as unset, and both fall back to /tmp/. The result ends in a slash in
  // every case here, even when the variable has none.
  EXPECT_EQ(hostTemporaryDirectory(), "/tmp/");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(hostTemporaryDirectory(), "/tmp/");
  EXPECT_EQ(hostEnvironment().at("HOME"), home);
  EXPECT_FALSE(hostEnvironmentValue("QVX_NOT_SET_ANYWHERE").has_value());
}

TEST(HostPathsTest, RealPathResolvesLinksAndDotsAndNeedsAnExistingPath) {
  // The test folder may itself be reached through a link, so it is resolved first; otherwise the
  // expected paths below could differ from the resolved ones.
  const std::string dir = *realPath(test::makeTestFolder("real"));
  ASSERT_EQ(::mkdir((dir + "/target").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir + "/target").c_str(), (dir + "/link").c_str()), 0);
  // Resolved step by step: link leads to target, ".." goes back to dir, then link leads to target
  // again and "." stays there.
  EXPECT_EQ(realPath(dir + "/link/../link/."), dir + "/target");
  EXPECT_FALSE(realPath(dir + "/missing").has_value());
  EXPECT_FALSE(realPath("").has_value());
}

TEST(HostFileManagerTest, ExistenceFoldersAndAccess) {
  const std::string dir = test::makeTestFolder("fm");
  auto& fm = HostFileManager::defaultManager();
  writeFile(dir + "/f", "x");
  // Starts as true so that the check for false proves the call wrote it.
  bool isDirectory = true;
  EXPECT_TRUE(fm.fileExistsAtPath(dir + "/f", &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(fm.fileExistsAtPath(dir, &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_FALSE(fm.fileExistsAtPath(dir + "/missing", &isDirectory));
  EXPECT_FALSE(fm.fileExistsAtPath(""));
  EXPECT_TRUE(fm.isReadableFileAtPath(dir + "/f"));
  EXPECT_TRUE(fm.isWritableFileAtPath(dir));
  // A missing path isn't writable, even though its parent folder is.
  EXPECT_FALSE(fm.isWritableFileAtPath(dir + "/missing"));

  const std::string deep = dir + "/a/b/c";
  std::string error;
  // With false as second argument missing parents are not made, and /a/b doesn't exist yet, so
  // this fails and the error names the path.
  EXPECT_FALSE(fm.createDirectoryAtPath(deep, false, 0700, &error));
  EXPECT_NE(error.find("/a/b/c"), std::string::npos) << error;
  EXPECT_TRUE(fm.createDirectoryAtPath(deep, true, 0700));
  // Asking again for an existing folder succeeds when parents may be made.
  EXPECT_TRUE(fm.createDirectoryAtPath(deep, true, 0700));  // already there
  struct stat st{};
  // Looks at /a/b, a folder made only on the way to c, to show that the mode applies to parents
  // too.
  ASSERT_EQ(::stat((dir + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file in the way is a failure, not a folder.
  EXPECT_FALSE(fm.createDirectoryAtPath(dir + "/f/sub", true, 0700, &error));
}

TEST(HostFileManagerTest, ReadingFilesAndTheirErrors) {
  const std::string dir = test::makeTestFolder("read");
  auto& fm = HostFileManager::defaultManager();
  writeFile(dir + "/ok.txt", "a\nb\n");
  // The byte 0xff can't occur in UTF-8, so reading this file as text has to fail while reading it
  // as bytes works.
  writeFile(dir + "/bad.txt", "a\xff");
  std::string error;
  EXPECT_EQ(fm.stringWithContentsOfFile(dir + "/ok.txt", &error), "a\nb\n");
  EXPECT_FALSE(fm.stringWithContentsOfFile(dir + "/bad.txt", &error).has_value());
  EXPECT_EQ(error, "The file “bad.txt” couldn’t be opened using text encoding Unicode (UTF-8).");
  EXPECT_FALSE(fm.stringWithContentsOfFile(dir + "/none.txt", &error).has_value());
  EXPECT_EQ(error, "The file “none.txt” couldn’t be opened because there is no such file.");
  // A folder exists but can't be read as a file, so it gets the general message without a reason.
  EXPECT_FALSE(fm.stringWithContentsOfFile(dir, &error).has_value());
  EXPECT_EQ(error, "The file “" + std::string(lastPathComponent(dir)) + "” couldn’t be opened.");
  EXPECT_EQ(fm.contentsAtPath(dir + "/bad.txt"), (Bytes{'a', 0xff}));
  EXPECT_FALSE(fm.contentsAtPath(dir + "/none.txt").has_value());

  auto handle = HostFileHandle::forReadingAtPath(dir + "/ok.txt");
  ASSERT_TRUE(handle);
  // The file has four bytes, so reads of 3 give 3, then 1, then none. An empty result means the
  // end of the file; no value means a failure, as after closeFile.
  EXPECT_EQ(handle->readDataOfLength(3), (Bytes{'a', '\n', 'b'}));
  EXPECT_EQ(handle->readDataOfLength(3), (Bytes{'\n'}));
  EXPECT_EQ(handle->readDataOfLength(3), Bytes{});
  handle->closeFile();
  EXPECT_FALSE(handle->readDataOfLength(3).has_value());
  EXPECT_FALSE(HostFileHandle::forReadingAtPath(dir + "/none.txt"));
  auto folder = HostFileHandle::forReadingAtPath(dir);
  ASSERT_TRUE(folder);  // a folder opens, but reading it fails
  EXPECT_FALSE(folder->readDataOfLength(4).has_value());
}

TEST(HostFileManagerTest, CurrentDirectoryIsEmptyOnceDeleted) {
  const std::string dir = *realPath(test::makeTestFolder("cwd"));
  const std::string gone = dir + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  EXPECT_EQ(HostFileManager::defaultManager().currentDirectoryPath(), gone);
  // The process still stands in the folder, but the folder no longer has a path, so the current
  // directory reads as empty.
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  EXPECT_EQ(HostFileManager::defaultManager().currentDirectoryPath(), "");
  // The working directory belongs to the whole process; moving back to a folder that exists lets
  // later tests use relative paths.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
}

TEST(HostFileManagerTest, AReplacedManagerAnswersUntilItsScopeEnds) {
  struct NothingReadable : HostFileManager {
    bool isReadableFileAtPath(const std::string&) const override { return false; }
  };
  {
    // The replacement lasts for this block only. "/" is readable in reality, so a false answer can
    // only come from the override.
    ScopedHostFileManager scoped(std::make_shared<NothingReadable>());
    EXPECT_FALSE(HostFileManager::defaultManager().isReadableFileAtPath("/"));
  }
  EXPECT_TRUE(HostFileManager::defaultManager().isReadableFileAtPath("/"));
}

}  // namespace
}  // namespace platform
