/*
 * Tests the manager that keeps the received version 3 and version 4 configurations as files and
 * answers questions about them from memory. The fixture sets it up over a real directory, and the
 * tests bring documents in through process or write files without telling the manager. Answers are
 * then compared with the files, with the listener and with a second manager over the same
 * directory, which has nothing in memory and so shows what the files say. The order of writing
 * files, building a manager and asking it matters throughout, because a manager remembers what it
 * has read, including that the version 3 file is missing.
 */
#include "agent/ios-core/Configuration/config_manager.h"

#include <gtest/gtest.h>

#include "tests/agent/core/SelfMonitoring/recording_self_monitoring.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/values/json_serialization.h"
#include "tests/agent/core/Configuration/configuration_test_support.h"
#include "tests/agent/core/PropertyManager/property_store_fixture.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;
using testing_support::at;
using testing_support::json;

class RecordingListener final : public ConfigurationChangesListener {
 public:
  void configurationDidChange(const BeaconResponseV4& configuration) override {
    // The concurrent test calls process from several threads, so notifications may arrive at the
    // same time. The tests read the list without the lock, which is possible only while no
    // processing is running.
    std::lock_guard guard(lock);
    received.push_back(configuration);
  }
  std::mutex lock;
  std::vector<BeaconResponseV4> received;
};

// A configuration manager over the app's storage directory, with real files, a real property
// store and recording logger, self-monitoring and listener.
class ConfigManagerTest : public PropertyStoreTest {
 protected:
  void SetUp() override {
    // The base class comes first: the store, the directory layout and the logger used below belong
    // to it.
    PropertyStoreTest::SetUp();
    properties_ = std::shared_ptr<PropertyManager>(makeStore());
    dir_ = layout_.home + "/Library/Caches";
    manager_ = makeManager();
    // The listener is attached to the proxy, not to a manager. Managers built later share the
    // proxy, so they report to the same listener without being registered again.
    proxy_->addListener(listener_);
  }

  // Each call gives a manager with an empty memory over the same directory, property store, proxy
  // and logger. Tests use this both to forget earlier documents and to learn what the files alone
  // would answer.
  std::shared_ptr<ConfigManager> makeManager(
      std::shared_ptr<platform::FileManager> files = platform::FileManager::defaultManager()) {
    auto manager = std::make_shared<ConfigManager>(
        std::move(files), properties_,
        platform::URL::fileURLWithPath(dir_, true), proxy_,
        Dispatching::serial(ConfigManager::kQueueLabel), logger_, selfMonitoring_);
    // Creates the directory at once, so that a test can write its files before the manager has
    // stored anything.
    manager->makeConfigsDirIfNeeded();
    return manager;
  }

  std::string path(const char* name) const { return dir_ + "/" + name; }
  bool exists(const char* name) const { return std::filesystem::exists(path(name)); }
  void write(const char* name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file when the manager looks next. Existing content is replaced.
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // A missing file reads as an empty string, not as an error; use exists to tell the two apart.
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  Value readJSON(const char* name) const { return json(read(name)); }
  // A set, because the directory is listed in no fixed order and the expected names are compared
  // as a whole.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // The manager is not told and keeps its documents in memory. The names are collected before the
  // first removal, so the directory does not change while it is being listed.
  void removeFilesBehindTheManager() {
    for (const auto& name : files()) std::filesystem::remove(dir_ + "/" + name);
  }

  static constexpr const char* kV3 = "QVXBeaconConfig_v3.dat";
  static constexpr const char* kV4 = "QVXBeaconConfig_v4.dat";
  static constexpr const char* kLegacy = "QVXBeaconConfig.dat";

  std::shared_ptr<PropertyManager> properties_;
  std::string dir_;
  std::shared_ptr<ProxyConfigurationChanges> proxy_ = std::make_shared<ProxyConfigurationChanges>();
  std::shared_ptr<RecordingSelfMonitoring> selfMonitoring_ =
      std::make_shared<RecordingSelfMonitoring>();
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
  std::shared_ptr<ConfigManager> manager_;
};

BeaconResponseV4 v4(const std::string& text) {
  // Test input must be valid. If it is not, the check fails with the text and the error, and an
  // empty document lets the calling test go on.
  auto document = BeaconResponseV4::sanitizedFrom(text, SanitizationOption::serverResponse);
  EXPECT_TRUE(document.ok()) << text << ": " << document.error().message;
  return document.ok() ? document.value() : BeaconResponseV4();
}

BeaconResponseV3 v3(const std::string& text) {
  auto document = BeaconResponseV3::sanitizedFrom(text, SanitizationOption::serverResponse);
  EXPECT_TRUE(document.ok()) << text << ": " << document.error().message;
  return document.ok() ? document.value() : BeaconResponseV3();
}

// Received and stored documents of the table below.
const std::string kFullV4WithBp3 =
    R"({"revision":3,"appConfig":{"applicationId":"app","bp3Config":{"gen3Enabled":false}},
        "environmentConfig":{"tracestateKeyPrefix":"pfx","bp3Config":{"sendIntervalSec":60}},
        "dynamicConfig":{"state":"enabled","bp3Config":{"serverId":4}}})";
// Without any bp3Config there is no version 3 view, so processing this document leaves no version
// 3 file. Capture and trace context are off to differ from the values used when they are not
// given.
const std::string kV4NoBp3 =
    R"({"revision":3,"appConfig":{"applicationId":"app","capture":false,"traceContext":false},
        "environmentConfig":{},"dynamicConfig":{"state":"enabled"}})";
// The revision is passed as a whole JSON member with its comma, such as "revision":5, and an empty
// string leaves it out.
std::string storedV4(const char* revision, const char* state) {
  return std::string(
             R"({"appConfig":{"applicationId":"app","capture":true},"environmentConfig":{},)") +
         revision + R"("dynamicConfig":{"state":")" + state + R"("}})";
}

TEST_F(ConfigManagerTest, ProcessingTable) {
  struct Row {
    const char* name;
    // Files written before processing, as pairs of name and raw text. They need not be in the form
    // the manager itself would write.
    std::vector<std::pair<const char*, std::string>> stored;
    std::string received;
    bool receivedV4;
    std::set<std::string> filesAfter;
    int listenerCalls;
    bool gen3;
    bool capture;
    bool traceContext;
    // Checks of the processed document.
    std::function<void(const BeaconResponse&)> check;
  };
  // Two rows belong together for the legacy file: when a version 3 file is there, only that one is
  // removed and the legacy file stays; when there is none, the legacy file is removed in its
  // place.
  const std::vector<Row> rows = {
      {"a V4 document with V3 parts writes both files",
       {},
       kFullV4WithBp3,
       true,
       {kV3, kV4},
       1,
       false,
       true,
       true,
       [&](const BeaconResponse&) {
         // The version 3 file is put together from the bp3 parts: revision 3 becomes the time
         // stamp, serverId 4 comes from the dynamic part and sendIntervalSec 60 from the
         // environment part.
         EXPECT_EQ(*at(readJSON(kV3), "timestamp"), json("3.0"));
         EXPECT_EQ(*at(readJSON(kV3), "dynamicConfig/serverId"), Value(4));
         EXPECT_EQ(*at(readJSON(kV3), "zazozaVozivConfig/sendIntervalSec"), Value(60));
         EXPECT_EQ(manager_->traceStateKeyPrefix(), "pfx");
       }},
      {"a V4 document without V3 parts removes the V3 file",
       {{kV3, R"({"dynamicConfig":{}})"}, {kLegacy, "old"}},
       kV4NoBp3,
       true,
       {kV4, kLegacy},
       1,
       true,
       false,
       false,
       nullptr},
      {"without a V3 file the legacy file goes",
       {{kLegacy, "old"}},
       kV4NoBp3,
       true,
       {kV4},
       1,
       true,
       false,
       false,
       nullptr},
      {"an older full V4 document changes only the dynamic part",
       {{kV4, storedV4(R"("revision":5,)", "enabled")}},
       R"({"revision":3,"appConfig":{"applicationId":"other","capture":false},"environmentConfig":{},
           "dynamicConfig":{"state":"disabled"}})",
       true,
       {kV4},
       1,
       true,
       true,
       true,
       [&](const BeaconResponse& r) {
         // Revision 3 is below the stored 5, so the document counts as older although it is full.
         // Only its state is taken over; the revision and the application id remain the stored
         // ones, in memory and in the file.
         const auto& doc = dynamic_cast<const BeaconResponseV4&>(r);
         EXPECT_EQ(doc.revision, 5);
         EXPECT_EQ(doc.dynamicConfig.state, "disabled");
         EXPECT_EQ(doc.appId(), "app");
         EXPECT_EQ(readJSON(kV4)["revision"], json("5.0"));
       }},
      {"a full V4 document of the same revision replaces the stored one",
       {{kV4, storedV4(R"("revision":5,)", "enabled")}},
       R"({"revision":5,"appConfig":{"applicationId":"other","capture":false},"environmentConfig":{},
           "dynamicConfig":{"state":"disabled"}})",
       true,
       {kV4},
       1,
       true,
       false,
       true,
       [](const BeaconResponse& r) { EXPECT_EQ(r.appId(), "other"); }},
      {"a newer V4 document without environment part is not full",
       {{kV4, storedV4(R"("revision":5,)", "enabled")}},
       R"({"revision":9,"appConfig":{"applicationId":"other"},"dynamicConfig":{"state":"priority=high"}})",
       true,
       {kV4},
       1,
       true,
       true,
       true,
       [](const BeaconResponse& r) {
         // Revision 9 is newer than 5, but a document that is not full may change only the dynamic
         // part. The stored revision therefore stays 5, so a full document of revision 6 would
         // still be taken.
         EXPECT_EQ(r.timestampValue(), 5);
         EXPECT_EQ(dynamic_cast<const BeaconResponseV4&>(r).dynamicConfig.state, "priority=high");
       }},
      {"a stored V4 document without revision is always replaced",
       {{kV4, storedV4("", "enabled")}},
       R"({"dynamicConfig":{"state":"disabled"}})",
       true,
       {kV4},
       1,
       true,
       false,
       true,
       [](const BeaconResponse& r) { EXPECT_FALSE(r.isFullConfig()); }},
      {"a partial V3 document keeps the stored values as they are in the file",
       {{kV3,
         R"({"appConfig":{"capture":false,"trafficControlPercentage":50},"dynamicConfig":{"serverId":2,"switchServer":true},"zazozaVozivConfig":{},"timestamp":7})"}},
       R"({"dynamicConfig":{"serverId":7}})",
       false,
       {kV3},
       0,
       false,
       true,
       true,
       [&](const BeaconResponse&) {
         // The file is checked rather than the typed document, because reading adjusts some
         // version 3 values. The merge must work on the raw stored values: capture stays false and
         // the time stamp stays 7 in the file, while captureOn answers true.
         const Value file = readJSON(kV3);
         EXPECT_EQ(*at(file, "appConfig/capture"), Value(false));
         EXPECT_EQ(*at(file, "appConfig/trafficControlPercentage"), Value(50));
         EXPECT_EQ(*at(file, "dynamicConfig/serverId"), Value(7));
         EXPECT_EQ(file["timestamp"], json("7.0"));
       }},
      {"a full V3 document replaces the stored one",
       {{kV3,
         R"({"appConfig":{"capture":false},"dynamicConfig":{},"zazozaVozivConfig":{},"timestamp":7})"}},
       R"({"appConfig":{"capture":false,"gen3Enabled":true},"dynamicConfig":{"serverId":3},"zazozaVozivConfig":{},"timestamp":1})",
       false,
       {kV3},
       0,
       true,
       true,
       true,
       [&](const BeaconResponse&) { EXPECT_EQ(readJSON(kV3)["timestamp"], json("1.0")); }},
  };

  // Each row starts with an empty directory, a new manager and an empty listener list. Without the
  // new manager, documents remembered from the previous row would take part in the merge.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    removeFilesBehindTheManager();
    manager_ = makeManager();
    listener_->received.clear();
    // Written after the manager is built but before it is asked for a document, so it has not yet
    // noted a version 3 file as missing.
    for (const auto& [name, text] : row.stored) write(name, text);

    std::unique_ptr<BeaconResponse> result =
        row.receivedV4 ? manager_->process(v4(row.received)) : manager_->process(v3(row.received));
    // Stops the test here, since the result is dereferenced below.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(files(), row.filesAfter);
    EXPECT_EQ(static_cast<int>(listener_->received.size()), row.listenerCalls);
    if (row.listenerCalls == 1) {
      // The cast to a reference throws if the result is not version 4. The rows that expect a call
      // all receive version 4 documents; version 3 documents are not reported to the listener.
      EXPECT_EQ(listener_->received[0], dynamic_cast<const BeaconResponseV4&>(*result));
    }
    EXPECT_EQ(manager_->gen3Enabled(), row.gen3);
    EXPECT_EQ(manager_->captureOn(), row.capture);
    // The agent status is the capture switch, and on while no document has an application part.
    const auto storedV4Now = manager_->readConfigV4();
    const auto storedV3Now = manager_->readConfigV3();
    // The status differs from captureOn only when no application part is stored. The row that ends
    // with just a disabled state shows it: capture is off, yet the status is on.
    const bool anyAppConfig =
        (storedV4Now && storedV4Now->appConfig) || (storedV3Now && storedV3Now->appConfig);
    EXPECT_EQ(manager_->agentStatus(), anyAppConfig ? row.capture : true);
    EXPECT_EQ(manager_->traceContextEnabled(), row.traceContext);
    if (row.check) row.check(*result);

    // The processed documents are served from memory, and a new manager reads the same from the
    // files.
    const auto cachedV4 = manager_->readConfigV4();
    const auto cachedV3 = manager_->readConfigV3();
    auto fresh = makeManager();
    // Shows that what the manager keeps in memory and what it wrote decode to the same documents.
    EXPECT_EQ(fresh->readConfigV4(), cachedV4);
    EXPECT_EQ(fresh->readConfigV3(), cachedV3);
    // With the files gone, an unchanged answer can only come from memory.
    removeFilesBehindTheManager();
    EXPECT_EQ(manager_->readConfigV4(), cachedV4);
    EXPECT_EQ(manager_->readConfigV3(), cachedV3);
  }
}

TEST_F(ConfigManagerTest, WithoutFilesTheQuestionsHaveTheirDefaults) {
  EXPECT_FALSE(manager_->gen3Enabled());
  // Capture and status part ways without a configuration: nothing is captured, but the agent still
  // counts as on.
  EXPECT_FALSE(manager_->captureOn());
  EXPECT_TRUE(manager_->agentStatus());
  EXPECT_TRUE(manager_->traceContextEnabled());
  EXPECT_EQ(manager_->traceStateKeyPrefix(), "");
  EXPECT_FALSE(manager_->isTouchUserInteractionEnabled());
  EXPECT_FALSE(manager_->isRotationUserInteractionEnabled());
  EXPECT_FALSE(manager_->isGestureUserInteractionEnabled());
  EXPECT_FALSE(manager_->rum3gIDsEnabled());
  EXPECT_FALSE(manager_->didChangeEnvironment());
  EXPECT_TRUE(logger_->contains("info: No config found, so environment did not change"));
  EXPECT_TRUE(logger_->contains("info: No config found (might be a clean run)"));
  // The raw form of the version 3 document is empty too, not a set of default bytes.
  EXPECT_FALSE(manager_->readConfigV3AsData());
}

TEST_F(ConfigManagerTest, AMissingV3FileIsLoggedOnEveryReadAndTheManagersOwnWritesAreSeen) {
  // This document has no version 3 parts, so the version 3 file is missing from here on.
  manager_->process(v4(kV4NoBp3));
  const auto missingLines = [&] {
    const auto lines = logger_->lines();
    return std::count(lines.begin(), lines.end(), "info: No config found (might be a clean run)");
  };
  // Counted after processing, which may log the line itself, so only the three questions below are
  // measured.
  const auto before = missingLines();
  // With a version 4 document and no version 3 file the answer is true. The missing file is logged
  // for each question, though its absence is already known.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(manager_->gen3Enabled());
  EXPECT_EQ(missingLines(), before + 3);
  // Each way the manager itself gives the version 3 file content again.
  const struct {
    const char* name;
    std::function<void()> write;
  } writes[] = {
      {"version 3 received", [&] { manager_->process(v3(R"({"appConfig":{},"dynamicConfig":{}})")); }},
      {"version 4 with bp3 parts received", [&] { manager_->process(v4(kFullV4WithBp3)); }},
      {"classic dictionary persisted",
       [&] { manager_->persistConfigV3Objc(manager_->defaultConfigV3()); }},
      {"reset to the version 3 defaults", [&] { manager_->resetConfigToDefault(); }},
  };
  // Both documents are removed and version 3 is asked for once, so the manager has noted the file
  // as missing. The write that follows has to clear that note, or the manager would go on
  // answering without the new file.
  for (const auto& step : writes) {
    manager_->removeConfigV3();
    manager_->removeConfigV4();
    EXPECT_FALSE(manager_->readConfigV3()) << step.name;
    step.write();
    EXPECT_TRUE(exists(kV3)) << step.name;
    EXPECT_TRUE(manager_->readConfigV3()) << step.name;
    // Guards against a memory that was updated differently from the file.
    EXPECT_EQ(manager_->gen3Enabled(), makeManager()->gen3Enabled()) << step.name;
  }
}

// Counts the looks into the stored files (existence checks and reads).
class CountingFileManager final : public platform::FileManager {
 public:
  bool fileExistsAtPath(const std::string& path) const override {
    // Counts before passing the call on, so a look at a file that does not exist is counted as
    // well.
    ++looks;
    return FileManager::fileExistsAtPath(path);
  }
  std::optional<platform::Bytes> contentsOfStoredFileAtPath(
      const std::string& path, std::uint64_t maxLength, platform::FileError* error) const override {
    ++looks;
    return FileManager::contentsOfStoredFileAtPath(path, maxLength, error);
  }
  // Mutable because the counted methods are const, and atomic so that looks from more than one
  // thread are not lost.
  mutable std::atomic<int> looks{0};
};

TEST_F(ConfigManagerTest, AfterAnAnswerTheQuestionsAreAnsweredWithoutTheFiles) {
  // Every answer of the server is processed: the questions asked between two answers (capture,
  // the version in use, the documents) come from what the manager wrote, not from the disk.
  auto files = std::make_shared<CountingFileManager>();
  const auto manager = makeManager(files);
  // The order takes the version 3 file from missing to present and back to missing, so a
  // remembered absence and a remembered document each have to be replaced.
  for (const std::string& answer : {kV4NoBp3, kFullV4WithBp3, kV4NoBp3}) {
    manager->process(v4(answer));
    // Processing may use the files; only the questions after it must not.
    files->looks = 0;
    for (int i = 0; i < 3; ++i) {
      (void)manager->captureOn();
      (void)manager->gen3Enabled();
      (void)manager->traceStateKeyPrefix();
      (void)manager->readConfigV3();
      (void)manager->readConfigV4();
    }
    // Exactly zero, also after the documents without version 3 parts: that there is no version 3
    // file has to be remembered too.
    EXPECT_EQ(files->looks.load(), 0) << answer;
    // The answers are the ones a new manager gives from the files.
    const auto fresh = makeManager();
    // The new manager uses the default file manager, so its reads do not reach the counter.
    EXPECT_EQ(manager->captureOn(), fresh->captureOn()) << answer;
    EXPECT_EQ(manager->gen3Enabled(), fresh->gen3Enabled()) << answer;
    EXPECT_EQ(manager->readConfigV3().has_value(), fresh->readConfigV3().has_value()) << answer;
  }
}

// Only the exact lower-case word counts, and it switches all three kinds together. The entry
// "touch" alone does not even enable touch.
TEST_F(ConfigManagerTest, UserInteractionSwitchesNeedTheWordAll) {
  for (const auto& [kinds, expected] :
       std::vector<std::pair<std::string, bool>>{{R"(["touch"])", false},
                                                 {R"(["touch","all"])", true},
                                                 {R"(["ALL"])", false},
                                                 {R"([])", false}}) {
    // The documents carry no revision. A stored document without one is always replaced, so each
    // round takes effect although none of these documents is full.
    manager_->process(v4(R"({"appConfig":{"applicationId":"a","userInteractionCapture":)" + kinds +
                         R"(},"dynamicConfig":{"state":"enabled"}})"));
    EXPECT_EQ(manager_->isTouchUserInteractionEnabled(), expected) << kinds;
    EXPECT_EQ(manager_->isRotationUserInteractionEnabled(), expected) << kinds;
    EXPECT_EQ(manager_->isGestureUserInteractionEnabled(), expected) << kinds;
  }
}

// The classic values are corrected on the way out: capture false is read as true, switchServer
// true as false and time stamp 8 as 0. The text in the file must stay as it was, byte for byte.
TEST_F(ConfigManagerTest, AStoredV3DocumentIsAdjustedOnlyAsItIsRead) {
  const std::string text =
      R"({"appConfig":{"capture":false},"dynamicConfig":{"switchServer":true},"timestamp":8})";
  // Nothing has asked for version 3 yet, so the manager still looks for the file.
  write(kV3, text);
  const auto document = manager_->readConfigV3();
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->appConfig->capture);
  EXPECT_FALSE(document->dynamicConfig.switchServer);
  EXPECT_EQ(document->timestamp, 0);
  EXPECT_TRUE(manager_->captureOn());
  EXPECT_EQ(read(kV3), text);
}

TEST_F(ConfigManagerTest, ACorruptFileCostsBothFiles) {
  write(kV3, R"({"dynamicConfig":{}})");
  // Broken off in the middle of a key and ended by a byte that cannot occur in UTF-8, so both the
  // parser and the conversion to text fail.
  write(kV4, "{\"dyn\xff");
  EXPECT_FALSE(manager_->readConfigV4());
  // The intact version 3 file goes as well; one unreadable file is taken as a sign that both were
  // changed from outside.
  EXPECT_EQ(files(), std::set<std::string>());
  const auto lines = logger_->lines();
  std::vector<std::string> severe;
  for (const auto& line : lines) {
    // A search limited to position 0 is a test for the beginning of the line.
    if (line.rfind("severe: ", 0) == 0) severe.push_back(line);
  }
  ASSERT_EQ(severe.size(), 4u);
  EXPECT_EQ(severe[0].rfind("severe: Failed to read beacon response config with error: ", 0), 0u);
  EXPECT_EQ(severe[1], "severe: File content as string: ");  // not UTF-8
  // The six bytes of the file in hexadecimal, two digits each: 7b is the opening brace and ff the
  // invalid last byte. This keeps the content in the log when the text form is empty.
  EXPECT_EQ(severe[2], "severe: Raw file content: 7b2264796eff");
  EXPECT_EQ(severe[3],
            "severe: Configs can't be parsed. They might have been modified externally. Removing "
            "the config files, which can lead to data loss.");
  EXPECT_FALSE(manager_->readConfigV3());

  // A V3 file that parses but does not decode goes the same way, and the agent goes on. (Put
  // there before the manager starts: a version 3 file found missing is not looked for again
  // until the manager itself writes or removes it.)
  write(kV3, R"({"dynamicConfig":{},"timestamp":"x"})");
  write(kV4, storedV4("", "enabled"));
  manager_ = makeManager();
  EXPECT_FALSE(manager_->readConfigV3());
  EXPECT_TRUE(
      logger_->contains(R"(severe: File content as string: {"dynamicConfig":{},"timestamp":"x"})"));
  // Here the version 4 file is the intact one, and it is removed along with the other.
  EXPECT_EQ(files(), std::set<std::string>());
  EXPECT_TRUE(manager_->agentStatus());
}

// A config entry this agent could not have written (a link to a file outside the sandbox or to a
// device, a folder, a file past the largest config) is not read: one warning, the entry removed,
// the link's target untouched; the manager answers as without a stored config.
TEST_F(ConfigManagerTest, AnEntryThatIsNoStoredConfigIsSkippedWithOneWarningAndRemoved) {
  // Outside the configuration folder, so its content can be compared at the end to see whether a
  // link was followed for writing or removal.
  const std::string outside = layout_.deviceRoot + "/outside.json";
  std::ofstream(outside, std::ios::binary) << storedV4("", "disabled");
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"link to a file outside", [&] { std::filesystem::create_symlink(outside, path(kV4)); }},
      {"link to a device", [&] { std::filesystem::create_symlink("/dev/zero", path(kV4)); }},
      {"folder", [&] { std::filesystem::create_directory(path(kV4)); }},
      {"too large",
       [&] {
         // Leading spaces are allowed in JSON, so the content is a valid document and only its
         // size can be the reason for refusing it.
         write(kV4, std::string(ConfigManager::kLargestConfigFileBytes + 1, ' ') +
                        storedV4("", "disabled"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // A new manager for each case, so that no document or earlier answer in memory hides the read.
    manager_ = makeManager();
    // Takes out the lines logged so far, because the count below must cover this one read only.
    logger_->take();
    ASSERT_FALSE(manager_->readConfigV4());  // the later cases would read a device to no end
    const auto lines = logger_->lines();
    // Exactly one line also means that the route for corrupt files, with its severe lines, was not
    // taken.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("warning: Skipping stored beacon response config: read \"" +
                                 path(kV4) + "\" failed: ",
                             0),
              0u)
        << lines[0];
    // symlink_status looks at the link itself. A plain exists would follow it and report on the
    // target. The removal also frees the name for the entry of the next case.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path(kV4))));
  }
  EXPECT_EQ(std::ifstream(outside).good(), true);
  std::ifstream in(outside, std::ios::binary);
  // Removing the link must neither delete nor empty the file it pointed to.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), storedV4("", "disabled"));
}

// The configuration folder a link to a folder outside the app's home holding files of the
// configurations' names: reading refuses them, and neither the skipped read nor a removal deletes
// one of them.
TEST_F(ConfigManagerTest, ALinkedConfigurationFolderKeepsTheFilesItLeadsTo) {
  const std::string outside = layout_.deviceRoot + "/outside";
  std::filesystem::create_directories(outside);
  const std::vector<std::string> names = {kV3, kV4, "QVXBeaconConfig.dat"};
  for (const auto& name : names) std::ofstream(outside + "/" + name) << storedV4("", "disabled");
  // The manager made during set-up has already created the folder, and a link cannot be created
  // under a name that is in use.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directory_symlink(outside, dir_);
  // Built only after the link is in place, so its own attempt to create the folder meets the link
  // too.
  manager_ = makeManager();

  EXPECT_FALSE(manager_->readConfigV4());
  EXPECT_FALSE(manager_->readConfigV3());
  // The removals are asked for explicitly, after the reads were refused. They must not reach
  // through the linked folder either.
  manager_->removeConfigV4();
  manager_->removeConfigV3();

  // The legacy name is checked with the others, since removing the version 3 configuration can
  // fall back to that file.
  for (const auto& name : names) {
    std::ifstream in(outside + "/" + name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), storedV4("", "disabled"))
        << name;
  }
}

TEST_F(ConfigManagerTest, EnvironmentIdOfTheServerBecomesTheConfiguredOne) {
  const std::string document =
      R"({"appConfig":{"applicationId":"a"},"environmentConfig":{"environmentId":"server-env"},
          "dynamicConfig":{"state":"enabled"}})";
  // Without support nothing changes.
  properties_->addOverrides({{"QVXEnvironmentID", Value("build-env")}});
  manager_->process(v4(document));
  // The id sent by the server is ignored while the support is off, and the difference is not
  // reported either.
  EXPECT_EQ(properties_->environmentId(), "build-env");
  EXPECT_TRUE(selfMonitoring_->events.empty());

  // The same document is processed again, so the switch alone accounts for the different outcome.
  properties_->addOverrides({{"QVXEnableEnvironmentIdSupport", Value(true)}});
  manager_->process(v4(document));
  EXPECT_EQ(properties_->environmentId(), "server-env");
  // The event names both ids, so the configured one must be read before it is overwritten.
  EXPECT_EQ(selfMonitoring_->events,
            std::vector<std::string>{
                "CoreAgentEnvironmentIdMismatch build-time:build-env server:server-env"});
  manager_->process(v4(document));
  // The configured id is now the one of the server, so a repeated document finds no mismatch and
  // adds no event.
  EXPECT_EQ(selfMonitoring_->events.size(), 1u);
}

TEST_F(ConfigManagerTest, EnvironmentChangeComparesTheApplicationIds) {
  properties_->addOverrides({{"QVXApplicationID", Value("app")}});
  // The comparison uses the id in the stored document, not one from an answer received in this
  // run.
  write(kV3, R"({"appConfig":{"applicationId":"app"},"dynamicConfig":{}})");
  EXPECT_FALSE(manager_->didChangeEnvironment());
  // Only the configured id changes here. The manager must look it up for each question, not keep
  // it from the first one.
  properties_->addOverrides({{"QVXApplicationID", Value("other")}});
  EXPECT_TRUE(manager_->didChangeEnvironment());
  // A V4 document with an application id takes precedence.
  manager_->process(
      v4(R"({"appConfig":{"applicationId":"other"},"dynamicConfig":{"state":"enabled"}})"));
  // The stored id is now "other" and equals the configured one again.
  EXPECT_FALSE(manager_->didChangeEnvironment());
}

TEST_F(ConfigManagerTest, ResetWritesTheDefaultsOfTheVersionInUse) {
  write(kV3, R"({"appConfig":{"gen3Enabled":false},"dynamicConfig":{"serverId":9}})");
  manager_->resetConfigToDefault();
  // The manager must answer with the defaults at once; the server id 9 it had stored before may
  // not survive.
  EXPECT_EQ(manager_->readConfigV3(), BeaconResponseV3::basicResponse());
  EXPECT_FALSE(exists(kV4));

  // The version 3 defaults just written would otherwise still be in the directory and in memory
  // and change which version is in use.
  removeFilesBehindTheManager();
  manager_ = makeManager();
  write(kV4, storedV4("", "disabled"));
  manager_->resetConfigToDefault();
  EXPECT_EQ(manager_->readConfigV4(), BeaconResponseV4::basicResponse());
  // The version 4 defaults do have a version 3 view, but a reset writes no second file for it.
  EXPECT_FALSE(exists(kV3));
  // Writing the file anew must set the exclusion from backups on the result.
  EXPECT_TRUE(platform::FileManager::defaultManager()->isExcludedFromBackup(path(kV4)));
}

TEST_F(ConfigManagerTest, RemovalEmptiesTheCache) {
  // A document with version 3 parts, so that both files and both documents in memory exist before
  // the removal.
  manager_->process(v4(kFullV4WithBp3));
  manager_->removeConfigV4();
  manager_->removeConfigV3();
  EXPECT_EQ(files(), std::set<std::string>());
  // The files were removed through the manager this time, so memory must not answer for them,
  // unlike after a removal behind its back.
  EXPECT_FALSE(manager_->readConfigV4());
  EXPECT_FALSE(manager_->readConfigV3());
}

TEST_F(ConfigManagerTest, CaptureAndTraceAnswersFollowEveryChangeOfTheStore) {
  // Asked before the first step on purpose: the answer false may be remembered, and the first
  // change must then replace it.
  EXPECT_FALSE(manager_->captureOn());  // no files
  // Each answer is also the one a new manager gives from the files as they are then.
  const struct {
    const char* name;
    std::function<void()> change;
    // Empty where the test fixes no value of its own; the answer is then only compared with that
    // of a new manager.
    std::optional<bool> capture;
  } steps[] = {
      {"received, capture on", [&] { manager_->process(v4(storedV4("", "enabled"))); }, true},
      {"received, capture off", [&] { manager_->process(v4(kV4NoBp3)); }, false},
      {"received with a prefix", [&] { manager_->process(v4(kFullV4WithBp3)); }, std::nullopt},
      {"version 4 removed", [&] { manager_->removeConfigV4(); }, std::nullopt},
      {"version 3 removed", [&] { manager_->removeConfigV3(); }, false},
      // A file put there behind the manager counts once it is read.
      {"file read",
       [&] {
         // The version 4 document was removed two steps earlier, so capture on can come only from
         // this file.
         write(kV4, storedV4("", "enabled"));
         (void)manager_->readConfigV4();
       },
       true},
      {"reset to the defaults", [&] { manager_->resetConfigToDefault(); }, std::nullopt},
  };
  // The steps build on each other: each one starts from the files and the memory that the step
  // before left, so their order is part of the test.
  for (const auto& step : steps) {
    step.change();
    // Built after the change and before any question, so it sees the files just as this step left
    // them.
    const auto fresh = makeManager();
    const bool capture = manager_->captureOn();
    EXPECT_EQ(capture, fresh->captureOn()) << step.name;
    if (step.capture) {
      EXPECT_EQ(capture, *step.capture) << step.name;
    }
    // The second question may be served from the remembered answer, which has to agree with the
    // first.
    EXPECT_EQ(manager_->captureOn(), capture) << step.name << " (asked again)";
    EXPECT_EQ(manager_->agentStatus(), fresh->agentStatus()) << step.name;
    EXPECT_EQ(manager_->traceStateKeyPrefix(), fresh->traceStateKeyPrefix()) << step.name;
    EXPECT_EQ(manager_->gen3Enabled(), fresh->gen3Enabled()) << step.name;
  }
}

TEST_F(ConfigManagerTest, ConcurrentProcessingAndQuestionsKeepTheStoreWhole) {
  std::vector<std::thread> threads;
  // Threads 0 and 2 process 20 documents each, while threads 1 and 3 keep asking questions.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0) {
          manager_->process(
              v4(R"({"revision":)" + std::to_string(i) +
                 R"(,"appConfig":{"applicationId":"a","bp3Config":{}},"environmentConfig":{},)"
                 R"("dynamicConfig":{"state":"enabled","bp3Config":{}}})"));
        } else {
          (void)manager_->gen3Enabled();
          (void)manager_->captureOn();
          (void)manager_->traceStateKeyPrefix();
          (void)manager_->readConfigV3AsData();
        }
      }
    });
  }
  // Joining first is what allows the files and the listener list to be read below without a lock.
  for (auto& thread : threads) thread.join();
  // Each document has a version 3 dynamic part, so both files must be there whichever call came
  // last.
  EXPECT_EQ(files(), (std::set<std::string>{kV3, kV4}));
  auto fresh = makeManager();
  ASSERT_TRUE(fresh->readConfigV4());
  // Two processing calls may interleave between their steps, so any of the revisions may win.
  EXPECT_TRUE(fresh->readConfigV4()->revision.has_value());
  EXPECT_TRUE(fresh->readConfigV3().has_value());
  // Two threads times 20 documents. Each processed document is reported once, also when an older
  // revision gave up only its dynamic part.
  EXPECT_EQ(listener_->received.size(), 40u);
}

// The classic core's dictionary operations.

TEST_F(ConfigManagerTest, ClassicMergeCases) {
  const Value current = json(
      R"({"appConfig":{"capture":true},"dynamicConfig":{"serverId":1},"zazozaVozivConfig":{},"timestamp":5})");
  // Passed to each merge as the current configuration; a merge returns a new dictionary.
  const ValueDict c = *current.dictPtr();
  struct Case {
    const char* name;
    std::optional<std::string> newConfig;
    std::string expected;
  };
  for (
      const Case& k : {
          // In the first case the time stamp 9 is dropped with the rest and 5 stays. In the second
          // the new dictionary wins as it is, without comparing time stamps and without filling in
          // a missing one. A full configuration without a dynamic part is not used at all.
          Case{
              "only a dynamic part", R"({"dynamicConfig":{"serverId":2},"timestamp":9})",
              R"({"appConfig":{"capture":true},"dynamicConfig":{"serverId":2},"zazozaVozivConfig":{},"timestamp":5})"},
          Case{"full, older and without time stamp",
               R"({"appConfig":{"capture":false},"dynamicConfig":{},"zazozaVozivConfig":{"x":1}})",
               R"({"appConfig":{"capture":false},"dynamicConfig":{},"zazozaVozivConfig":{"x":1}})"},
          Case{"full but without dynamic part", R"({"appConfig":{},"zazozaVozivConfig":{}})",
               current.description()},
          Case{"missing", std::nullopt, current.description()},
      }) {
    std::optional<ValueDict> newConfig;
    if (k.newConfig) newConfig = *json(*k.newConfig).dictPtr();
    const auto merged = manager_->mergeCurrentConfigV3Objc(c, newConfig);
    ASSERT_TRUE(merged) << k.name;
    // A description is meant for reading and need not be JSON. It serves only as a marker here,
    // and the cases that expect the current configuration are compared with the value itself.
    const Value expected = k.expected == current.description() ? current : json(k.expected);
    EXPECT_EQ(Value(*merged), expected) << k.name;
  }
  // Without a current configuration there is no result, even when a usable new one is given.
  EXPECT_FALSE(manager_->mergeCurrentConfigV3Objc(std::nullopt, c));
  EXPECT_TRUE(logger_->contains("warning: currentConfig is nil"));
  EXPECT_TRUE(
      logger_->contains("all: New config is missing dynamic config, using the current one: " +
                        current.description()));
}

TEST_F(ConfigManagerTest, ClassicSanitising) {
  // The missing dynamic part makes sanitising fail. The dictionary then comes back untouched,
  // including the capture value of the wrong class, and the failure is only logged.
  const ValueDict noDynamic = *json(R"({"appConfig":{"capture":"x"}})").dictPtr();
  EXPECT_EQ(manager_->sanitizeConfigV3Objc(noDynamic), noDynamic);
  EXPECT_TRUE(
      logger_->contains("severe: Failed to sanitize the config: " + Value(noDynamic).description() +
                        " error APIResponseError.invalidBody"));
  const auto sanitized = manager_->sanitizeConfigV3Objc(
      *json(R"({"dynamicConfig":{},"zazozaVozivConfig":{"sendIntervalSec":500}})").dictPtr());
  // 500 is above the upper limit of the interval and is lowered to 120, not refused.
  EXPECT_EQ(*at(Value(sanitized), "zazozaVozivConfig/sendIntervalSec"), Value(120));
  // No dictionary gives an empty one, not the defaults.
  EXPECT_EQ(manager_->sanitizeConfigV3Objc(std::nullopt), ValueDict());
  EXPECT_TRUE(logger_->contains("warning: config is nil"));

  const ValueDict defaults = manager_->defaultConfigV3();
  EXPECT_EQ(at(Value(defaults), "appConfig/applicationId"), nullptr);
  EXPECT_EQ(Value(defaults), Value(*BeaconResponseV3::basicResponse().asDictionary()));
}

TEST_F(ConfigManagerTest, ClassicPersistingWritesTheDictionaryAsItIs) {
  // Holds an unknown key and three values that reading would adjust, so any sanitising on the way
  // to the file would show.
  const ValueDict dict =
      *json(
           R"({"appConfig":{"capture":false,"extra":"kept"},"dynamicConfig":{"switchServer":true},"timestamp":4})")
           .dictPtr();
  manager_->readConfigV3();  // fills nothing, there is no file yet
  manager_->persistConfigV3Objc(dict);
  // The raw route returns the bytes of the file; parsed, they equal the dictionary with "extra"
  // and the unadjusted values.
  const auto data = manager_->readConfigV3AsData();
  ASSERT_TRUE(data);
  const std::string text(data->begin(), data->end());
  EXPECT_EQ(text, read(kV3));
  EXPECT_EQ(json(text), Value(dict));
  EXPECT_TRUE(platform::FileManager::defaultManager()->isExcludedFromBackup(path(kV3)));

  // The typed route applies the adjustments to the same file: capture becomes true, switchServer
  // false and the time stamp 0.
  const auto document = manager_->readConfigV3();
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->appConfig->capture);
  EXPECT_FALSE(document->dynamicConfig.switchServer);
  EXPECT_EQ(document->timestamp, 0);

  // No dictionary means nothing to write; the file keeps its earlier content and is not emptied.
  manager_->persistConfigV3Objc(std::nullopt);
  EXPECT_EQ(read(kV3), text);
  // A dictionary that JSON cannot hold is not written, and the cache entry is emptied.
  manager_->persistConfigV3Objc(ValueDict{{"dynamicConfig", Value(platform::Bytes{1})}});
  // Raw bytes have no JSON form, so serialising fails before the file is touched and the last good
  // content remains.
  EXPECT_EQ(read(kV3), text);
  EXPECT_TRUE(logger_->contains(
      "warning: Failed to serialize beacon response config: " +
      Value(ValueDict{{"dynamicConfig", Value(platform::Bytes{1})}}).description()));
}

}  // namespace
}  // namespace qvx
