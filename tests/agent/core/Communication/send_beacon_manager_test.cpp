/*
 * Drives SendBeaconManager from a BeaconRequest to the stored configuration. The factory prepares
 * the request, the dispatcher sends it over a URL session to a loopback peer, and the
 * configuration in the answer is checked and kept by ConfigManager. Most tests queue an answer at
 * the peer first, then call send(), which runs the main run loop until a callback fires, and
 * finally look at the result, the log and the stored revision. Some tests replace the fixture's
 * manager to use another detector or dispatcher. Two tests need no manager: they check the peer's
 * own validators, on which the other tests rely.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"
#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"
#include "agent/ios-core/Communication/URLSession/default_url_session_provider.h"
#include "agent/ios-core/Communication/URLSession/dispatcher_session.h"
#include "agent/ios-core/Communication/send_beacon_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/json_serialization.h"
#include "tests/agent/core/Communication/communication_fakes.h"
#include "tests/agent/core/PropertyManager/property_store_fixture.h"
#include "tests/support/test_peer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qvx {
namespace {

using platform::RunLoop;
using platform::Value;
using qvx::testing::TestPeer;

// Satisfies ConfigManager's constructor and drops whatever is reported to it.
class NoSelfMonitoring final : public SelfMonitoring {
 public:
  void setLegacySelfMonitoringProvider(Provider) override {}
  void setLegacySelfMonitoringProviderObjc(Provider) override {}
  bool log(SelfMonitoringEventName, std::string_view) override { return false; }
};

// A version 4 document as the server sends it.
std::string documentText(const BeaconResponseV4& document) {
  return platform::JSONSerialization::dataWithJSONObject(*document.asDictionary()).value();
}

// A complete document (application, environment, revision) of the application.
BeaconResponseV4 fullDocument(std::optional<std::string> applicationId, double revision = 17) {
  // The application id may be std::nullopt, which gives a document naming no application. Callers
  // that compare stored revisions pass their own number, so that the received document can be told
  // from one stored before.
  auto document = BeaconResponseV4::basicResponse();
  document.appConfig = AppConfigV4::defaultConfig();
  document.appConfig->applicationId = std::move(applicationId);
  document.environmentConfig = EnvironmentConfig::defaultConfig();
  document.revision = revision;
  return document;
}

// `done` tells a failed send from one that has not been answered; `success` alone is false in both
// cases.
struct Sent {
  bool done = false;
  bool success = false;
  std::string error;
};

// The send path over real parts: the property store, the configuration manager on the app's
// storage folder, the factory, the dispatcher on the shared URL session and the loopback peer.
class SendBeaconManagerTest : public PropertyStoreTest {
 protected:
  void SetUp() override {
    PropertyStoreTest::SetUp();
    // The peer must exist before configure(), because its base URL becomes the beacon URL, and
    // properties_ must exist because configure() writes into it.
    peer_ = TestPeer::http();
    properties_ = std::shared_ptr<PropertyManager>(makeStore());
    configure(peer_->baseURL() + "/mbeacon");
    configs_ = std::make_shared<ConfigManager>(
        platform::FileManager::defaultManager(), properties_,
        platform::URL::fileURLWithPath(layout_.home + "/Library/Caches", true),
        std::make_shared<ProxyConfigurationChanges>(),
        Dispatching::serial(ConfigManager::kQueueLabel), logger_,
        std::make_shared<NoSelfMonitoring>());
    configs_->makeConfigsDirIfNeeded();
    // The removal store and interval recorder are not kept, so these tests cannot observe the
    // retry manager's decisions.
    auto retries = std::make_shared<BeaconRetryManager>(
        std::make_shared<RemovalRecorder>(), 2, std::make_shared<RecordedIntervals>(), logger_);
    // Factory and manager share properties_, configs_ and detector_. That is how a configuration
    // stored from one answer can affect the query of the next request.
    auto factory = std::make_shared<BeaconConnectionFactory>(
        properties_, std::make_shared<UseBodyCompressionProvider>(), configs_, retries, detector_,
        std::make_shared<FixedTimeline>(1700000000), "8.349.1.1003", logger_);
    auto provider = std::make_shared<DefaultURLSessionProvider>(Dispatching::serial("t"), logger_);
    auto dispatcher = std::make_shared<RequestDispatcher>(
        std::make_shared<DispatcherSession>(provider, nullptr), logger_);
    manager_ = std::make_shared<SendBeaconManager>(factory, dispatcher, configs_, properties_,
                                                   detector_, logger_);
  }
  // Can be called again in the middle of a test: the parts built in SetUp hold the same
  // properties_ object and see the new values.
  void configure(const std::string& beaconUrl, const std::string& applicationId = "A") {
    platform::ValueDict overrides;
    overrides.emplace("QVXBeaconURL", Value(beaconUrl));
    overrides.emplace("QVXApplicationID", Value(applicationId));
    properties_->addOverrides(overrides);
  }
  // Without an argument the request belongs to the environment configured now. Another URL makes
  // it look like a request created before the environment changed.
  BeaconRequest post(const std::string& beaconUrl = "") const {
    const std::string body = R"({"data":{"events":[]},"data_version":1})";
    return {HTTPMethod::POST, platform::Bytes(body.begin(), body.end()), DispatchType::normal,
            beaconUrl.empty() ? properties_->beaconUrl() : beaconUrl, "A"};
  }
  // Returns without waiting. The callbacks keep a reference to `sent`, so it must live until one
  // of them has run.
  void start(const BeaconRequest& request, Sent& sent) {
    manager_->send(
        request, [&sent] { sent = {true, true, ""}; },
        [&sent](const CommunicationError& error) {
          sent = {true, false, error.errorDescription()};
        });
  }
  Sent send(const BeaconRequest& request) {
    Sent sent;
    start(request, sent);
    // Waits up to 10 seconds. On a timeout the expectation fails, and the caller receives a result
    // with `done` and `success` both false.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return sent.done; }, 10));
    return sent;
  }
  // Gives std::nullopt both when no version 4 configuration is stored and when the stored one has
  // no revision.
  std::optional<double> storedRevision() const {
    const auto v4 = configs_->readConfigV4();
    return v4 ? v4->revision : std::nullopt;
  }

  std::unique_ptr<TestPeer> peer_;
  std::shared_ptr<PropertyManager> properties_;
  std::shared_ptr<ConfigManager> configs_;
  // Initialised here rather than in SetUp, which already passes it to the factory and the manager.
  std::shared_ptr<FakeUpdateDetector> detector_ = std::make_shared<FakeUpdateDetector>();
  std::shared_ptr<SendBeaconManager> manager_;
};

TEST_F(SendBeaconManagerTest, AFullDocumentIsProcessed) {
  peer_->enqueue({.body = documentText(fullDocument("A", 17))});
  const Sent sent = send(post());
  EXPECT_TRUE(sent.success) << sent.error;
  EXPECT_EQ(storedRevision(), 17);
  // The peer notes what is wrong with a request it receives, so this checks the sending side as
  // well as the answer.
  EXPECT_TRUE(peer_->requests()[0].violations.empty());
  EXPECT_TRUE(logger_->contains("info: Config processed: " +
                                configs_->readConfigV4()->description()));
}

// Requests marked with the former URL still reach the peer; the mark decides what may be done with
// the answer. Both a 200 and a 429 are tried, since both can carry a configuration.
TEST_F(SendBeaconManagerTest, AnAnswerFromTheFormerEnvironmentAppliesNothing) {
  const std::string formerURL = "https://former.example/mbeacon";
  const std::string warning = "warning: Received beacon response for environment " + formerURL +
                              ", but we're currently sending to environment " +
                              properties_->beaconUrl() +
                              ". Environment change detected, ignoring config from " + formerURL +
                              ".";
  peer_->enqueue({.body = documentText(fullDocument("A", 5))});
  const Sent ok = send(post(formerURL));
  // Ignoring the configuration does not turn the send into a failure: the data was accepted.
  EXPECT_TRUE(ok.success);
  EXPECT_TRUE(logger_->contains(warning));
  // Empties the log, so that the first warning cannot satisfy the second check below.
  logger_->take();
  peer_->enqueue({.status = 429, .headers = {{"Retry-After", "30"}},
                  .body = documentText(fullDocument("A", 6))});
  const Sent refused = send(post(formerURL));
  EXPECT_FALSE(refused.success);
  // The 30 seconds come from the Retry-After header, so the refusal is still reported in full
  // although its document is ignored.
  EXPECT_EQ(refused.error, "429 received, will retry after 30.0 sec");
  EXPECT_TRUE(logger_->contains(warning));
  // Covers both answers: neither revision 5 nor revision 6 was stored.
  EXPECT_EQ(storedRevision(), std::nullopt);
}

TEST_F(SendBeaconManagerTest, ApplicationIdCheck) {
  // `cached` is the application of the configuration stored beforehand, or std::nullopt for none;
  // `processed` says whether the received document must be accepted.
  struct Case {
    std::optional<std::string> cached;
    BeaconResponseV4 received;
    bool processed;
  };
  // Names application B but has no revision. Unlike the complete document for B in the first row,
  // it is accepted against a cached A, so the id check applies only to some documents.
  auto withoutRevision = fullDocument("B");
  withoutRevision.revision.reset();
  const Case cases[] = {
      {"A", fullDocument("B"), false},
      {"A", fullDocument(std::nullopt), false},
      {"A", withoutRevision, true},
      {std::nullopt, fullDocument("B"), true},
      {"A", fullDocument("A"), true},
  };
  for (const auto& c : cases) {
    // Both stored versions go, or the row without a cached configuration would still find what an
    // earlier row left behind.
    configs_->removeConfigV4();
    configs_->removeConfigV3();
    // Revision 1 differs from the default 17 of the received documents, so the stored number later
    // shows which of the two survived.
    if (c.cached) configs_->persist(fullDocument(*c.cached, 1));
    peer_->enqueue({.body = documentText(c.received)});
    // Drops the lines of the earlier row, whose "Config processed" would otherwise pass for this
    // one's.
    logger_->take();
    const Sent sent = send(post());
    EXPECT_EQ(sent.success, c.processed) << c.cached.value_or("-") << " " << sent.error;
    if (!c.processed) {
      // Both kinds of refusal give the caller this same error; only the log line checked below
      // tells them apart.
      EXPECT_EQ(sent.error, "applicationId is missing or incorrect");
      // A document naming no application is already refused by the sanitiser.
      if (c.received.appConfig->applicationId) {
        // Both refused rows have a cached id, so `*c.cached` holds a value here.
        EXPECT_TRUE(logger_->contains("info: App id mismatch. Local: " + *c.cached +
                                      ", received: " + *c.received.appConfig->applicationId));
      }
      // Still the cached document: a refused one must not overwrite it.
      EXPECT_EQ(storedRevision(), 1);
    } else {
      const auto lines = logger_->lines();
      EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                             [](const std::string& line) {
                               return line.starts_with("info: Config processed: ");
                             }),
                lines.end());
    }
  }
}

// Two results are independent here: the document in a 500 answer is stored, and the caller still
// gets the failure.
TEST_F(SendBeaconManagerTest, AnErrorAnswersConfigurationIsAppliedAndTheErrorStands) {
  auto document = fullDocument("A", 9);
  document.errorCode = 7;
  peer_->enqueue({.status = 500, .body = documentText(document)});
  const Sent sent = send(post());
  EXPECT_FALSE(sent.success);
  // rfind() with position 0 can match only at the very start, so a result of 0 means that the
  // error begins with this text.
  EXPECT_EQ(sent.error.rfind("Http/https server error: ServerError(statusCode: 500", 0), 0u);
  EXPECT_EQ(storedRevision(), 9);
  // An empty 200 fails in the sanitiser.
  peer_->enqueue({.body = ""});
  EXPECT_FALSE(send(post()).success);
}

TEST_F(SendBeaconManagerTest, PreparationFailuresAndTheUpdateMark) {
  configure("");
  bool failed = false;
  // No URL can be built from this configuration, so the failure comes from preparation. The run
  // loop is not run before `failed` is checked, which proves that the callback is called
  // synchronously.
  manager_->sendGetRequest([] { FAIL(); },
                           [&](const CommunicationError& error) {
                             failed = true;
                             EXPECT_EQ(error.errorDescription(), "Beacon url must be created");
                           });
  EXPECT_TRUE(failed);  // before sendGetRequest returned
  EXPECT_TRUE(logger_->contains("info: Config request failed: Beacon url must be created"));
  // Nothing was prepared, so the update must stay unmarked for a later request.
  EXPECT_EQ(detector_->marks, 0);

  configure(peer_->baseURL() + "/mbeacon");
  // A refused answer shows that the mark depends on preparation and not on the outcome.
  peer_->enqueue({.status = 404});
  Sent get;
  manager_->sendGetRequest([&] { get = {true, true, ""}; },
                           [&](const CommunicationError& error) {
                             get = {true, false, error.errorDescription()};
                           });
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return get.done; }, 10));
  EXPECT_EQ(get.error, "Unexpected http response code: 404");
  EXPECT_EQ(detector_->marks, 1);  // a prepared request marks, whatever comes of it
  const auto lines = logger_->lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           // A GET has no body, which the log line shows as "-". The middle of the
                           // line holds the request's address and is left unchecked.
                           return line.starts_with("all: Sent: GET <NSMutableURLRequest: GET ") &&
                                  line.ends_with("> with body -");
                         }),
            lines.end());
}

// The real file store, counting writes.
class CountingItemStore final : public ItemStoreProtocol {
 public:
  explicit CountingItemStore(std::shared_ptr<LoggerProtocol> logger)
      : store(std::make_shared<ItemStore>(std::move(logger))) {}
  std::optional<platform::Bytes> read(const platform::URL& url) override { return store->read(url); }
  void persist(const platform::Bytes& data, const platform::URL& url) override {
    // Counts before passing the data on, so the number is that of attempted writes. The counter is
    // atomic, so writes from other threads would be counted correctly too.
    ++writes;
    store->persist(data, url);
  }
  std::shared_ptr<ItemStore> store;
  std::atomic<int> writes{0};
};

TEST_F(SendBeaconManagerTest, TheVersionFileIsWrittenOnceEvenOnFailure) {
  auto store = std::make_shared<CountingItemStore>(logger_);
  const auto file = platform::URL::fileURLWithPath(
      layout_.home + "/Library/Caches/QVXCoreAgentVersion.dat", false);
  // Takes the place of the fixture's fake detector. The factory and the manager below must both
  // get this one, since the test follows the mark from the first send to the query of the second.
  auto detector = std::make_shared<AgentUpdateDetector>(store, file, "8.349.1.1003");
  auto factory = std::make_shared<BeaconConnectionFactory>(
      properties_, std::make_shared<UseBodyCompressionProvider>(), configs_,
      std::make_shared<BeaconRetryManager>(std::make_shared<RemovalRecorder>(), 2,
                                           std::make_shared<RecordedIntervals>(), logger_),
      detector, std::make_shared<FixedTimeline>(1700000000), "8.349.1.1003", logger_);
  auto provider = std::make_shared<DefaultURLSessionProvider>(Dispatching::serial("t"), logger_);
  manager_ = std::make_shared<SendBeaconManager>(
      factory,
      std::make_shared<RequestDispatcher>(std::make_shared<DispatcherSession>(provider, nullptr),
                                          logger_),
      configs_, properties_, detector, logger_);
  // With revision 4 stored from the start, a "cr" of 0 in the first request can only come from the
  // missing version file.
  configs_->persist(fullDocument("A", 4));
  // Only the first request has a queued answer. The second gets what the peer sends by default,
  // which counts as a success.
  peer_->enqueue({.status = 404});
  EXPECT_FALSE(send(post()).success);
  EXPECT_TRUE(send(post()).success);
  // Two sends but one write: the first send marked the version in spite of its 404, and the second
  // found it already marked.
  EXPECT_EQ(store->writes, 1);
  // The file holds the 12 characters of the version and nothing else, not even a line end.
  EXPECT_EQ(store->read(file), platform::Bytes({'8', '.', '3', '4', '9', '.', '1', '.', '1', '0',
                                                '0', '3'}));
  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query("cr"), "0");  // no version file yet: a full configuration
  // The version file now matches the running version, so the stored revision is reported.
  EXPECT_EQ(requests[1].query("cr"), "4");
}

// About 150 KiB of event JSON, varied by the seed.
std::string eventBatch(int seed) {
  std::string events;
  // Stops at the first size of 153,600 characters or more, so a batch exceeds that by less than
  // one event and its comma.
  for (int i = 0; events.size() < 150 * 1024; ++i) {
    if (i > 0) events += ",";
    // Seed 1 and i = 7 give the id 100007 and the start time 1700000000107. Adding 100 keeps the
    // last part at three digits, from 100 to 999, so the time has 13 digits throughout. An event
    // is longer than 100 characters, so i stays far below 100,000 and the ids of different seeds
    // do not meet.
    events += R"({"event.kind":"RUM_EVENT","event.id":")" + std::to_string(seed * 100000 + i) +
              R"(","start_time":1700000000)" + std::to_string(100 + i % 900) +
              R"(,"view.name":"CheckoutViewController","http.url":"https://shop.example/api/)" +
              R"(cart?item=)" + std::to_string(i) +
              R"(","characteristics.has_request":true,"duration":)" + std::to_string(i % 977) +
              "}";
  }
  return R"({"data":{"events":[)" + events + R"(]},"data_version":1})";
}

TEST_F(SendBeaconManagerTest, A150KiBBatchOnTheWire) {
  // A batch whose body checksum is above 2^31, so it must print unsigned.
  auto factory = std::make_shared<BeaconConnectionFactory>(
      properties_, std::make_shared<UseBodyCompressionProvider>(), configs_,
      std::make_shared<BeaconRetryManager>(std::make_shared<RemovalRecorder>(), 2,
                                           std::make_shared<RecordedIntervals>(), logger_),
      detector_, std::make_shared<FixedTimeline>(1700000000), "8.349.1.1003", logger_);
  std::string batch;
  // Tries one seed after another until the checksum in "bc" is large enough. The factory only
  // prepares these requests; nothing is sent, which is why the peer must have recorded exactly one
  // request at the end.
  for (int seed = 0; batch.empty(); ++seed) {
    BeaconRequest request = post();
    const std::string candidate = eventBatch(seed);
    request.data = platform::Bytes(candidate.begin(), candidate.end());
    const auto prepared = factory->prepareRequest(request);
    ASSERT_TRUE(prepared.request);
    const auto query = platform::URLComponents::fromURL(prepared.request->url())->queryItems();
    const auto bc = std::find_if(query.begin(), query.end(),
                                 [](const auto& item) { return item.name == "bc"; });
    ASSERT_NE(bc, query.end());
    // 2147483648 is 2^31, one more than a signed 32-bit integer can hold. Printed as signed, such
    // a checksum would come out negative.
    if (std::stoull(*bc->value) > 2147483648ull) batch = candidate;
  }
  BeaconRequest request = post();
  request.data = platform::Bytes(batch.begin(), batch.end());
  const Sent sent = send(request);
  EXPECT_TRUE(sent.success) << sent.error;
  const auto recorded = peer_->requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].violations, std::vector<std::string>{});
  // Compares the text after inflation, so it shows that compression and transport changed nothing
  // in the batch.
  EXPECT_EQ(recorded[0].inflatedEventBody, batch);
  // Checks the sent query itself, since the loop above looked only at requests that were prepared.
  EXPECT_GT(std::stoull(*recorded[0].query("bc")), 2147483648ull);
}

// Proves that the checker does report problems; otherwise the empty violation lists expected
// elsewhere would mean little.
TEST(TestPeerEventRequestsTest, ViolationsAreFound) {
  qvx::testing::RecordedRequest request;
  request.method = "GET";
  // Contains the same items as queryItems below. The raw text is needed as well, because "qc" is
  // checked against the query as written before "&qc=".
  request.target = "/mb?ty=mb&pv=4&ai=a&av=1&st=5&tt=tvos&rc=0&qc=1&end=1";
  request.queryItems = {{"ty", "mb"}, {"pv", "4"}, {"ai", "a"}, {"av", "1"}, {"st", "5"},
                        {"tt", "tvos"}, {"rc", "0"}, {"qc", "1"}, {"end", "1"}};
  EXPECT_EQ(qvx::testing::eventRequestViolations(request, nullptr),
            (std::vector<std::string>{"missing item: cr", "item only for POST: st",
                                      "qc does not cover the query before &qc="}));
}

// Keeps only the success callback of the one request it is handed.
class HeldDispatcher final : public RequestDispatcherProtocol {
 public:
  void doRequest(const platform::NSURLRequest&, RequestSuccess onSuccess,
                 RequestFailure) override {
    // Nothing is called here, so the test decides when the answer arrives and can destroy the
    // manager first.
    success = std::move(onSuccess);
  }
  RequestSuccess success;
};

TEST_F(SendBeaconManagerTest, AnAnswerForAManagerGoneCallsNoOne) {
  auto dispatcher = std::make_shared<HeldDispatcher>();
  auto factory = std::make_shared<BeaconConnectionFactory>(
      properties_, std::make_shared<UseBodyCompressionProvider>(), configs_,
      std::make_shared<BeaconRetryManager>(std::make_shared<RemovalRecorder>(), 2,
                                           std::make_shared<RecordedIntervals>(), logger_),
      detector_, std::make_shared<FixedTimeline>(1700000000), "8.349.1.1003", logger_);
  manager_ = std::make_shared<SendBeaconManager>(factory, dispatcher, configs_, properties_,
                                                 detector_, logger_);
  Sent sent;
  start(post(), sent);
  // Must really destroy the manager. If the callback held by the dispatcher kept it alive, the
  // answer would be handled as usual and the dealloc event expected below would be missing.
  manager_.reset();
  // Stops the test if no request reached the dispatcher, since there would then be no callback to
  // call.
  ASSERT_TRUE(dispatcher->success);
  const std::string body = documentText(fullDocument("A"));
  dispatcher->success(APIResponse(platform::Bytes(body.begin(), body.end()), logger_));
  // The answer was a success, yet neither of the caller's callbacks ran; the log line is the only
  // trace of it.
  EXPECT_FALSE(sent.done);
  EXPECT_EQ(logger_->selfMonitoringNames(),
            std::vector<std::string>{"CoreAgentSendBeaconManagerDealloc"});
  EXPECT_TRUE(logger_->lines().back().starts_with(
      "severe: Response unhandled, instance was deallocated. Request: <NSMutableURLRequest: POST " +
      peer_->baseURL() + "/mbeacon?ty=mb&"))
      << logger_->lines().back();
  // The line shows the body's first 1,024 characters and its size.
  ASSERT_GT(body.size(), 1024u);
  EXPECT_TRUE(logger_->lines().back().ends_with(", response: " + body.substr(0, 1024) + "… (" +
                                                std::to_string(body.size()) + " bytes)"));
  // The document was complete and named the right application, so only the missing manager kept it
  // from being stored.
  EXPECT_EQ(storedRevision(), std::nullopt);
}

// The peer's check of an event body, which every end-to-end test of sending relies on.
TEST(TestPeerEventBodyTest, FrameTable) {
  const struct {
    // In the raw literals a backslash reaches the checker as written. The ordinary literals put
    // real bytes into the text, such as the tab in the last row, which JSON allows in a string
    // only when escaped.
    const char* body;
    bool frame;
  } cases[] = {
      {R"({"data_version":1,"data":{"events":[{"a":1},{"b":[2,{"c":3}]}]}})", true},
      {R"({"data":{"events":[]},"data_version":1,"extra":{"data_version":2}})", true},
      {R"({"data_version":2,"data":{"events":[]}})", false},
      {R"({"data_version":"1","data":{"events":[]}})", false},
      {R"({"data_version":1.0,"data":{"events":[]}})", false},
      {R"({"data_version":1,"data":{"events":{}}})", false},
      {R"({"data_version":1,"data":[{"events":[]}]})", false},
      {R"({"data_version":1,"data":{"other":{"events":[]}}})", false},
      {R"({"data_version":1})", false},
      {R"([{"data_version":1,"data":{"events":[]}}])", false},
      // The last of repeated keys counts.
      {R"({"data_version":1,"data_version":2,"data":{"events":[]}})", false},
      {R"({"data_version":1,"data":{"events":[]},"data":{"events":1}})", false},
      {R"({"data_version":1,"data":{"events":1,"events":[]}})", true},
      // The whole text must be JSON.
      {R"({"data_version":1,"data":{"events":[}})", false},
      {R"({"data_version":1,"data":{"events":[]}} x)", false},
      {R"({"data_version":1,"data":{"events":[1,]}})", false},
      {R"({"data_version":01,"data":{"events":[]}})", false},
      {R"({"data_version":1,"data":{"events":[-1.5e+3,-0,true,false,null,"x"]}} )", true},
      {R"({"data_version":1,"data":{"events":[tru]}})", false},
      // Keys are read decoded; text must be valid UTF-8 with valid escapes.
      {R"({"data\u005fversion":1,"data":{"ev\u0065nts":[]}})", true},
      {"\xEF\xBB\xBF{\"data_version\":1,\"data\":{\"events\":[]}}", true},
      {R"({"data_version":1,"data":{"events":["\ud83d\ude00 \u00e9\n"]}})", true},
      {R"({"data_version":1,"data":{"events":["\ud83d"]}})", false},
      {R"({"data_version":1,"data":{"events":["\ude00"]}})", false},
      {R"({"data_version":1,"data":{"events":["\x"]}})", false},
      {"{\"data_version\":1,\"data\":{\"events\":[\"\xC3\xA9\xF0\x9F\x98\x80\"]}}", true},
      {"{\"data_version\":1,\"data\":{\"events\":[\"\xC0\xAF\"]}}", false},
      {"{\"data_version\":1,\"data\":{\"events\":[\"\xED\xA0\x80\"]}}", false},
      {"{\"data_version\":1,\"data\":{\"events\":[\"\xC3\"]}}", false},
      {"{\"data_version\":1,\"data\":{\"events\":[\"a\tb\"]}}", false},
  };
  for (const auto& c : cases) {
    // Prints the body on a mismatch, because the rows have no names of their own.
    EXPECT_EQ(qvx::testing::isEventBodyFrame(c.body), c.frame) << c.body;
  }
}

}  // namespace
}  // namespace qvx
