/*
 * Checks how AppSandbox maps the paths an app uses onto a folder tree on the host, and that writes
 * through FileManager and FileHandle stay within the app's home. The tests look from two sides:
 * the app's, through FileManager and AppSandbox::resolve, and the host's, through std::filesystem
 * and writeHostFile, which can plant items where the app may not write. The layout is state of the
 * whole process: a successful setUp or setUpFresh replaces it for the calls that follow, so a test
 * that installs its own layout takes its later expected paths from that one and no longer from
 * layout_.
 */
#include "platform/foundation/system/app_sandbox.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/system/file_handle.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/user_defaults.h"
#include "tests/platform/foundation/system/sandbox_fixture.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

using AppSandboxTest = SandboxTest;

TEST_F(AppSandboxTest, SetUpCreatesTheHomeFoldersAndTheAppsOwnTmp) {
  for (const char* sub : {"Documents", "Library/Caches", "Library/Application Support",
                          "Library/Preferences", "tmp"}) {
    EXPECT_TRUE(fs::is_directory(layout_.home + "/" + sub)) << sub;
  }
  EXPECT_TRUE(fs::is_directory(layout_.bundle));
  EXPECT_TRUE(AppSandbox::isWithin(layout_.home, layout_.deviceRoot));
  // The two forms differ on purpose in this check: AppSandbox gives the folder as a string with a
  // trailing slash, the URL's path comes without one.
  EXPECT_EQ(AppSandbox::temporaryDirectory(), layout_.home + "/tmp/");
  EXPECT_EQ(FileManager::defaultManager()->temporaryDirectory().path(), layout_.home + "/tmp");

  auto& fm = *FileManager::defaultManager();
  const std::pair<SearchPathDirectory, std::string> cases[] = {
      {SearchPathDirectory::documentDirectory, "/Documents"},
      {SearchPathDirectory::cachesDirectory, "/Library/Caches"},
      {SearchPathDirectory::applicationSupportDirectory, "/Library/Application Support"},
  };
  for (const auto& [directory, suffix] : cases) {
    // The fixture has already made these folders, so each is deleted first; otherwise the last
    // check would pass even if urlForDirectory created nothing.
    fs::remove_all(layout_.home + suffix);
    const auto url = fm.urlForDirectory(directory, SearchPathDomainMask::userDomainMask, true);
    ASSERT_TRUE(url.has_value()) << suffix;
    EXPECT_EQ(url->path(), layout_.home + suffix);
    EXPECT_TRUE(url->hasDirectoryPath());
    EXPECT_TRUE(fs::is_directory(layout_.home + suffix)) << "created again: " << suffix;
  }
}

TEST_F(AppSandboxTest, DevicePathsLieBelowTheDeviceRootNotTheHost) {
  auto& fm = *FileManager::defaultManager();
  // The host must have a bash of its own, or the three negative checks below would pass without
  // showing that the host's tree stays hidden.
  ASSERT_TRUE(fs::exists("/bin/bash") || fs::exists("/usr/bin/bash"));
  EXPECT_FALSE(fm.fileExistsAtPath("/bin/bash"));
  // Climbing does not leave the device: this path reduces to /bin/bash, and the next one stops at
  // the device's root, so both ask for deviceRoot/bin/bash, which does not exist yet.
  EXPECT_FALSE(fm.fileExistsAtPath("/etc/../bin/bash"));
  EXPECT_FALSE(fm.fileExistsAtPath("/../../../../bin/bash"));

  writeHostFile(layout_.deviceRoot + "/bin/bash", "#!");
  EXPECT_TRUE(fm.fileExistsAtPath("/bin/bash"));
  EXPECT_EQ(AppSandbox::resolve("/bin/bash"), layout_.deviceRoot + "/bin/bash");
  // Paths the app got from the sandbox are used as they are.
  EXPECT_EQ(AppSandbox::resolve(layout_.home + "/Documents/a"), layout_.home + "/Documents/a");
  // A relative path starts at the device root, not at the working directory of the process.
  EXPECT_EQ(AppSandbox::resolve("relative"), layout_.deviceRoot + "/relative");
}

TEST_F(AppSandboxTest, WritesOutsideTheHomeAreRefused) {
  auto& fm = *FileManager::defaultManager();
  // A relative name could land in the working directory of the test process or at the device root,
  // so both places are checked after the refused write.
  const std::string cwdProbe = fs::current_path() / "Jailbreak test";
  FileError error;
  EXPECT_FALSE(fm.writeString("Jailbreak test", "Jailbreak test", true, &error));
  EXPECT_EQ(error.code, EPERM);
  EXPECT_FALSE(fs::exists(cwdProbe));
  EXPECT_FALSE(fs::exists(layout_.deviceRoot + "/Jailbreak test"));

  EXPECT_FALSE(fm.createFileAtPath("/private/var/tmp/x", {1}));
  // The bundle is closed to writes just as the rest of the device is, though it belongs to the
  // app.
  EXPECT_FALSE(fm.createFileAtPath(layout_.bundle + "/Injected.plist", {1}));
  EXPECT_FALSE(fm.createDirectoryAtPath("/Library/MobileSubstrate", true, &error));
  EXPECT_EQ(error.code, EPERM);
  // Only items below the home may be removed; the home folder itself is refused.
  EXPECT_FALSE(fm.removeItemAtPath(layout_.home, &error));
  EXPECT_EQ(error.code, EPERM);
  // Planted from the host side, so that the refusals below cannot be mistaken for the failure of a
  // file that does not exist.
  writeHostFile(layout_.bundle + "/Info.plist", "x");
  EXPECT_FALSE(fm.removeItemAtPath(layout_.bundle + "/Info.plist"));
  EXPECT_TRUE(fs::exists(layout_.bundle + "/Info.plist"));
  EXPECT_EQ(FileHandle::forWritingAtPath(layout_.bundle + "/Info.plist"), nullptr);
}

// After a round of ordinary and refused operations, every new item lies in the app's home. The
// device gets a folder of its own so that nothing else writes beside it.
TEST_F(AppSandboxTest, NothingIsWrittenOutsideTheHomeFolder) {
  // The parent folder holds nothing but the device, so listing it later shows at once whether
  // anything was written beside the device.
  const fs::path parent = layout_.deviceRoot + "-isolated";
  const std::string root = parent / "device";
  const SandboxLayout isolated{root, root + "/var/mobile/Containers/Data/Application/App",
                               root + "/var/containers/Bundle/Application/App/App.app"};
  ASSERT_TRUE(AppSandbox::setUp(isolated));

  auto& fm = *FileManager::defaultManager();
  const std::string docs = AppSandbox::documentsDirectory();
  // Results are not checked call by call; the checks for moved and text at the end show that the
  // ordinary operations took effect.
  fm.createDirectoryAtPath(docs + "/a/b/c", true);
  fm.createFileAtPath(docs + "/a/file", {1, 2, 3});
  fm.writeString(docs + "/a/b/text", "hello", true);
  fm.writeData(AppSandbox::cachesDirectory() + "/data", {4, 5}, false);
  fm.moveItemAtPath(docs + "/a/file", docs + "/a/b/moved");
  fm.setExcludedFromBackup(docs + "/a", true);
  if (auto handle = FileHandle::forUpdatingAtPath(docs + "/a/b/moved")) {
    handle->seekToEndOfFile();
    handle->write(std::string_view("more"));
  }
  UserDefaults::standard().setBool(true, "QVXFirstVisitSent");
  // Absolute, relative and climbing paths, a host path beside the device, a sibling of the home
  // and a folder above the home: each names a place outside the home once it is resolved.
  for (const std::string& path : std::vector<std::string>{
           "/outside", "../outside", "/../../outside", "Jailbreak test",
           (parent / "outside").string(), isolated.home + "/../outside", "/var/mobile/outside"}) {
    fm.createFileAtPath(path, {1});
    fm.writeString(path, "x", true);
    fm.writeString(path, "x", false);
    fm.createDirectoryAtPath(path + "/d", true);
    // A refused move has to leave its source in place, which is why text must still exist at the
    // end.
    fm.moveItemAtPath(docs + "/a/b/text", path);
  }

  std::vector<std::string> siblings;
  for (const auto& entry : fs::directory_iterator(parent)) siblings.push_back(entry.path());
  EXPECT_EQ(siblings, std::vector<std::string>{root});
  std::vector<std::string> inHome;
  for (const auto& entry : fs::recursive_directory_iterator(isolated.deviceRoot)) {
    const std::string path = entry.path();
    // The arguments are turned round here: the question is whether the home or bundle lies below
    // this entry. Thus /var/mobile is skipped as a folder on the way to the home, while a stray
    // /outside would go on to the check below.
    if (entry.is_directory() && (AppSandbox::isWithin(isolated.home, path) ||
                                 AppSandbox::isWithin(isolated.bundle, path))) {
      continue;  // the folders holding the home and the bundle
    }
    if (path == isolated.bundle || AppSandbox::isWithin(isolated.bundle, path)) continue;
    EXPECT_TRUE(AppSandbox::isWithin(path, isolated.home)) << path;
    inHome.push_back(path);
  }
  EXPECT_TRUE(fs::exists(docs + "/a/b/moved"));
  EXPECT_TRUE(fs::exists(docs + "/a/b/text"));
  // Guards against a walk that found nothing and so proved nothing. The six folders of the home
  // (Library counted) with a, a/b, a/b/c, moved, text and data make twelve.
  EXPECT_GT(inHome.size(), 10u);
  // Must stay the last step, since the current layout still points into this tree.
  fs::remove_all(parent);
}

TEST_F(AppSandboxTest, SetUpFromHomeAndBundle) {
  std::string error;
  // The host's own root is refused as a device root, and so is a root that lies inside the home,
  // as in the next call.
  EXPECT_FALSE(AppSandbox::setUp({"/", layout_.home, layout_.bundle}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(AppSandbox::setUp({layout_.home + "/root", layout_.home, layout_.bundle}, &error));
  EXPECT_EQ(AppSandbox::layout().deviceRoot, layout_.deviceRoot);  // unchanged

  const auto generation = AppSandbox::generation();
  const std::string home = layout_.deviceRoot + "/demo-home";
  // With only a home and a bundle, the device root is the home's path with .device added. The
  // trailing slash is dropped first: demo-home/ gives demo-home.device, not demo-home/.device.
  ASSERT_TRUE(AppSandbox::setUp(home + "/", layout_.bundle, &error)) << error;
  EXPECT_GT(AppSandbox::generation(), generation);
  EXPECT_EQ(AppSandbox::homeDirectory(), home);
  EXPECT_EQ(AppSandbox::deviceRoot(), home + ".device");
  EXPECT_TRUE(fs::is_directory(home + ".device"));
  EXPECT_TRUE(fs::is_directory(home + "/Library/Preferences"));
  EXPECT_EQ(AppSandbox::resolve("/bin/bash"), home + ".device/bin/bash");
}

// A process that exits normally removes the fresh devices it made, and only those: a forked child
// leaves its parent's device in place.
TEST_F(AppSandboxTest, AFreshDeviceIsRemovedWhenItsProcessExits) {
  // After the fork the child's memory is its own, so the pipe is how the parent learns which
  // device the child made.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    const std::string root = AppSandbox::setUpFresh("Child").deviceRoot + "\n";
    const bool written = ::write(pipeEnds[1], root.data(), root.size()) ==
                         static_cast<ssize_t>(root.size());
    // std::exit runs the exit handlers, which _exit would skip, so this counts as the normal end
    // that the removal depends on.
    std::exit(written ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  // The parent has closed its write end by now, so read returns 0 if the child dies before it
  // sends the newline, and the loop ends instead of waiting forever.
  std::string childRoot;
  char c = 0;
  while (::read(pipeEnds[0], &c, 1) == 1 && c != '\n') childRoot += c;
  ::close(pipeEnds[0]);
  int status = 0;
  // The device goes away while the child exits, so its absence can be checked only after the wait.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(childRoot.empty());
  EXPECT_NE(childRoot, layout_.deviceRoot);
  EXPECT_FALSE(fs::exists(childRoot)) << childRoot;
  EXPECT_TRUE(fs::is_directory(layout_.home + "/Documents"));
}

}  // namespace
}  // namespace platform
