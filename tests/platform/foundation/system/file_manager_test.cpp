/*
 * Checks FileManager, FileHandle and the directory enumerator against real files in the Documents
 * and Application Support folders of a fresh fixture sandbox. Most tests act through the app's
 * interface and then look at the result through the host's calls, or plant links, pipes and
 * outside files that the app could not make itself. Failures are compared by errno value in
 * FileError. The last two tests cover the stored-item calls, which differ from the ordinary ones
 * in that they refuse links on the way to an item.
 */
#include "platform/foundation/system/file_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/foundation/system/file_handle.h"
#include "tests/platform/foundation/system/sandbox_fixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Keeps the Documents path of the current sandbox in dir_. It is read after the base SetUp,
// because the path depends on the layout that is in force.
class FileManagerTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    dir_ = AppSandbox::documentsDirectory();
  }
  FileManager& fm() { return *FileManager::defaultManager(); }
  std::string dir_;
};

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST_F(FileManagerTest, CreateReplaceReadAttributesAndRemove) {
  const std::string path = dir_ + "/file.bin";
  EXPECT_FALSE(fm().fileExistsAtPath(path));
  ASSERT_TRUE(fm().createFileAtPath(path));
  // An empty file gives empty bytes, whereas a missing one gives no value at all, as checked
  // below; callers can tell the two apart.
  EXPECT_EQ(fm().contentsAtPath(path), Bytes{});
  // Creating over an existing file replaces its contents and is not an error. The new size is 8,
  // the length of "replaced".
  ASSERT_TRUE(fm().createFileAtPath(path, bytesOf("replaced")));
  EXPECT_EQ(fm().contentsAtPath(path), bytesOf("replaced"));
  EXPECT_EQ(fm().attributesOfItemAtPath(path)->size, 8u);
  // Starts as true so that the check below passes only if the call really writes the flag.
  bool isDirectory = true;
  EXPECT_TRUE(fm().fileExistsAtPath(path, &isDirectory));
  EXPECT_FALSE(isDirectory);

  ASSERT_TRUE(fm().removeItemAtURL(URL::fileURLWithPath(path)));
  EXPECT_FALSE(fm().fileExistsAtPath(path));
  FileError error;
  EXPECT_FALSE(fm().removeItemAtPath(path, &error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_NE(error.description().find(path), std::string::npos);
  EXPECT_FALSE(fm().contentsAtPath(path, &error).has_value());
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_FALSE(fm().attributesOfItemAtPath(path).has_value());
  // A file in a folder that does not exist is not created.
  EXPECT_FALSE(fm().createFileAtPath(dir_ + "/missing/file", bytesOf("x")));
}

TEST_F(FileManagerTest, FoldersListingAndMoving) {
  FileError error;
  // Without the flag for parent folders, the missing x makes the call fail with ENOENT.
  EXPECT_FALSE(fm().createDirectoryAtPath(dir_ + "/x/y", false, &error));
  EXPECT_EQ(error.code, ENOENT);
  ASSERT_TRUE(fm().createDirectoryAtURL(URL::fileURLWithPath(dir_ + "/x/y"), true));
  EXPECT_TRUE(fm().createDirectoryAtPath(dir_ + "/x/y", true));  // already there
  // The same existing folder is a success with the flag, as on the line before, and EEXIST without
  // it.
  EXPECT_FALSE(fm().createDirectoryAtPath(dir_ + "/x/y", false, &error));
  EXPECT_EQ(error.code, EEXIST);

  // Made in the order b, a, so the listing below shows that names come sorted. It names only
  // direct children: y appears, its contents would not.
  fm().createFileAtPath(dir_ + "/x/b", bytesOf("b"));
  fm().createFileAtPath(dir_ + "/x/a", bytesOf("a"));
  EXPECT_EQ(fm().contentsOfDirectoryAtPath(dir_ + "/x"), (std::vector<std::string>{"a", "b", "y"}));
  EXPECT_FALSE(fm().contentsOfDirectoryAtPath(dir_ + "/none").has_value());

  // A move does not replace an existing target; the caller has to remove it first.
  EXPECT_FALSE(fm().moveItemAtPath(dir_ + "/x/a", dir_ + "/x/b", &error));
  EXPECT_EQ(error.code, EEXIST);
  ASSERT_TRUE(fm().moveItemAtPath(dir_ + "/x/a", dir_ + "/x/y/a"));
  EXPECT_EQ(fm().contentsAtPath(dir_ + "/x/y/a"), bytesOf("a"));

  ASSERT_TRUE(fm().removeItemAtPath(dir_ + "/x"));
  EXPECT_FALSE(fs::exists(dir_ + "/x"));
}

TEST_F(FileManagerTest, ReachabilityNeedsAFileURLAndAnItem) {
  const std::string path = dir_ + "/reach";
  FileError error;
  EXPECT_FALSE(fm().checkPromisedItemIsReachable(URL::fileURLWithPath(path), &error));
  EXPECT_EQ(error.code, ENOENT);
  ASSERT_TRUE(fm().createFileAtPath(path));
  EXPECT_TRUE(fm().checkPromisedItemIsReachable(URL::fileURLWithPath(path)));
  EXPECT_TRUE(fm().checkPromisedItemIsReachable(URL::fileURLWithPath(dir_)));
  // The path part names a file that exists, so it is the scheme alone that makes this fail. An
  // empty URL, tried next, gives ENOENT instead.
  EXPECT_FALSE(fm().checkPromisedItemIsReachable(*URL::string("https://h" + path), &error));
  EXPECT_EQ(error.code, EPROTONOSUPPORT);
  EXPECT_FALSE(fm().checkPromisedItemIsReachable(URL(), &error));
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, ExcludedFromBackupIsRecorded) {
  const std::string folder = dir_ + "/store";
  fm().createDirectoryAtPath(folder, true);
  EXPECT_FALSE(fm().isExcludedFromBackup(folder));
  ASSERT_TRUE(fm().setExcludedFromBackup(folder, true));
  EXPECT_TRUE(fm().isExcludedFromBackup(folder));
  // The mark can be taken back, so a false answer covers both a folder never marked and one
  // unmarked.
  ASSERT_TRUE(fm().setExcludedFromBackup(folder, false));
  EXPECT_FALSE(fm().isExcludedFromBackup(folder));
  FileError error;
  EXPECT_FALSE(fm().setExcludedFromBackup(dir_ + "/none", true, &error));
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeOrNothing) {
  const std::string path = dir_ + "/config.dat";
  ASSERT_TRUE(fm().writeString(path, "old", true));
  ASSERT_TRUE(fm().writeString(path, "new contents", true));
  EXPECT_EQ(readHostFile(path), "new contents");
  // A listing with the one name shows that two atomic writes left no temporary file beside the
  // target.
  EXPECT_EQ(fm().contentsOfDirectoryAtPath(dir_), std::vector<std::string>{"config.dat"});

  // A target that cannot be replaced (a folder with contents) keeps its state and no temporary
  // file is left behind.
  fm().createDirectoryAtPath(dir_ + "/busy/inner", true);
  FileError error;
  EXPECT_FALSE(fm().writeData(dir_ + "/busy", bytesOf("data"), true, &error));
  // Just some error is expected, since the code for replacing a filled folder is left open here.
  EXPECT_NE(error.code, 0);
  EXPECT_TRUE(fs::is_directory(dir_ + "/busy/inner"));
  EXPECT_EQ(fm().contentsOfDirectoryAtPath(dir_), (std::vector<std::string>{"busy", "config.dat"}));

  // A reader never sees a partly written file.
  const std::string a(256 * 1024, 'a');
  // The two texts differ in letter and length, so a mix of them, or a part of one, equals neither.
  const std::string b(512 * 1024, 'b');
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = readHostFile(path);
      // The file still holds "new contents" when the thread starts, so that counts as a whole
      // state too.
      if (seen != "new contents" && seen != a && seen != b) ++torn;
    }
  });
  // Starts with b at i = 0, then a at i = 1, and so on, so each write changes both the length and
  // the contents under the reader.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(fm().writeString(path, i % 2 ? a : b, true));
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(FileManagerTest, FileHandleAppendsToAFileCreatedPrivate) {
  const std::string path = AppSandbox::applicationSupportDirectory() + "/QVXAgentLog.log";
  EXPECT_EQ(FileHandle::forUpdatingAtPath(path), nullptr);  // handles do not create files
  ASSERT_TRUE(fm().createFileAtPath(path, {}, FileAttributes{0600}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the bits for the file type, which st_mode holds as well.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fm().attributesOfItemAtPath(path)->posixPermissions, 0600u);

  for (const char* line : {"first\n", "second\n"}) {
    auto handle = FileHandle::forUpdatingAtPath(path);
    ASSERT_NE(handle, nullptr);
    // A new handle starts at offset 0. Without this step the 7 bytes of "second\n" would cover the
    // 6 bytes of "first\n" and only the second line would be left.
    handle->seekToEndOfFile();
    EXPECT_TRUE(handle->write(bytesOf(line)));
    handle->closeFile();
    EXPECT_FALSE(handle->isOpen());
    // After closeFile the handle object still exists but refuses writes, so a late call fails and
    // does not reach the file.
    EXPECT_FALSE(handle->write(bytesOf("after close")));
  }
  EXPECT_EQ(readHostFile(path), "first\nsecond\n");

  auto reader = FileHandle::forReadingAtPath(path);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(reader->write(std::string_view("no")));
  // Offset 6 is the length of "first\n", so the read starts at the second line.
  ASSERT_TRUE(reader->seekToFileOffset(6));
  const Bytes rest = reader->readDataToEndOfFile();
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "second\n");

  auto writer = FileHandle::forWritingAtPath(path);
  ASSERT_NE(writer, nullptr);
  // Opening for writing neither empties the file nor moves to its end: the 5 bytes replace "first"
  // and everything after them stays.
  EXPECT_TRUE(writer->write(std::string_view("FIRST")));
  // A handle opened for writing gives empty data when read, not an error value.
  EXPECT_TRUE(writer->readDataToEndOfFile().empty());
  writer.reset();
  EXPECT_EQ(readHostFile(path), "FIRST\nsecond\n");
  // A created file without attributes gets the usual bits.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // The mask can be read only by setting it, hence the pair of umask calls above that puts it
  // back. With a mask of 022 the expected mode is 0666 & ~022 = 0644.
  fm().createFileAtPath(path + ".2");
  ASSERT_EQ(::stat((path + ".2").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

namespace enumeration_test {

// Collects the rest of the walk as paths relative to `root`, which must come without a trailing
// slash: the cut takes off its length plus one for the separator, so root/b/deep becomes b/deep.
std::vector<std::string> walk(DirectoryEnumerator& enumerator, const std::string& root) {
  std::vector<std::string> items;
  while (auto path = enumerator.nextPath()) items.push_back(path->substr(root.size() + 1));
  return items;
}

}  // namespace enumeration_test

TEST_F(FileManagerTest, EnumeratorWalksHiddenItemsAndSkipsLinkedFolders) {
  const std::string root = dir_ + "/tree";
  ASSERT_TRUE(fm().createDirectoryAtPath(root + "/b/deep", true));
  ASSERT_TRUE(fm().writeData(root + "/.hidden", bytesOf("h"), true));
  ASSERT_TRUE(fm().writeData(root + "/a", bytesOf("a"), true));
  ASSERT_TRUE(fm().writeData(root + "/b/deep/f", bytesOf("f"), true));
  ASSERT_TRUE(fm().createDirectoryAtPath(dir_ + "/outside", false));
  ASSERT_TRUE(fm().writeData(dir_ + "/outside/o", bytesOf("o"), true));
  // The linked folder holds a file o. If the walk followed the link, c-link/o would turn up in the
  // list.
  fs::create_directory_symlink(dir_ + "/outside", root + "/c-link");

  // The trailing slash must not show up in the paths returned, or the cut in walk would leave a
  // slash in front of each name.
  auto enumerator = fm().enumeratorAtPath(root + "/");
  ASSERT_NE(enumerator, nullptr);
  // Siblings come in name order, hidden ones included, and a folder comes before its contents,
  // which follow at once: b, b/deep, b/deep/f, then c-link.
  EXPECT_EQ(enumeration_test::walk(*enumerator, root),
            (std::vector<std::string>{".hidden", "a", "b", "b/deep", "b/deep/f", "c-link"}));

  enumerator = fm().enumeratorAtPath(root);
  ASSERT_EQ(enumerator->nextPath(), root + "/.hidden");
  ASSERT_EQ(enumerator->nextPath(), root + "/a");
  ASSERT_EQ(enumerator->nextPath(), root + "/b");
  // Applies to the item returned last, here b, so b/deep and its file are passed over and the walk
  // goes on with b's next sibling.
  enumerator->skipDescendants();
  EXPECT_EQ(enumerator->nextPath(), root + "/c-link");
  EXPECT_EQ(enumerator->nextPath(), std::nullopt);
  // A finished enumerator stays finished; asking again does not start over.
  EXPECT_EQ(enumerator->nextPath(), std::nullopt);

  // Only a path the app cannot name gives no enumerator; a missing folder is the walk's error.
  EXPECT_EQ(fm().enumeratorAtPath(""), nullptr);
  std::vector<int> codes;
  enumerator =
      fm().enumeratorAtPath(root + "/missing", [&](const std::string&, const FileError& e) {
        codes.push_back(e.code);
        return true;
      });
  ASSERT_NE(enumerator, nullptr);
  EXPECT_EQ(enumerator->nextPath(), std::nullopt);
  // The handler is told once. Its answer to go on changes nothing here, since there is nothing
  // else to walk.
  EXPECT_EQ(codes, std::vector<int>{ENOENT});
}

TEST_F(FileManagerTest, EnumeratorErrorHandlerDecidesWhetherTheWalkGoesOn) {
  const std::string root = dir_ + "/tree";
  ASSERT_TRUE(fm().createDirectoryAtPath(root + "/gone", true));
  ASSERT_TRUE(fm().writeData(root + "/later", bytesOf("l"), true));
  for (const bool goOn : {true, false}) {
    // The round before this one removed the folder, so it has to be made again.
    ASSERT_TRUE(fm().createDirectoryAtPath(root + "/gone", true));
    std::vector<std::string> failed;
    auto enumerator = fm().enumeratorAtPath(root, [&](const std::string& path, const FileError& e) {
      EXPECT_EQ(e.code, ENOENT);
      failed.push_back(path);
      return goOn;
    });
    // gone sorts before later and is returned before its contents are read; the next call to
    // nextPath is what tries to enter it.
    ASSERT_EQ(enumerator->nextPath(), root + "/gone");
    ASSERT_TRUE(fm().removeItemAtPath(root + "/gone"));  // vanishes before it is entered
    // With true the error is passed over and later follows; with false the walk ends there, though
    // later still exists.
    EXPECT_EQ(enumerator->nextPath(), goOn ? std::optional(root + "/later") : std::nullopt);
    EXPECT_EQ(enumerator->nextPath(), std::nullopt);
    EXPECT_EQ(failed, std::vector<std::string>{root + "/gone"}) << goOn;
  }
}

TEST_F(FileManagerTest, ResourceValuesDoNotFollowLinks) {
  ASSERT_TRUE(fm().writeData(dir_ + "/five", bytesOf("12345"), true));
  ASSERT_TRUE(fm().createDirectoryAtPath(dir_ + "/folder", false));
  fs::create_symlink(dir_ + "/five", dir_ + "/link");

  const auto file = fm().resourceValuesOfItemAtPath(dir_ + "/five");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->isRegularFile);
  EXPECT_EQ(file->fileSize, 5u);
  EXPECT_EQ(file->totalFileSize, 5u);
  const auto folder = fm().resourceValuesOfItemAtPath(dir_ + "/folder");
  EXPECT_FALSE(folder->isRegularFile);
  EXPECT_TRUE(folder->isDirectory);
  const auto link = fm().resourceValuesOfItemAtPath(dir_ + "/link");
  EXPECT_FALSE(link->isRegularFile);
  EXPECT_TRUE(link->isSymbolicLink);
  // The size of a link is the length of the path stored in it, not the 5 bytes of the file it
  // points to.
  EXPECT_EQ(link->fileSize, (dir_ + "/five").size());

  FileError error;
  EXPECT_FALSE(fm().resourceValuesOfItemAtPath(dir_ + "/missing", &error).has_value());
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, AttributesSetTheModesOfWrittenFilesAndMadeFolders) {
  // stat works on host paths, so the app path is resolved first. The mask 07777 also keeps the
  // set-id and sticky bits, so a stray one would fail the comparison.
  const auto modeOf = [](const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(AppSandbox::resolve(path).c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  const FileAttributes privateFile{0600};
  for (const bool atomically : {true, false}) {
    const std::string path = dir_ + (atomically ? "/atomic" : "/in-place");
    // The first write gives the file its default mode, so the second must change the mode of an
    // existing file. That has to hold both when the file is replaced and when it is written in
    // place.
    ASSERT_TRUE(fm().writeData(path, bytesOf("x"), atomically));
    ASSERT_TRUE(fm().writeData(path, bytesOf("y"), atomically, nullptr, privateFile));
    EXPECT_EQ(modeOf(path), 0600u) << atomically;
    EXPECT_EQ(fm().contentsAtPath(path), bytesOf("y"));
  }

  const FileAttributes privateFolder{0700};
  ASSERT_TRUE(fm().createDirectoryAtPath(dir_ + "/open", false, nullptr));
  const auto openMode = modeOf(dir_ + "/open");
  // The attributes go to every folder this call makes, here a and a/b, and not to open, which was
  // there before.
  ASSERT_TRUE(fm().createDirectoryAtPath(dir_ + "/open/a/b", true, nullptr, privateFolder));
  EXPECT_EQ(modeOf(dir_ + "/open"), openMode);
  EXPECT_EQ(modeOf(dir_ + "/open/a"), 0700u);
  EXPECT_EQ(modeOf(dir_ + "/open/a/b"), 0700u);
  ASSERT_TRUE(fm().createDirectoryAtPath(dir_ + "/single", false, nullptr, FileAttributes{0750}));
  EXPECT_EQ(modeOf(dir_ + "/single"), 0750u);
  // An existing folder keeps its mode.
  ASSERT_TRUE(fm().createDirectoryAtPath(dir_ + "/open", true, nullptr, privateFolder));
  EXPECT_EQ(modeOf(dir_ + "/open"), openMode);
}

// A stored file is read only as the regular file the app wrote: a link (to a file outside the home,
// to a device, or as a folder on the way), a folder, a pipe or a file past the bound is refused,
// and never read beyond the bound.
TEST_F(FileManagerTest, StoredFilesAreReadOnlyAsRegularFilesWithinTheirBound) {
  const std::string outside = AppSandbox::deviceRoot() + "/outside.bin";
  ASSERT_TRUE(fm().createFileAtPath(dir_ + "/own.bin", bytesOf("own bytes")));
  {
    // Written with the host's own stdio, because FileManager refuses to write outside the home.
    FILE* file = std::fopen(outside.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("secret", file);
    std::fclose(file);
  }
  fs::create_directory(dir_ + "/folder");
  ASSERT_TRUE(fm().createFileAtPath(dir_ + "/folder/inner.bin", bytesOf("inner")));
  fs::create_symlink(outside, dir_ + "/to-outside");
  // Reading this device never comes to an end, so a read that followed the link would have only
  // the bound to stop it.
  fs::create_symlink("/dev/zero", dir_ + "/to-zero");
  fs::create_symlink(dir_ + "/folder", dir_ + "/linked-folder");
  // Points to the app's own file in the same folder. It is refused all the same: being a link is
  // what counts, not where it leads.
  fs::create_symlink("own.bin", dir_ + "/relative-link");
  // A plain blocking open of a pipe that has no writer would wait forever, so the refusal must
  // come without such an open.
  ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0600), 0);

  // The bound is inclusive: "own bytes" has 9 bytes and passes with 9, while the case with 8 below
  // gives EFBIG.
  EXPECT_EQ(fm().contentsOfStoredFileAtPath(dir_ + "/own.bin", 9), bytesOf("own bytes"));
  EXPECT_EQ(fm().contentsOfStoredFileAtPath(dir_ + "/folder/inner.bin", 5), bytesOf("inner"));
  struct Case {
    std::string path;
    std::uint64_t bound;
    int code;
  };
  // ELOOP stands for a link at the end of the path or on the way, EISDIR for a folder, EINVAL for
  // the pipe, and EPERM for a path outside the home.
  for (const Case& c :
       {Case{dir_ + "/to-outside", 100, ELOOP}, Case{dir_ + "/to-zero", 100, ELOOP},
        Case{dir_ + "/relative-link", 100, ELOOP},
        Case{dir_ + "/linked-folder/inner.bin", 100, ELOOP}, Case{dir_ + "/folder", 100, EISDIR},
        Case{dir_ + "/pipe", 100, EINVAL}, Case{dir_ + "/own.bin", 8, EFBIG},
        Case{dir_ + "/none", 100, ENOENT}, Case{outside, 100, EPERM}}) {
    SCOPED_TRACE(c.path);
    FileError error;
    EXPECT_FALSE(fm().contentsOfStoredFileAtPath(c.path, c.bound, &error).has_value());
    EXPECT_EQ(error.code, c.code);
    // Separates an item that is there but unfit, such as a link, folder, pipe or file too large,
    // from one that is missing or outside the home, for which the answer is false.
    EXPECT_EQ(isRefusedStoredItem(error), c.code != ENOENT && c.code != EPERM);
  }
  // The refused items are left as they are: the link's target is untouched.
  EXPECT_TRUE(fs::is_symlink(dir_ + "/to-outside"));
  // The ordinary read does reach outside the home, so the limits above belong to the stored-file
  // call and not to reading in general.
  EXPECT_EQ(fm().contentsAtPath(outside), bytesOf("secret"));
}

// The app's own folders are listed and removed as they are on disk: a link found on the way is
// refused, a link listed or removed is the link itself, and nothing a link points to is touched.
TEST_F(FileManagerTest, StoredItemsAreListedAndRemovedWithoutFollowingLinks) {
  const std::string outside = AppSandbox::deviceRoot() + "/outside";
  const std::vector<std::string> markers = {"m1", "m2", "deep/m3"};
  // Planted outside the home, these files show at the end whether a listing or removal went
  // through a link.
  for (const auto& marker : markers) writeHostFile(outside + "/" + marker, "marker " + marker);
  const std::string own = dir_ + "/own";
  ASSERT_TRUE(fm().createDirectoryAtPath(own + "/sub", true));
  ASSERT_TRUE(fm().writeData(own + "/a", bytesOf("12345"), true));
  ASSERT_TRUE(fm().writeData(own + "/sub/b", bytesOf("b"), true));
  fs::create_directory_symlink(outside, own + "/sub/folder-link");
  fs::create_symlink(outside + "/m1", own + "/file-link");
  fs::create_directory_symlink(outside, dir_ + "/linked");
  ASSERT_TRUE(fm().writeData(dir_ + "/plain", bytesOf("p"), true));

  const auto items = fm().contentsOfStoredDirectoryAtPath(own);
  ASSERT_TRUE(items.has_value());
  // Only direct children are listed, in name order. The link is described by its own values, so it
  // is not reported as a regular file although m1 is one.
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].name, "a");
  EXPECT_TRUE((*items)[0].values.isRegularFile);
  EXPECT_EQ((*items)[0].values.fileSize, 5u);
  EXPECT_EQ((*items)[1].name, "file-link");
  EXPECT_TRUE((*items)[1].values.isSymbolicLink);
  EXPECT_FALSE((*items)[1].values.isRegularFile);
  EXPECT_EQ((*items)[2].name, "sub");
  EXPECT_TRUE((*items)[2].values.isDirectory);

  // One path with the codes expected from listing it and then removing it.
  struct Case {
    std::string path;
    int listCode;    // 0: listed
    int removeCode;  // 0: removed
  };
  // The order matters, because each case also removes its item. The paths through linked come
  // before linked itself, and own comes last since file-link lies in it. For linked, listing gives
  // ELOOP but removal succeeds and takes away just the link.
  for (const Case& c :
       {Case{dir_ + "/linked/deep", ELOOP, ELOOP}, Case{dir_ + "/linked/m1", ELOOP, ELOOP},
        Case{dir_ + "/linked", ELOOP, 0}, Case{own + "/file-link", ELOOP, 0},
        Case{dir_ + "/plain", ENOTDIR, 0}, Case{dir_ + "/none", ENOENT, ENOENT},
        Case{outside, EPERM, EPERM}, Case{own, 0, 0}}) {
    SCOPED_TRACE(c.path);
    FileError error;
    EXPECT_EQ(fm().contentsOfStoredDirectoryAtPath(c.path, &error).has_value(), c.listCode == 0);
    EXPECT_EQ(c.listCode == 0 ? 0 : error.code, c.listCode);
    // Cleared so that a code left by the listing, such as ELOOP for linked, is not taken for a
    // result of the removal, which must leave 0 on success.
    error = {};
    EXPECT_EQ(fm().removeStoredItemAtPath(c.path, &error), c.removeCode == 0);
    EXPECT_EQ(error.code, c.removeCode);
  }
  // symlink_status looks at the link itself; a plain exists would follow it and call a dangling
  // link absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/linked")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
  // Removing own went through sub, which held folder-link. Had the removal followed that link,
  // these files would be gone.
  for (const auto& marker : markers) {
    EXPECT_EQ(readHostFile(outside + "/" + marker), "marker " + marker) << marker;
  }
}

}  // namespace
}  // namespace platform
