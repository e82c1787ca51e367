// Opening, re-creating and resetting the replay store over real files.
#include <string>
#include <vector>

#include "platform/coredata/persistent_store_coordinator.h"
#include "tests/replay/storage/store/replay_store_fixture.h"

namespace qvx::replay::store_test {
namespace {

// The line break after "model" sets this text apart from kSevereLine, which has a space there.
// Neither is a prefix of the other, so a search by prefix finds only the one asked for.
constexpr const char* kRetryLine =
    "Agent attempted to create persistent store with current model\nand it failed. It will try "
    "again after dropping local database";
constexpr const char* kSevereLine =
    "Agent attempted to create persistent store with current model and it failed";
constexpr const char* kDeleteLine = "Core Data will delete device local storage.";
constexpr const char* kInvalidStack =
    "The operation couldn\u2019t be completed. (QuorvaneSessionReplay.CoreDataClientError error 0.)";

// Removes like the real file manager, but once armed puts a folder where the store file was, so
// that the next open fails.
class SabotagingFileManager : public platform::FileManager {
 public:
  bool armed = false;
  // The path is matched by its ending, so removed "-shm" and "-wal" files stay removed. The length
  // test comes first because size() - 7 would wrap around on a shorter path. The real result is
  // returned, so the caller learns of the folder only when it opens the store.
  bool removeItemAtPath(const std::string& path, platform::FileError* error = nullptr) override {
    const bool removed = platform::FileManager::removeItemAtPath(path, error);
    if (armed && path.size() > 7 && path.compare(path.size() - 7, 7, ".sqlite") == 0) {
      createDirectoryAtPath(path, true);
    }
    return removed;
  }
};

class StoreRecoveryTest : public ReplayStoreTest {
 protected:
  void writeText(const std::string& path, const char* text) {
    ASSERT_TRUE(platform::FileManager::defaultManager()->writeString(path, text, false));
  }
  // A missing file and an empty one both read as "", so a check for kept content needs a text that
  // is not empty.
  std::string readText(const std::string& path) {
    auto bytes = platform::FileManager::defaultManager()->contentsAtPath(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  // Only the first record that starts with the text decides; later ones are not looked at, and no
  // match gives false.
  bool forcedWithThread(const char* text) {
    for (const auto& record : logger_->records()) {
      if (record.message.rfind(text, 0) == 0) {
        return record.force && record.message.find("<NSThread") != std::string::npos;
      }
    }
    return false;
  }
  // Save, delete, reset and fetch must each fail with the same error, so a reset does not bring
  // such a client back. Log counts taken after this helper include whatever its resetStore() call
  // logged.
  void expectUnusable(CoreDataClient& client) {
    EXPECT_EQ(client.loadedStoreCount(), 0u);
    std::vector<DBResult<void>> results;
    results.push_back(client.save(std::vector<SessionRecord>{{"s", "A", "1"}}, SessionRecordMapper()));
    results.push_back(client.deleteEntities("DBSession", nullptr));
    results.push_back(client.resetStore());
    const auto fetched = client.fetch("DBSession", nullptr, SessionRecordMapper());
    ASSERT_FALSE(fetched.isSuccess());
    EXPECT_EQ(fetched.error().description(), kInvalidStack);
    for (const auto& result : results) {
      ASSERT_FALSE(result.isSuccess());
      EXPECT_TRUE(result.error().is("CoreDataClientError", CoreDataClientError::invalidCoreDataStack));
      EXPECT_EQ(result.error().description(), kInvalidStack);
    }
  }
  // The replay model's text with `from` replaced by `to`.
  std::string replayModelWith(const std::string& from, const std::string& to) {
    std::string text = readText(std::string(QVX_REPLAY_FRAMEWORK_DIR) + "/CoreDataModel.momd/model");
    // A model file without `from` fails the test here; otherwise the unchanged model would be
    // written and a migration test could pass without migrating anything.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  // A store written by another version of the model, holding one session.
  void writeStoreOf(const std::string& modelText, platform::Value sessionText = platform::Value("1")) {
    auto model = platform::NSManagedObjectModel::modelWithText(modelText);
    ASSERT_TRUE(model);
    auto coordinator = std::make_shared<platform::NSPersistentStoreCoordinator>(model);
    std::optional<platform::NSError> error;
    ASSERT_TRUE(coordinator->addPersistentStore(
        platform::NSSQLiteStoreType, std::nullopt, platform::URL::fileURLWithPath(storePath_, false),
        {{platform::NSMigratePersistentStoresAutomaticallyOption, platform::Value(true)},
         {platform::NSInferMappingModelAutomaticallyOption, platform::Value(true)}},
        &error));
    auto context = platform::NSManagedObjectContext::make(
        platform::NSManagedObjectContextConcurrencyType::privateQueue);
    context->setPersistentStoreCoordinator(coordinator);
    // The context has a private queue, so its objects are touched only inside this block. Waiting
    // for it means the row is saved before the helper returns.
    context->performBlockAndWait([&] {
      auto row = platform::NSEntityDescription::insertNewObjectForEntityForName("DBSession", *context);
      row->setValue(platform::Value("old"), "agentIdentifier");
      row->setValue(platform::Value("A"), "visitorId");
      // The value must fit the kind that modelText gives sessionId: the text "1" for a string, the
      // number 1 for integer64.
      row->setValue(sessionText, "sessionId");
      ASSERT_TRUE(context->save(&error));
    });
  }
};

TEST_F(StoreRecoveryTest, AFreshStoreIsThreePrivateFiles) {
  ASSERT_EQ(client()->loadedStoreCount(), 1u);
  // The save comes first and the client stays open: "-shm" and "-wal" are SQLite's companions of
  // an open store and are gone after a clean close.
  saveSessions({{"s1", "A", "1"}});
  for (const std::string& path : {storePath_, storePath_ + "-shm", storePath_ + "-wal"}) {
    const auto attributes = platform::FileManager::defaultManager()->attributesOfItemAtPath(path);
    ASSERT_TRUE(attributes) << path;
    EXPECT_EQ(attributes->posixPermissions, 0600u) << path;
  }
  EXPECT_EQ(logger_->records().size(), 0u);
}

TEST_F(StoreRecoveryTest, AFileThatIsNoStoreIsReplacedByAnEmptyOne) {
  struct Row {
    const char* what;
    bool companions;
  };
  for (const Row& row : {Row{"without -shm and -wal", false}, Row{"with -shm and -wal", true}}) {
    SCOPED_TRACE(row.what);
    // Called by hand, with TearDown() at the end, so that both rows start from a new fixture and
    // the counts of exactly 1 below hold for each row alone.
    SetUp();
    writeText(storePath_, "this is no database");
    if (row.companions) {
      writeText(storePath_ + "-shm", "x");
      writeText(storePath_ + "-wal", "x");
    }
    client_.reset();
    ASSERT_EQ(client()->loadedStoreCount(), 1u);
    EXPECT_TRUE(forcedWithThread(kRetryLine));
    EXPECT_EQ(countWith(kRetryLine, LogLevel::warning), 1u);
    EXPECT_EQ(countWith(kDeleteLine, LogLevel::warning), 1u);
    EXPECT_EQ(countWith("", LogLevel::severe), 0u);
    EXPECT_TRUE(sessions().empty());
    saveSessions({{"s1", "A", "1"}});
    EXPECT_EQ(sessions().size(), 1u);
    TearDown();
  }
}

TEST_F(StoreRecoveryTest, ACompanionThatCannotBeDeletedLeavesTheStoreUnusable) {
  writeText(storePath_, "this is no database");
  writeText(storePath_ + "-shm", "x");
  auto client = makeClient(std::make_shared<RefusingFileManager>("-shm"));
  expectUnusable(*client);
  // Read after expectUnusable(), so two delete lines also mean that its failing reset announced no
  // third deletion.
  EXPECT_EQ(countWith(kDeleteLine, LogLevel::warning), 2u);  // both passes
  EXPECT_EQ(countWith(kSevereLine, LogLevel::severe), 1u);
  EXPECT_TRUE(forcedWithThread(kSevereLine));
  EXPECT_FALSE(exists(storePath_));  // the first pass got that far
}

TEST_F(StoreRecoveryTest, AMissingModelDeletesNothing) {
  writeText(storePath_, "kept as it is");
  auto client = makeClient(nullptr, platform::URL::fileURLWithPath(
                                        platform::AppSandbox::temporaryDirectory() + "/None.momd", true));
  expectUnusable(*client);
  // The file is compared after expectUnusable() has also tried a reset, so without a model not
  // even a reset touches it.
  EXPECT_EQ(readText(storePath_), "kept as it is");
  EXPECT_EQ(countWith(kSevereLine, LogLevel::severe), 1u);
  EXPECT_EQ(countWith(kDeleteLine, LogLevel::warning), 0u);
}

TEST_F(StoreRecoveryTest, AnOlderModelMigratesInPlaceAndAChangedKindStartsAfresh) {
  // The old store lacks an optional attribute, a change Core Data can infer a mapping for, so the
  // row survives and no retry is logged.
  writeStoreOf(replayModelWith("  attribute maskColor string optional\n", ""));
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_EQ(countWith(kRetryLine, LogLevel::warning), 0u);

  SetUp();
  client_.reset();
  // No mapping can be inferred from an integer attribute to a string one, so the open fails once,
  // the old store is dropped and its session is lost.
  writeStoreOf(replayModelWith("  attribute sessionId string\n", "  attribute sessionId integer64\n"), platform::Value(1));
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(countWith(kRetryLine, LogLevel::warning), 1u);
}

TEST_F(StoreRecoveryTest, AResetLeavesAnEmptyWorkingStore) {
  saveSessions({{"before", "A", "1"}});
  const auto reset = client()->resetStore();
  ASSERT_TRUE(reset.isSuccess()) << reset.error().description();
  saveSessions({{"after", "A", "2"}});
  const auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "after");
  EXPECT_EQ(client()->loadedStoreCount(), 1u);

  // After a clean close SQLite has removed "-shm" and "-wal": the reset still succeeds.
  client_.reset();
  EXPECT_FALSE(exists(storePath_ + "-wal"));
  ASSERT_TRUE(client()->resetStore().isSuccess());
  EXPECT_TRUE(sessions().empty());
}

TEST_F(StoreRecoveryTest, AResetWhoseStoreCannotBeMadeAgainLeavesTheStoreUnusable) {
  auto files = std::make_shared<SabotagingFileManager>();
  auto client = makeClient(files);
  ASSERT_EQ(client->loadedStoreCount(), 1u);
  // Armed only after the first open has succeeded. From here each removal of the store file leaves
  // a folder in its place, so both the open within the reset and the one after the retry fail.
  files->armed = true;
  const auto reset = client->resetStore();
  ASSERT_FALSE(reset.isSuccess());
  EXPECT_EQ(countWith(kRetryLine, LogLevel::warning), 1u);
  EXPECT_EQ(countWith("", LogLevel::severe), 0u);
  expectUnusable(*client);
}

}  // namespace
}  // namespace qvx::replay::store_test
