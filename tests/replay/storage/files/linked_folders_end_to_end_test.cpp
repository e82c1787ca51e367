// The replay's files against symbolic links planted among them, end to end: the framework starts
// (its purge of unreferenced screenshots included), records two screens, uploads them to the peer
// on 127.0.0.1 and purges again. A link in the place of the base folder, of the screenshot folder
// or of an item in it is removed itself with one warning; every file it points to, outside the
// app's home, stays as it was, and the replay records and delivers all the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "replay/QuorvaneSessionReplay/assembly/entry/agent_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "tests/replay/assembly/fresh_registry.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"
#include "tests/support/replay_cycle_peer.h"

namespace qvx::replay::linked_folders_test {

namespace fs = std::filesystem;
using qvx::testing::ReplayCyclePeer;

constexpr std::uint16_t kImageBeacon = 10;
constexpr const char* kLinkWarning = "is a symbolic link, not the replay's own";

std::string baseFolder() {
  return platform::AppSandbox::applicationSupportDirectory() + "/" +
         kSessionReplayBaseDirectoryName;
}

// Files outside the app's home, by path, with their contents.
using Markers = std::map<std::string, std::string>;

// Writes the markers into a new folder of the device, outside the app's home, and answers it.
std::string writeMarkers(const std::string& name, const std::set<std::string>& files,
                         Markers& markers) {
  const std::string folder = platform::AppSandbox::deviceRoot() + "/" + name;
  for (const auto& file : files) {
    const std::string path = folder + "/" + file;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << "marker " << path;
    markers[path] = "marker " + path;
  }
  return folder;
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name a screenshot of these bytes would have.
std::string screenshotName(const std::string& text) {
  return CommonCryptoWrapper::md5(platform::Bytes(text.begin(), text.end()));
}

struct Row {
  const char* what;
  // Plants the links in the fresh sandbox and fills in the markers they lead to.
  std::function<void(Markers&)> plant;
  std::size_t links;  // the warnings expected: one for each link
};

TEST(LinkedFoldersEndToEndTest, LinksAreRemovedThemselvesAndWhatTheyLeadToStays) {
  const Row rows[] = {
      {"the screenshot folder links to a folder of other files",
       [](Markers& markers) {
         const std::string outside = writeMarkers("linked-tmp",
                                                  {"notes.txt", "photo.jpg", ".hidden", "sub/inner",
                                                   screenshotName("a"), screenshotName("b")},
                                                  markers);
         fs::create_directories(baseFolder());
         fs::create_directory_symlink(outside, baseFolder() + "/tmp");
       },
       1},
      {"the base folder links to a folder with a store and screenshots of its own",
       [](Markers& markers) {
         const std::string outside =
             writeMarkers("linked-base",
                          {"SessionReplayDB.sqlite", "SessionReplayDB.sqlite-wal",
                           "tmp/" + screenshotName("c"), "tmp/notes.txt"},
                          markers);
         fs::create_directories(platform::AppSandbox::applicationSupportDirectory());
         fs::create_directory_symlink(outside, baseFolder());
       },
       1},
      {"items of the screenshot folder link to a session folder and a file outside",
       [](Markers& markers) {
         const std::string outside =
             writeMarkers("linked-items", {"session/a.txt", "session/b.txt", "file.bin"}, markers);
         fs::create_directories(baseFolder() + "/tmp");
         fs::create_directory_symlink(outside + "/session", baseFolder() + "/tmp/session-7");
         fs::create_symlink(outside + "/file.bin",
                            baseFolder() + "/tmp/" + screenshotName("file.bin"));
       },
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fresh_registry::inFreshRegistry([&row] {
      Markers markers;
      ReplayCyclePeer cycle("LinkedFoldersApp", [&] { row.plant(markers); });
      Assembly& assembly = ReplayCyclePeer::assembly();
      int started = 0;
      AgentManager::startWithBeaconUrl(
          cycle.peer->baseURL() + "/mb", "app", [&started] { ++started; },
          [](const platform::NSError& error) { ADD_FAILURE() << error.description(); });
      ASSERT_EQ(started, 1);
      // The start's purge of unreferenced screenshots runs before anything is recorded.
      assembly.worker()->pendingOperations()->waitUntilAllOperationsAreFinished();

      const auto session = cycle.startFullSession();
      const auto first = upkeep_test::upkeepImage(4096, 1);
      const auto second = upkeep_test::upkeepImage(4096, 2);
      cycle.tap(session, 10, 20, first);
      cycle.tap(session, 30, 40, second);
      cycle.runCycle();
      const auto failed = [](const std::vector<ReplayError>& errors) {
        ADD_FAILURE() << errorListDescription(errors);
      };
      assembly.worker()->addOperation(assembly.localStorageOperationFactory()->makeOperation(
          LocalStorageOperationType::purgeScreenshots([](double) {}, failed)));
      assembly.worker()->pendingOperations()->waitUntilAllOperationsAreFinished();

      std::set<std::string> changed;
      for (const auto& [path, contents] : markers) {
        if (contentsOf(path) != contents) changed.insert(path);
      }
      EXPECT_EQ(changed, std::set<std::string>());
      EXPECT_EQ(cycle.logger->count(kLinkWarning), row.links);
      std::set<std::string> delivered;
      for (const auto& beacon : cycle.beacons()) {
        if (beacon.payloadTag == kImageBeacon && beacon.md5) delivered.insert(*beacon.md5);
      }
      EXPECT_EQ(delivered, (std::set<std::string>{CommonCryptoWrapper::md5(first),
                                                  CommonCryptoWrapper::md5(second)}));
      EXPECT_TRUE(cycle.screenshotFiles().empty());
      EXPECT_FALSE(fs::is_symlink(baseFolder()));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(baseFolder() + "/tmp")));
    });
  }
}

}  // namespace qvx::replay::linked_folders_test
