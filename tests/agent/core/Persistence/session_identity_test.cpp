/*
 * Runs the agent's session identity store, and the smaller stores beside it, against a fresh app
 * sandbox and compares the exact text that lands on disk. The fixture wires a session store to
 * recording listeners and a recording logger; a test changes the config the store hands out, then
 * checks who was told, what was written and what was logged. Scripted random words make generated
 * visitor ids predictable. Cases that share a path or logger depend on removing files or taking
 * log lines between steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/ios-core/Communication/URLSession/session_communication_metrics_delegate.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"
#include "agent/ios-core/Persistence/json_data_store.h"
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config_store.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/security/secure_random.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

// Counts new sessions and, when given a store, reads the session id from inside the call, which
// shows what the store holds while the notification is still running.
class RecordingNewSession final : public NewSessionStartedListener {
 public:
  void newSessionStarted() override {
    ++calls;
    if (store) seenSessionId = store->getSessionConfig()->sessionId();
  }
  std::shared_ptr<SessionConfigStoreProtocol> store;
  // A session id may be set from any thread.
  std::atomic<int> calls{0};
  std::atomic<std::uint64_t> seenSessionId{0};
};

// Records the session id carried by a change and, when given a store, calls back into it from
// within the notification. A store that notified while holding a lock those calls need would get
// stuck here.
class RecordingChanges final : public SessionConfigurationChangesListener {
 public:
  void configurationDidChange(SessionConfigProtocol& config) override {
    {
      std::lock_guard guard(seenLock);  // changes come from any thread
      seen.push_back(config.sessionId());
    }
    // seenLock is released by now. Holding it across the store calls could deadlock with a thread
    // that owns a store lock and waits for seenLock.
    if (store) {
      store->getSessionConfig();
      store->persist();
    }
  }
  std::shared_ptr<SessionConfigStoreProtocol> store;
  std::mutex seenLock;
  std::vector<std::uint64_t> seen;
};

class SessionIdentityTest : public ::testing::Test {
 protected:
  // Loops also call this by hand, so a case starts in a new sandbox and not on its predecessor's
  // file. The logger, proxy and listeners are members and carry over between such cases.
  void SetUp() override {
    platform::AppSandbox::setUpFresh("IdentityApp");
    file_ = platform::AppSandbox::cachesDirectory() + "/QVXCoreSessionConfig.dat";
  }

  std::shared_ptr<SessionConfigStore> makeStore() {
    auto store = std::make_shared<SessionConfigStore>(
        std::make_shared<ItemStore>(logger_), platform::URL::fileURLWithPath(file_), logger_,
        proxy_, newSession_);
    // Changes reach the recorder through the proxy the store was built with, so the store itself
    // has no direct link to changes_.
    proxy_->addListener(changes_);
    return store;
  }

  void write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  std::optional<std::string> contents() const {
    const auto bytes = platform::FileManager::defaultManager()->contentsAtPath(file_);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  int severeCount() const {
    int count = 0;
    // With a start position of 0, rfind can match only at the front of the line, so a line that
    // merely mentions the word further in adds 0.
    for (const auto& line : logger_->lines()) count += line.rfind("severe: ", 0) == 0;
    return count;
  }

  std::string file_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<ProxySessionConfig> proxy_ = std::make_shared<ProxySessionConfig>();
  std::shared_ptr<RecordingNewSession> newSession_ = std::make_shared<RecordingNewSession>();
  std::shared_ptr<RecordingChanges> changes_ = std::make_shared<RecordingChanges>();
};

// A rejected word yields no id and the next one is drawn, so {0, 1} ends at the same 273 as {1},
// and {256, max} at the same id as {max}.
TEST(VisitorIdTest, ScriptedDrawsGiveTheExpectedIds) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::vector<std::uint64_t> words;
    std::uint64_t id;
  } cases[] = {
      {{1}, 273},
      {{max}, 72057662757470208ULL},
      {{0, 1}, 273},                         // 0 is rejected
      {{256, max}, 72057662757470208ULL},   // 256 is rejected
  };
  for (const auto& c : cases) {
    platform::ScopedSecureRandomSource source(c.words);
    EXPECT_EQ(randomVisitorId(), c.id);
  }
}

TEST_F(SessionIdentityTest, AFirstStartGivesADefaultIdentityAndWritesNothing) {
  platform::ScopedSecureRandomSource source({1});
  auto store = makeStore();
  const auto config = store->getSessionConfig();
  EXPECT_EQ(config->visitorId(), 273u);
  EXPECT_EQ(config->sessionId(), 0u);
  EXPECT_TRUE(config->isCapturing() && config->isActive());
  EXPECT_EQ(store->getRestoredSessionConfig(), nullptr);
  EXPECT_FALSE(contents());
  // isActive is already true, yet setting it writes the file: the write follows the call, not a
  // difference in value.
  config->setIsActive(true);
  EXPECT_EQ(contents(),
            "{\"visitorId\":273,\"_sessionId\":0,\"_sessionSequence\":0,\"isCapturing\":true,"
            "\"isActive\":true,\"bytesSent\":0,\"bytesReceived\":0}");
  EXPECT_EQ(config->description(),
            "        SessionConfig(visitorId=273;\n        sessionId=0;\n        "
            "sessionSequence=0;\n        isCapturing=true;\n        isActive=true;\n        "
            "bytesSent=0;\n        bytesReceived=0)");
}

// The first visitor id is 2^53 + 1, which a double would round to 9007199254740992, and its
// session id is the largest 64-bit value, so both must be read as integers. Its missing isActive
// becomes true. The second case has another key order, an unknown key and a sequence of -1, which
// is accepted from a file although the setter refuses it.
TEST_F(SessionIdentityTest, StoredIdentitiesReadBack) {
  const struct {
    std::string text;
    std::uint64_t visitor;
    std::uint64_t session;
    bool active;
  } cases[] = {
      {R"({"visitorId":9007199254740993,"_sessionId":18446744073709551615,"_sessionSequence":3,"isCapturing":false})",
       9007199254740993ULL, 18446744073709551615ULL, true},
      {R"({"isActive":false,"_sessionSequence":-1,"isCapturing":true,"_sessionId":0,"visitorId":5,"x":1})",
       5, 0, false},
  };
  for (const auto& c : cases) {
    SetUp();
    write(c.text);
    auto store = makeStore();
    const auto config = store->getSessionConfig();
    EXPECT_EQ(config->visitorId(), c.visitor);
    EXPECT_EQ(config->sessionId(), c.session);
    EXPECT_EQ(config->isActive(), c.active);
    EXPECT_EQ(config->bytesSent(), 0);
    ASSERT_TRUE(store->getRestoredSessionConfig());
    // Written back at once, in the fixed order.
    EXPECT_EQ(contents()->rfind("{\"visitorId\":" + std::to_string(c.visitor) + ",", 0), 0u);
  }
}

// The cases are a missing sequence, a session id written as a real, a number for a boolean, a
// negative session id, a string for the visitor id and a byte that is not UTF-8. One bad field
// discards the whole file; nothing is salvaged from it.
TEST_F(SessionIdentityTest, UnreadableFilesAreDeleted) {
  const std::string cases[] = {
      R"({"visitorId":1,"_sessionId":1,"isCapturing":true})",
      R"({"visitorId":1,"_sessionId":1.0,"_sessionSequence":0,"isCapturing":true})",
      R"({"visitorId":1,"_sessionId":1,"_sessionSequence":0,"isCapturing":1})",
      R"({"visitorId":1,"_sessionId":-1,"_sessionSequence":0,"isCapturing":true})",
      R"({"visitorId":"7","_sessionId":1,"_sessionSequence":0,"isCapturing":true})",
      "{\"visitorId\":1,\"_sessionId\":1,\"_sessionSequence\":0,\"isCapturing\":true,\"s\":\"\xff\"}",
  };
  for (const std::string& text : cases) {
    SetUp();
    // Drops the previous case's lines; otherwise the count of 3 below would grow from case to
    // case.
    logger_->take();
    write(text);
    auto store = makeStore();
    store->getSessionConfig();
    EXPECT_EQ(severeCount(), 3) << text;
    EXPECT_FALSE(contents()) << text;
    EXPECT_EQ(store->getRestoredSessionConfig(), nullptr);
  }
  // The logger still holds the last case here. The dump is hex of the file's bytes, so the invalid
  // byte shows up unchanged as ff between two quotes (22).
  EXPECT_TRUE(logger_->contains("severe: Raw file content: " +
                                std::string("7b2276697369746f724964223a312c225f73657373696f6e4964"
                                            "223a312c225f73657373696f6e53657175656e6365223a302c2269"
                                            "7343617074757269") +
                                "6e67223a747275652c2273223a22ff227d"));
}

// Zero counts as no visitor id, so one is drawn (word 1 gives 273) while session id 4 is kept. The
// restored config still shows what the file said before the replacement.
TEST_F(SessionIdentityTest, AVisitorIdOfZeroIsReplacedButTheRestoredCopyKeepsIt) {
  platform::ScopedSecureRandomSource source({1});
  write(R"({"visitorId":0,"_sessionId":4,"_sessionSequence":0,"isCapturing":true})");
  auto store = makeStore();
  EXPECT_EQ(store->getSessionConfig()->visitorId(), 273u);
  EXPECT_EQ(store->getRestoredSessionConfig()->visitorId(), 0u);
  EXPECT_EQ(contents()->rfind("{\"visitorId\":273,\"_sessionId\":4,", 0), 0u);
}

TEST_F(SessionIdentityTest, SettersNotifyAndWrite) {
  auto store = makeStore();
  newSession_->store = store;
  changes_->store = store;  // calls back into the store mid-change
  const auto config = store->getSessionConfig();
  config->setSessionId(0);
  EXPECT_TRUE(logger_->contains("warning: can't set sessionId to 0"));
  EXPECT_FALSE(contents());
  config->setSessionId(9);
  EXPECT_EQ(newSession_->calls.load(), 1);
  EXPECT_EQ(newSession_->seenSessionId.load(), 0u);  // the old id still stored
  EXPECT_EQ(changes_->seen.back(), 9u);
  // With the file gone, finding one after the next call proves that the call wrote it.
  std::remove(file_.c_str());
  config->setSessionId(9);  // the same id: written, no new session
  EXPECT_EQ(newSession_->calls.load(), 1);
  EXPECT_TRUE(contents());
  config->setSessionSequence(-1);
  EXPECT_TRUE(logger_->contains("warning: can't set sessionSequence to -1"));

  // A copy goes nowhere.
  const auto copy = std::dynamic_pointer_cast<SessionConfig>(config)->copy();
  copy->setSessionId(77);
  EXPECT_EQ(changes_->seen.back(), 9u);

  // Without a decision function the ids stay as they are. Once it answers true, the config fetched
  // earlier shows the new ids, so holders of that pointer need not fetch it again.
  store->randomizeIds();
  EXPECT_EQ(config->sessionId(), 9u);  // no decision set
  platform::ScopedSecureRandomSource source({1});
  store->setShouldRandomizeIds([] { return true; });
  store->randomizeIds();
  EXPECT_EQ(config->visitorId(), 273u);
  EXPECT_EQ(config->sessionId(), 0u);
  // The file has the new visitor id beside the old session id 9: the return to 0 is seen in memory
  // but not on disk.
  EXPECT_NE(contents()->find("\"visitorId\":273,\"_sessionId\":9,"), std::string::npos);
  // The store holds the new-session listener; let the listener go of the store again.
  newSession_->store = nullptr;
  changes_->store = nullptr;
}

// The two transactions add up to 60 + 40 + 50 + 0 = 150 bytes sent and 150 + 50 + 0 + 1000 = 1200
// received. The logged protocol is that of the second one.
TEST_F(SessionIdentityTest, MetricsAddUpExactlyFromManyThreads) {
  auto store = makeStore();
  SessionCommunicationMetricsDelegate delegate(store, logger_);
  platform::NSURLSessionTaskMetrics metrics;
  metrics.transactionMetrics.push_back({"https://h/b", "http/1.1", false, 60, 40, 150, 50});
  metrics.transactionMetrics.push_back({"https://h/b", "h2", false, 50, 0, 0, 1000});
  delegate.didFinishCollecting(metrics);
  EXPECT_EQ(store->getSessionConfig()->bytesSent(), 150);
  EXPECT_EQ(store->getSessionConfig()->bytesReceived(), 1200);
  EXPECT_TRUE(logger_->contains("info: https://h/b is using: h2"));
  std::remove(file_.c_str());
  // Metrics without transactions leave the totals alone but still write the file, which was
  // removed just before.
  delegate.didFinishCollecting({});
  EXPECT_NE(contents()->find("\"bytesSent\":150,\"bytesReceived\":1200}"), std::string::npos);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) delegate.didFinishCollecting(metrics);
    });
    // t is captured by value because the loop changes it while threads run. The + 1 keeps the id
    // off 0, which the setter refuses. These writers compete with the byte counting, so an update
    // that put back an old config would lose bytes.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) store->getSessionConfig()->setSessionId(static_cast<std::uint64_t>(t * 100 + i + 1));
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 50 calls add 200 * 150 = 30000 to the first 150, giving 30150; received
  // bytes reach 1200 + 240000 = 241200.
  EXPECT_EQ(store->getSessionConfig()->bytesSent(), 150 + 4 * 50 * 150);
  EXPECT_EQ(store->getSessionConfig()->bytesReceived(), 1200 + 4 * 50 * 1200);
}

// The stored text must equal the version exactly: a missing file, another version and the right
// version with a trailing newline all ask for a full configuration.
TEST_F(SessionIdentityTest, TheVersionFileAsksForAFullConfigurationUntilMarked) {
  const std::string path = platform::AppSandbox::cachesDirectory() + "/QVXCoreAgentVersion.dat";
  auto itemStore = std::make_shared<ItemStore>(logger_);
  for (const char* stored : {"", "8.1.1.1", "1.2.3.4\n"}) {
    // An empty entry writes nothing, so that round runs with no file in place.
    if (*stored) std::ofstream(path) << stored;
    AgentUpdateDetector detector(itemStore, platform::URL::fileURLWithPath(path), "1.2.3.4");
    EXPECT_TRUE(detector.needsFullConfigRequest()) << stored;
  }
  std::remove(path.c_str());
  AgentUpdateDetector detector(itemStore, platform::URL::fileURLWithPath(path), "1.2.3.4");
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { detector.markUpdateHandled(); });
  for (auto& thread : threads) thread.join();
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1.2.3.4");
  std::remove(path.c_str());
  detector.markUpdateHandled();  // once per process
  // The file was removed after the first marking, so its absence shows that a later call on the
  // same detector does not write again.
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(path));
}

// The log lines expected further down contain this type's name, so renaming it means changing
// those texts too.
struct Reading {
  double value = 0;
  static platform::Value toJSON(const Reading& r) {
    return platform::Value(platform::ValueDict{{"value", platform::Value(r.value)}});
  }
  static std::optional<Reading> fromJSON(const platform::Value& json) {
    const auto value = json["value"].asDouble();
    if (!value) return std::nullopt;
    return Reading{*value};
  }
};

// The date is stored both directly and inside an array to check that nested dates are converted as
// well; reading back uses "at" alone.
struct Stamp {
  platform::Date at;
  static platform::Value toJSON(const Stamp& s) {
    return platform::Value(platform::ValueDict{
        {"at", platform::Value(s.at)},
        {"all", platform::Value(platform::ValueArray{platform::Value(s.at)})}});
  }
  static std::optional<Stamp> fromJSON(const platform::Value& json) {
    const auto at = recordDate(json["at"]);
    if (!at) return std::nullopt;
    return Stamp{*at};
  }
};

// 978307200 is the Unix time of the start of 2001 in UTC, so a date 12.5 seconds later is stored
// as 12.5 and reads back as 978307212.5. The keys come out sorted, "all" before "at", although
// toJSON lists them the other way round.
TEST_F(SessionIdentityTest, AJsonStoreWritesDatesAsSecondsSince2001AndTellsWhetherItsFileIsThere) {
  const std::string path = platform::AppSandbox::cachesDirectory() + "/stamp.json";
  const auto files = platform::FileManager::defaultManager();
  JSONDataStore<Stamp> store(std::make_shared<ItemStore>(logger_), files,
                             platform::URL::fileURLWithPath(path), logger_);
  EXPECT_FALSE(store.isDataFileReachable());
  EXPECT_TRUE(store.persist({platform::Date(978307200.0 + 12.5)}));
  EXPECT_TRUE(store.isDataFileReachable());
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"all":[12.5],"at":12.5})");
  EXPECT_EQ(store.read()->at.timeIntervalSince1970(), 978307212.5);
  store.clear();
  EXPECT_FALSE(store.isDataFileReachable());
  // Only a file URL with a path can be reached, even when a file lies at the URL's path.
  std::ofstream(platform::AppSandbox::homeDirectory() + "/x").close();
  for (const platform::URL& url :
       {platform::URL(), *platform::URL::string("https://h" + platform::AppSandbox::homeDirectory() + "/x")}) {
    JSONDataStore<Stamp> other(std::make_shared<ItemStore>(logger_), files, url, logger_);
    EXPECT_FALSE(other.isDataFileReachable()) << url.absoluteString();
  }
}

TEST_F(SessionIdentityTest, AJsonStoreRoundTripsAndReportsWhatItCannotHandle) {
  const std::string path = platform::AppSandbox::cachesDirectory() + "/reading.json";
  JSONDataStore<Reading> store(std::make_shared<ItemStore>(logger_),
                               platform::FileManager::defaultManager(),
                               platform::URL::fileURLWithPath(path), logger_);
  EXPECT_TRUE(store.persist({2.5}));
  EXPECT_EQ(store.read()->value, 2.5);
  std::ofstream(path) << "{x";
  EXPECT_FALSE(store.read());
  const auto lines = logger_->lines();
  // Guards the index arithmetic below: with fewer than three lines, size() - 3 would wrap around
  // to a huge unsigned index.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].rfind("severe: unable to decode persisted data for type Reading, error: ", 0), 0u);
  EXPECT_EQ(lines[lines.size() - 2], "severe: file content as string: {x");
  EXPECT_EQ(lines.back(), "severe: raw file content: 7b78");
  // JSON has no form for NaN, so persist answers false and logs the failure.
  EXPECT_FALSE(store.persist({std::nan("")}));
  EXPECT_EQ(logger_->lines().back().rfind("severe: unable to persist data for type Reading, data: ", 0), 0u);
  store.clear();
  logger_->take();
  // The first clear() removed the file and its log lines were taken, so this checks that clearing
  // with no file there is silent.
  store.clear();
  EXPECT_TRUE(logger_->lines().empty());
}

}  // namespace
}  // namespace qvx
