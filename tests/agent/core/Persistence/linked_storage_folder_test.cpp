// The core module's files when the app's storage folder (its caches or its temporary folder) is a
// symbolic link to a folder outside the app's home that holds files of the same names: whatever
// the module deletes of its own files, it deletes through no link, so none of those files goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/ios-core/AppState/app_state_tracker.h"
#include "agent/ios-core/AppState/app_state_tracking_data.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config_store.h"
#include "agent/ios-core/Persistence/json_data_store.h"
#include "platform/crash/crash_reporter.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace linked_storage_folder_test {

namespace fs = std::filesystem;

struct Row {
  const char* what;
  bool caches;                     // else the temporary folder is the linked one
  std::vector<std::string> files;  // the files of the outside folder, by their path in it
  // Works on the module's files in `folder`, the linked folder as the app names it.
  std::function<void(const std::string& folder, const std::shared_ptr<RecordingLogger>&)> act;
};

TEST(LinkedStorageFolderTest, NothingALinkedStorageFolderLeadsToIsDeleted) {
  const auto url = [](const std::string& path) { return platform::URL::fileURLWithPath(path); };
  const Row rows[] = {
      {"an item the store refuses to read",
       true,
       {"QVXItem.dat"},
       [&url](const std::string& folder, const std::shared_ptr<RecordingLogger>& logger) {
         EXPECT_FALSE(ItemStore(logger).read(url(folder + "/QVXItem.dat")).has_value());
       }},
      {"a JSON store cleared",
       true,
       {AppStateTracker::kFileName},
       [&url](const std::string& folder, const std::shared_ptr<RecordingLogger>& logger) {
         JSONDataStore<AppStateTrackingData>(std::make_shared<ItemStore>(logger),
                                             platform::FileManager::defaultManager(),
                                             url(folder + "/" + AppStateTracker::kFileName), logger)
             .clear();
       }},
      {"a session configuration reset to its default",
       true,
       {"QVXCoreSessionConfig.dat"},
       [&url](const std::string& folder, const std::shared_ptr<RecordingLogger>& logger) {
         auto store = std::make_shared<SessionConfigStore>(
             std::make_shared<ItemStore>(logger), url(folder + "/QVXCoreSessionConfig.dat"), logger,
             std::make_shared<ProxySessionConfig>(), nullptr);
         store->read();
         EXPECT_NE(store->getSessionConfig(), nullptr);
       }},
      {"the event store's old database files cleaned",
       false,
       {"QVEvents_8.sqlite", "QVEvents_8.sqlite-wal", "QVEvents_folder/inner"},
       [](const std::string&, const std::shared_ptr<RecordingLogger>&) {
         try {
           SQLiteDatabaseFileManager("QVEvents_", "9").cleanDatabaseFiles();
         } catch (const SQLiteManagerError&) {
           // A folder the store cannot list as its own is left as it is.
         }
       }},
      {"a pending crash report purged",
       true,
       {"com.quorvane.crashreporter/pending.qvxcrash"},
       [](const std::string&, const std::shared_ptr<RecordingLogger>&) {
         EXPECT_TRUE(platform::CrashReporter().purgePendingReport().has_value());
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto layout = platform::AppSandbox::setUpFresh("LinkedFolderApp");
    const std::string outside = layout.deviceRoot + "/outside";
    for (const auto& file : row.files) {
      fs::create_directories(fs::path(outside + "/" + file).parent_path());
      std::ofstream(outside + "/" + file, std::ios::binary) << "marker " << file;
    }
    std::string folder = row.caches ? platform::AppSandbox::cachesDirectory()
                                    : platform::AppSandbox::temporaryDirectory();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    fs::remove_all(folder);
    fs::create_directory_symlink(outside, folder);

    row.act(folder, std::make_shared<RecordingLogger>());

    std::set<std::string> changed;
    for (const auto& file : row.files) {
      std::ifstream in(outside + "/" + file, std::ios::binary);
      if (std::string(std::istreambuf_iterator<char>(in), {}) != "marker " + file) {
        changed.insert(file);
      }
    }
    EXPECT_EQ(changed, std::set<std::string>());
  }
}

}  // namespace linked_storage_folder_test
}  // namespace qvx
