/*
 * Runs the replay upload path against a local HTTP or HTTPS peer: a factory turns a body and a
 * visit into a request, the connection sends it, and the test compares what reached the callbacks
 * with what the peer recorded. The fixture owns the connection, the peer and a recording logger,
 * and swaps that logger into shared agent state for the length of a test. Its upload helper counts
 * on the send ending only after the callback has run, so results are read straight after it.
 * Status codes, body checks, redirects, size limit and deadline each get scripted answers. Two
 * tests move the upload to a second thread, one to watch the main thread and one to step a manual
 * clock meanwhile.
 */
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_response.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_errors.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/upload/connection/retryable.h"
#include "tests/support/dripping_answer_clock.h"
#include "tests/support/recording_legacy_logger.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

namespace qvx::replay {
namespace {

using qvx::testing::RecordedRequest;
using qvx::testing::ScriptedAnswer;
using qvx::testing::TestPeer;

// Copies the characters without a terminator, so the byte count equals the text length. An empty
// text gives empty bytes, which is a body, unlike the std::nullopt used for a missing one.
platform::Bytes uploadBytes(const std::string& text) {
  return platform::Bytes(text.begin(), text.end());
}

// What reached one request's callbacks.
struct UploadOutcome {
  // Successes are counted and errors collected instead of kept as flags, so a callback that runs
  // twice, or both callbacks running for one request, shows up in the checks.
  int successes = 0;
  std::optional<APIResponse> response;
  std::vector<ReplayError> errors;
  bool onMain = false;  // whether a callback ran on the main thread
};

// Keeps the records and whether each was written on the main thread.
class ThreadNotingLogger final : public testing::RecordingLegacyLogger {
 public:
  void logObjc(bool force, std::int64_t level, std::int64_t category, const char* file,
               std::int64_t line, const char* message) override {
    // Set but not cleared again, so one record written on the main thread is enough to mark the
    // whole test. The base class still stores the record afterwards.
    if (platform::isMainThreadId()) writtenOnMain = true;
    RecordingLegacyLogger::logObjc(force, level, category, file, line, message);
  }
  // Atomic because records may be written on an uploader thread while the test thread reads the
  // flag.
  std::atomic<bool> writtenOnMain{false};
};

// Every test gets a fresh sandbox, connection and logger. What is shared between tests, the
// property overrides and the registered logger, is put back in TearDown.
class ReplayUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("ReplayUpload");
    connection_ = ApiConnection::make();
    // The registered logger has to be read before the next line replaces it, or TearDown would
    // have nothing to restore.
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
  }
  void TearDown() override {
    // The session keeps its delegate: ending the session lets the connection go. It also closes
    // the kept-alive connections, so the peer stops at once.
    connection_->session()->invalidateAndCancel();
    // The session lets its delegate go once its cancelled tasks have ended: wait for that, so that
    // no connection outlives its test.
    connection_->session()->waitUntilTasksEndedForTesting(10);
    // The peer goes after the session has ended its tasks, so no transfer is still talking to it.
    peer_.reset();
    // Drops overrides such as QVXAllowAnyCert, which would otherwise change how the next test's
    // connection judges certificates.
    qvx::Assembly::shared().getPropertyManager()->reset();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  // The reference stays valid until TearDown or another call, since both replace the peer held by
  // the fixture. Tests that need HTTPS fill peer_ themselves.
  TestPeer& startPeer() {
    peer_ = TestPeer::http();
    // The connection carries any bytes: the peer takes them as they are, not as replay beacons.
    peer_->setReadsReplayBeacons(false);
    return *peer_;
  }

  // Builds the request for `body` through `factory` and sends it, recording its outcome.
  UploadOutcome upload(ConnectionFactory& factory, const std::string& body,
                       const std::string& visitId = "7-3") {
    // The callbacks write into this local by reference, so the helper works only while send() runs
    // them before it returns. A callback arriving later would write to an object that is gone.
    UploadOutcome outcome;
    // Throws when the factory holds no upload URL. The error then leaves this helper before
    // anything is sent, which the test without configuration relies on.
    auto request = factory.beaconRequest(
        uploadBytes(body), visitId,
        [&outcome](const APIResponse& response) {
          ++outcome.successes;
          outcome.response = response;
          // Combined with the earlier value, so a later callback on another thread cannot hide one
          // that ran on the main thread.
          outcome.onMain = outcome.onMain || platform::isMainThreadId();
        },
        [&outcome](const ReplayError& error) {
          outcome.errors.push_back(error);
          outcome.onMain = outcome.onMain || platform::isMainThreadId();
        });
    connection_->send(*request);
    return outcome;
  }

  // Counts fields instead of looking one up, because a lookup by name would not reveal a header
  // sent twice. Header names are compared without regard to case, as HTTP requires.
  static std::size_t headerCount(const RecordedRequest& request, const std::string& name) {
    std::size_t count = 0;
    for (const auto& [field, value] : request.headers) {
      if (strcasecmp(field.c_str(), name.c_str()) == 0) ++count;
    }
    return count;
  }

  // The WARNING lines written so far.
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& line : logger_->lines()) {
      if (line.level == static_cast<std::int64_t>(LogLevel::warning)) found.push_back(line.message);
    }
    return found;
  }

  std::shared_ptr<ApiConnection> connection_;
  std::unique_ptr<TestPeer> peer_;
  // Shared because the container is handed the same instance in SetUp while the tests keep reading
  // its lines through this pointer.
  std::shared_ptr<ThreadNotingLogger> logger_ = std::make_shared<ThreadNotingLogger>();
  // Holds the logger found in SetUp alive until TearDown registers it again.
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
};

TEST_F(ReplayUploadTest, EachBeaconIsOnePostWithTheFixedQueryThenItsOwnTimeAndVisit) {
  platform::ScopedManualClock clock;
  // The fraction checks that tx is in milliseconds: 1765000000.25 seconds becomes 1765000000250,
  // and 1.5 seconds later 1765000001750. Both fractions are exact in binary, so no rounding enters
  // the comparison.
  clock->setWallTime(1'765'000'000.25);
  TestPeer* peer = &startPeer();
  ConnectionFactory factory;
  // The x=1 in the given URL must vanish, since the fixed query replaces it. The application id
  // holds a space and an ampersand to show the escaping: "a b&c" is sent as a%20b%26c.
  factory.configure(peer->baseURL() + "/mb?x=1", 1, "a b&c", "8.305.3");

  const std::string body(3000, 'b');
  const UploadOutcome first = upload(factory, body, "7-3");
  clock->advanceWallTime(1.5);
  // Changes the stored URL between two uploads: the first request carries srvid=1, the second
  // srvid=7, with the other fixed fields untouched.
  factory.updateServerId(7);
  const UploadOutcome second = upload(factory, "second", "7-4");

  EXPECT_EQ(first.successes, 1);
  EXPECT_TRUE(first.errors.empty());
  EXPECT_EQ(second.successes, 1);
  const auto requests = peer->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/mb?type=m&pt=2&cts=0&resp=json&tt=mraios&srvid=1&app=a%20b%26c&va=8.305.3"
            "&tx=1765000000250&si=7-3");
  EXPECT_EQ(requests[1].target,
            "/mb?type=m&pt=2&cts=0&resp=json&tt=mraios&srvid=7&app=a%20b%26c&va=8.305.3"
            "&tx=1765000001750&si=7-4");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(headerCount(requests[0], "Content-Length"), 1u);
  EXPECT_EQ(requests[0].header("Content-Length"), "3000");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[1].body, "second");
  // The stored upload URL keeps neither tx nor si.
  EXPECT_EQ(factory.beaconUrl()->query(),
            "type=m&pt=2&cts=0&resp=json&tt=mraios&srvid=7&app=a%20b%26c&va=8.305.3");
}

TEST_F(ReplayUploadTest, WithoutUploadURLOrBodyNothingIsSent) {
  TestPeer* peer = &startPeer();
  ConnectionFactory factory;
  // Runs a call that must throw a ReplayError with the given factory code and without retry
  // support. An exception of another type is not caught here and fails the test by itself.
  auto expectThrows = [](auto&& call, std::int64_t code) {
    try {
      call();
      ADD_FAILURE() << "no error for case " << code;
    } catch (const ReplayError& error) {
      EXPECT_TRUE(error.is(ConnectionFactoryError::kName, code)) << error.description();
      EXPECT_FALSE(Retryable::isImplementedBy(error));
    }
  };
  // Before any configuration.
  expectThrows([&] { factory.updateServerId(7); }, ConnectionFactoryError::unexistingBeaconURL);
  expectThrows([&] { upload(factory, "x"); }, ConnectionFactoryError::unexistingBeaconURL);
  // A text that is no URL is refused and stores nothing.
  expectThrows([&] { factory.configure("http://exa mple/mb", 1, "app", "8.305.3"); },
               ConnectionFactoryError::cannotCreateBeaconURL);
  // Uploading again after the refused configure shows that it left no half-made URL behind: the
  // error is still the one for a missing URL.
  expectThrows([&] { upload(factory, "x"); }, ConnectionFactoryError::unexistingBeaconURL);
  EXPECT_FALSE(factory.beaconUrl().has_value());

  // A request without body: bodyNil is thrown, no callback runs and the peer sees nothing.
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");
  // Counts both callbacks of the request without a body. It must still be 0 at the end, because
  // that failure is thrown to the caller instead of being reported.
  int callbacks = 0;
  DataRequest bodyless(
      ConnectionType::POST, *factory.beaconUrl(), std::nullopt,
      [&](const APIResponse&) { ++callbacks; }, [&](const ReplayError&) { ++callbacks; });
  try {
    connection_->send(bodyless);
    ADD_FAILURE() << "no bodyNil";
  } catch (const ReplayError& error) {
    EXPECT_TRUE(error.is(APIConnectionError::kName, APIConnectionError::bodyNil));
    EXPECT_EQ(error.description(), "Invalid nil body trying to do a post request");
  }
  // Another kind than POST sends nothing either; its error callback gets responseNil.
  std::vector<ReplayError> errors;
  DataRequest get(ConnectionType::GET, *factory.beaconUrl(), uploadBytes("x"), nullptr,
                  [&](const ReplayError& error) { errors.push_back(error); });
  connection_->send(get);
  EXPECT_EQ(callbacks, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].is(APIConnectionError::kName, APIConnectionError::responseNil));
  EXPECT_TRUE(peer->requests().empty());
}

// An answer is judged in two stages. The status decides which callback runs, and only 200 among
// these rows reaches the success callback; validate() then decides whether the body of such an
// answer is usable. Retrying is checked for failures of both stages.
TEST_F(ReplayUploadTest, AnswersDecideSuccessValidityAndRetry) {
  enum class Expect { valid, invalid, serverError };
  // One scripted answer with its expected result. The code applies to invalid rows only, and
  // retryable is not looked at for valid ones.
  struct Row {
    int status;
    std::string body;
    Expect expect;
    std::int64_t code = 0;  // APIResponseError case for `invalid`
    bool retryable = false;
  };
  // The body rows mark how narrow the error check is: only the exact text "ERROR" in status inside
  // a dynamicConfig object counts. Lower case, a number, a top-level status or a plain string as
  // dynamicConfig all pass. "[]" is well-formed JSON but not an object, so it is refused. Among
  // the status rows 404, 500 and 599 may be retried, while 201, 204, 399 and 429 may not.
  const std::vector<Row> rows = {
      {200, R"({"a":1})", Expect::valid},
      {200, "", Expect::invalid, APIResponseError::beaconResponseNonJsonable, true},
      {200, "[]", Expect::invalid, APIResponseError::beaconResponseNonJsonable, true},
      {200, "not json", Expect::invalid, APIResponseError::beaconResponseNonJsonable, true},
      {200, R"({"dynamicConfig":{"status":"ERROR"}})", Expect::invalid,
       APIResponseError::beaconResponseJsonContainsError, true},
      {200, R"({"dynamicConfig":{"status":"error"}})", Expect::valid},
      {200, R"({"dynamicConfig":{"status":5}})", Expect::valid},
      {200, R"({"status":"ERROR"})", Expect::valid},
      {200, R"({"dynamicConfig":"ERROR"})", Expect::valid},
      {201, "{}", Expect::serverError, 0, false},
      {204, "", Expect::serverError, 0, false},
      {399, "{}", Expect::serverError, 0, false},
      {429, "{}", Expect::serverError, 0, false},
      {404, "{}", Expect::serverError, 0, true},
      {500, "{}", Expect::serverError, 0, true},
      {599, "{}", Expect::serverError, 0, true},
  };
  TestPeer* peer = &startPeer();
  // All answers are queued in row order before the first upload. An upload that sent more or less
  // than one request would shift every later row, which the request count after the loop also
  // guards.
  for (const Row& row : rows) {
    ScriptedAnswer answer;
    answer.status = row.status;
    answer.body = row.body;
    answer.contentType = "application/json";
    peer->enqueue(answer);
  }
  ConnectionFactory factory;
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");

  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
    const UploadOutcome outcome = upload(factory, "beacon");
    if (row.expect == Expect::serverError) {
      EXPECT_EQ(outcome.successes, 0);
      ASSERT_EQ(outcome.errors.size(), 1u);
      const ReplayError& error = outcome.errors[0];
      EXPECT_TRUE(error.is(APIConnectionError::kName, APIConnectionError::serverError));
      EXPECT_EQ(error.description(),
                platform::NSHTTPURLResponse::localizedStringForStatusCode(row.status) +
                    ". Http/https server error with statusCode " + std::to_string(row.status));
      EXPECT_EQ(Retryable::isRetryable(error), row.retryable);
      continue;
    }
    // Must be an ASSERT: the lines below dereference the optional response, which is empty when no
    // success callback ran.
    ASSERT_EQ(outcome.successes, 1);
    ASSERT_TRUE(outcome.errors.empty());
    // The body comes through as raw bytes, even when it is no valid JSON. The cast throws if the
    // response holds another type.
    EXPECT_EQ(std::any_cast<platform::Bytes>(outcome.response->response()), uploadBytes(row.body));
    if (row.expect == Expect::valid) {
      EXPECT_NO_THROW(outcome.response->validate());
      continue;
    }
    try {
      outcome.response->validate();
      ADD_FAILURE() << "valid";
    } catch (const ReplayError& error) {
      EXPECT_TRUE(error.is(APIResponseError::kName, row.code)) << error.description();
      EXPECT_EQ(Retryable::isRetryable(error), row.retryable);
    }
  }
  EXPECT_EQ(peer->requests().size(), rows.size());
  EXPECT_EQ(APIConnectionError::makeServerError(404).description(),
            "Not Found. Http/https server error with statusCode 404");

  // An answer that holds no bytes is no body at all.
  try {
    // The text would be valid JSON, but it is held as a std::string and not as Bytes, so
    // validate() rejects the type before the content matters.
    APIResponse(std::any(std::string("{}"))).validate();
    ADD_FAILURE() << "valid";
  } catch (const ReplayError& error) {
    EXPECT_TRUE(error.is(APIResponseError::kName, APIResponseError::beaconBodyResponseError));
    EXPECT_EQ(error.toNSError().domain(), "QuorvaneSessionReplay.APIResponseError");
  }
}

TEST_F(ReplayUploadTest, ADroppedConnectionReportsTheTransportErrorUnchanged) {
  TestPeer* peer = &startPeer();
  ScriptedAnswer dropped;
  // The peer closes the connection instead of answering, so there is no status to judge and the
  // error has to come from the transport layer.
  dropped.drop = true;
  peer->enqueue(dropped);
  ConnectionFactory factory;
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");

  const UploadOutcome outcome = upload(factory, "beacon");

  EXPECT_EQ(outcome.successes, 0);
  ASSERT_EQ(outcome.errors.size(), 1u);
  const auto& platformError = outcome.errors[0].platformError();
  ASSERT_TRUE(platformError.has_value());
  EXPECT_EQ(platformError->domain(), "NSURLErrorDomain");
  // In NSURLErrorDomain this is the code for a lost connection. It must arrive as the platform
  // error itself, not wrapped in an APIConnectionError.
  EXPECT_EQ(platformError->code(), -1005);
  // Asks whether the error offers a retry decision at all, which is a different question from
  // whether that decision is no.
  EXPECT_FALSE(Retryable::isImplementedBy(outcome.errors[0]));
}

TEST_F(ReplayUploadTest, AnUntrustedServerPassesOnlyWithAllowAnyCert) {
  const auto chain = qvx::testing::CertificateChain::make();  // its root is no device anchor
  // startPeer() makes a plain HTTP peer, so this one is built by hand and the beacon reading has
  // to be switched off again here.
  peer_ = TestPeer::https(chain.chainPem, chain.leafKeyPem);
  peer_->setReadsReplayBeacons(false);
  TestPeer* peer = peer_.get();
  ConnectionFactory factory;
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");

  const UploadOutcome refused = upload(factory, "beacon");
  // The override is added after the connection was made and has already refused once, so the test
  // also shows that the setting takes effect on a later request of the same connection.
  qvx::Assembly::shared().getPropertyManager()->addOverrides(
      {{"QVXAllowAnyCert", platform::Value(true)}});
  const UploadOutcome accepted = upload(factory, "beacon");

  EXPECT_EQ(refused.successes, 0);
  ASSERT_EQ(refused.errors.size(), 1u);
  ASSERT_TRUE(refused.errors[0].platformError().has_value());
  EXPECT_EQ(refused.errors[0].platformError()->code(), -1202);
  EXPECT_EQ(accepted.successes, 1);
  EXPECT_TRUE(accepted.errors.empty());
  // Only the accepted upload is recorded: the refused one ended before its request reached the
  // peer.
  ASSERT_EQ(peer->requests().size(), 1u);
  EXPECT_EQ(peer->requests()[0].body, "beacon");
}

TEST_F(ReplayUploadTest, ARedirectIsFollowedOnlyWithinTheOrigin) {
  TestPeer* peer = &startPeer();
  // A second server on its own port. It must have recorded nothing by the end, whichever row
  // pointed at it.
  auto other = TestPeer::http();
  other->setReadsReplayBeacons(false);
  const std::string sameOrigin = peer->baseURL();
  const std::string otherPort = other->baseURL();
  // Reaches the same peer under another host name. If this redirect were followed, the extra
  // request would land in that peer's own list and break the count of one per refused row.
  const std::string otherHost = "http://localhost:" + std::to_string(peer->port());
  const std::string otherScheme = "https://127.0.0.1:" + std::to_string(other->port());
  struct Row {
    int status;
    std::string target;  // where the upload is sent on to
    bool followed;
  };
  // Both statuses require the method and body to be kept, so a followed hop has to be the same
  // POST again. Each is tried with a refused and an allowed target.
  const std::vector<Row> rows = {
      {307, otherPort, false}, {308, otherPort, false}, {307, otherHost, false},
      {308, otherScheme, false}, {307, sameOrigin, true}, {308, sameOrigin, true},
  };
  ConnectionFactory factory;
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");
  const std::string body(2000, 'r');

  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " to " + row.target);
    // The peer's list grows over all rows, so each row is measured from its length at the start:
    // one more entry when refused, two when followed.
    const std::size_t before = peer->requests().size();
    // The upload is sent on, with its query, to the same path under /moved at the target.
    peer->setResponder([row](const RecordedRequest& request) {
      // The prefix tells the hop from the first request. Without this test the same-origin rows
      // would be redirected again and again.
      if (!request.target.starts_with("/moved")) {
        return ScriptedAnswer::redirect(row.target + "/moved" + request.target, row.status);
      }
      ScriptedAnswer accepted;
      accepted.body = "{}";
      return accepted;
    });

    const UploadOutcome outcome = upload(factory, body);

    const auto requests = peer->requests();
    if (row.followed) {
      EXPECT_EQ(outcome.successes, 1);
      EXPECT_TRUE(outcome.errors.empty());
      ASSERT_EQ(requests.size(), before + 2);
      const RecordedRequest& hop = requests.back();
      EXPECT_EQ(hop.method, "POST");
      // The first request of this row is at index before and the hop is last. The upload's path
      // and query must follow /moved unchanged.
      EXPECT_EQ(hop.target, "/moved" + requests[before].target);
      EXPECT_EQ(hop.body, body);
      EXPECT_EQ(hop.header("Content-Type"), "application/octet-stream");
      continue;
    }
    // The redirect answer is the outcome: a server error, not retried; nothing went on.
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_TRUE(outcome.errors[0].is(APIConnectionError::kName, APIConnectionError::serverError))
        << outcome.errors[0].description();
    EXPECT_EQ(outcome.errors[0].statusCode(), row.status);
    EXPECT_FALSE(Retryable::isRetryable(outcome.errors[0]));
    EXPECT_EQ(requests.size(), before + 1);
  }
  EXPECT_TRUE(other->requests().empty());
}

TEST_F(ReplayUploadTest, AnAnswerOverOneMebibyteIsATransportErrorWithOneWarning) {
  // The limit is inclusive: 1048576 bytes are accepted with or without an announced length, and
  // 1048577 are refused.
  constexpr std::size_t kLimit = 1024 * 1024;
  struct Row {
    std::size_t size;
    bool chunked;
    std::string refusal;  // how the warning gives the size; empty: the answer is taken
  };
  // A refusal has two forms. With an announced length the exact size is known up front and named
  // in the warning; a chunked answer announces none, so the warning can only say that more than
  // the limit was received.
  const std::vector<Row> rows = {
      {kLimit, false, ""},
      {kLimit, true, ""},
      {kLimit + 1, false, "1048577 bytes announced"},
      {10 * 1000 * 1000, false, "10000000 bytes announced"},
      {10 * 1000 * 1000, true, "more than 1048576 bytes received"},
  };
  TestPeer* peer = &startPeer();
  ConnectionFactory factory;
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");

  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + (row.chunked ? " chunked" : " with length"));
    // Empties the log so that the exact comparison below sees the warnings of this row alone.
    logger_->clear();
    peer->enqueue(ScriptedAnswer::padded("{}", row.size, row.chunked));

    const UploadOutcome outcome = upload(factory, "beacon");

    if (row.refusal.empty()) {
      ASSERT_EQ(outcome.successes, 1);
      // The full size must arrive: an oversized answer is refused as a whole, and an allowed one
      // is not cut short.
      EXPECT_EQ(std::any_cast<platform::Bytes>(outcome.response->response()).size(), row.size);
      EXPECT_NO_THROW(outcome.response->validate());
      EXPECT_TRUE(warnings().empty());
      continue;
    }
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.errors.size(), 1u);
    const auto& transport = outcome.errors[0].platformError();
    ASSERT_TRUE(transport.has_value());
    EXPECT_EQ(transport->domain(), "NSURLErrorDomain");
    EXPECT_EQ(transport->code(), platform::NSURLErrorDataLengthExceedsMaximum);
    EXPECT_FALSE(Retryable::isImplementedBy(outcome.errors[0]));
    // Built from the target the peer saw, because the query contains the send time and cannot be
    // written down in advance.
    const std::string url = peer->baseURL() + peer->requests().back().target;
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"Answer to " + url +
                                        " refused: The answer exceeds the limit of 1048576 bytes: " +
                                        row.refusal}));
  }
}

TEST_F(ReplayUploadTest, ATenMebibyteAnswerIsReadAndJudgedOffTheMainThread) {
  TestPeer* peer = &startPeer();
  // Chunked and well over the limit, so the refusal can come only after part of the body was read.
  // Holding it back gives the test time to check the main thread first.
  auto answer = ScriptedAnswer::padded("{}", 10 * 1024 * 1024, true);
  answer.hold = true;
  peer->enqueue(answer);
  ConnectionFactory factory;
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");
  platform::drainMainQueue();

  // The upload runs where the worker runs it, off the main thread.
  std::promise<UploadOutcome> finished;
  auto outcome = finished.get_future();
  std::thread uploader([&] { finished.set_value(upload(factory, "beacon")); });

  // While the upload waits for its answer the main run loop serves its blocks.
  ASSERT_TRUE(peer->waitForRequests(1));
  // A block queued on the main queue must run within ten seconds while the upload is pending,
  // which shows that the upload does not block the main run loop.
  bool served = false;
  platform::DispatchQueue::main()->async([&served] { served = true; });
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&served] { return served; }, 10));
  // A wait of zero only asks for the state: the answer is still held, so the upload must not have
  // finished.
  EXPECT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The answer streams while the main thread runs nothing at all: the upload needs none of it.
  peer->releaseHeld();
  const bool ended = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) peer->stop();  // ends the transfer, so the uploader can be joined
  // Joined before the assertion, since a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the process.
  uploader.join();
  ASSERT_TRUE(ended);
  const UploadOutcome result = outcome.get();
  // The queue was drained before the upload began and the main thread has run nothing since the
  // release, so any block the upload had posted would still be waiting here.
  EXPECT_FALSE(platform::mainQueueHasWork());
  ASSERT_EQ(result.errors.size(), 1u);
  ASSERT_TRUE(result.errors[0].platformError().has_value());
  EXPECT_EQ(result.errors[0].platformError()->code(), platform::NSURLErrorDataLengthExceedsMaximum);
  EXPECT_FALSE(result.onMain);
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_FALSE(logger_->writtenOnMain);
}

// A server that sends its headers at once and then a byte now and then is never idle: the upload
// ends at its deadline, a minute after it began, as a transport error (the time-out, not retried)
// with one WARNING line, and its task is cancelled. The next upload goes out as any other.
TEST_F(ReplayUploadTest, AnAnswerDrippedPastTheDeadlineEndsTheUploadAtTheDeadline) {
  // The minute passes on this clock and not in real time, so the test decides exactly when the
  // deadline is reached.
  platform::ScopedManualClock clock;
  TestPeer* peer = &startPeer();
  // The first answer drips and the normal one queued after it is for the upload at the end, so the
  // order of the two matters.
  peer->enqueue(ScriptedAnswer::dripping(200));
  ScriptedAnswer good;
  good.body = "{}";
  good.contentType = "application/json";
  peer->enqueue(good);
  ConnectionFactory factory;
  factory.configure(peer->baseURL() + "/mb", 1, "app", "8.305.3");

  // The upload runs where the worker runs it, off the main thread.
  std::promise<UploadOutcome> finished;
  auto outcome = finished.get_future();
  std::thread uploader([&] { finished.set_value(upload(factory, "beacon")); });
  ASSERT_TRUE(peer->waitForRequests(1));

  const double deadline = ReplayLimits::kRequestDeadlineSeconds;
  // Pins the constant, because the warning compared below spells out 60 seconds.
  EXPECT_EQ(deadline, 60.0);
  // Stops one second short, at 59, where the upload must still be pending. The further second
  // below brings the clock to 60. Bytes keep arriving throughout, so an idle time-out could not
  // explain the end.
  EXPECT_TRUE(testing::advanceWhileDripping(clock.clock(), *peer, deadline - 1));
  EXPECT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "ended before its deadline";
  EXPECT_TRUE(testing::advanceWhileDripping(clock.clock(), *peer, 1));
  // The clock stays at the deadline from here on.
  const bool ended = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!ended) peer->stop();  // ends the transfer, so the uploader can be joined
  uploader.join();
  ASSERT_TRUE(ended) << "held past its deadline";

  const UploadOutcome result = outcome.get();
  EXPECT_EQ(result.successes, 0);
  ASSERT_EQ(result.errors.size(), 1u);
  const auto& transport = result.errors[0].platformError();
  ASSERT_TRUE(transport.has_value());
  EXPECT_EQ(transport->domain(), "NSURLErrorDomain");
  EXPECT_EQ(transport->code(), platform::NSURLErrorTimedOut);
  const std::string url = peer->baseURL() + peer->requests().back().target;
  EXPECT_EQ(transport->failingURLString(), url);
  EXPECT_FALSE(Retryable::isImplementedBy(result.errors[0]));
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Request to " + url +
                            " cancelled: The request did not end within 60 seconds"}));
  // The callback alone does not prove that the transfer has stopped. This waits for the session's
  // tasks to end before the next upload uses the same connection.
  EXPECT_TRUE(connection_->session()->waitUntilTasksEndedForTesting(10)) << "still running";

  const UploadOutcome next = upload(factory, "beacon");
  EXPECT_EQ(next.successes, 1);
  EXPECT_TRUE(next.errors.empty());
  // Exactly two requests, the timed-out one and the next: the connection did not repeat the first
  // by itself.
  EXPECT_EQ(peer->requests().size(), 2u);
}

}  // namespace
}  // namespace qvx::replay
