/*
 * Sends beacons over real HTTP to a local peer with scripted answers, then checks the request on
 * the wire and how the manager reacts to the answer. Its reactions are read from recording
 * doubles: store_ holds the database jobs, controller_ the directives and requests_ the answers
 * passed on for configuration. The first tests go through sendMetrics with a session and a
 * measurement list, the later ones call sendDataMessageForSession directly. A send blocks until
 * its answer is in or the wait runs out, so answers are queued beforehand.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "tests/agent/classic/Communication/comm_manager_fixture.h"
#include "tests/support/test_peer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qvx::testing {
namespace {

using platform::Value;

constexpr double kConfigTimestamp = 1714555800123.0;  // milliseconds

class BeaconSendTest : public CommManagerTest {
 protected:
  // The peer has to come first, because its base URL goes into the beacon URL. The manager is made
  // once URL, size limit and request slot are in place.
  void SetUp() override {
    CommManagerTest::SetUp();
    peer_ = TestPeer::http();
    setProperties({{"QVXBeaconURL", Value(peer_->baseURL() + "/mbeacon")}});
    setMaxBeaconSizeKb(150);
    ServiceSlot<QVXCaptureStateRequests>::set(requests_);
    makeManager();
    manager_->setInitialConnection(false);
  }
  void TearDown() override {
    // The slot is reached statically, not through the fixture, so the fake would otherwise stay in
    // it after this test.
    ServiceSlot<QVXCaptureStateRequests>::set(nullptr);
    CommManagerTest::TearDown();
  }

  // Installs a basic configuration with the given size limit. The timestamp set with it comes back
  // on the wire as the "cts" item, 1714555800123.
  void setMaxBeaconSizeKb(int64_t kb) {
    QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
    response.zazozaVozivConfig()->setLeaf("maxBeaconSizeKb", kb);
    response.setTimestamp(kConfigTimestamp);
    setConfiguration(response);
  }

  // Measurements of type 10 made `age` seconds ago.
  QVXMeasurementList named(std::size_t count, double age = 1, std::size_t nameLength = 8) const {
    QVXMeasurementList list;
    for (std::size_t i = 0; i < count; ++i) {
      auto m = std::make_shared<QVXMeasurement>();
      m->setSessionIdent(session_);
      m->setEventType(QVXEventTypeNamed);
      m->setName(std::to_string(i) + std::string(nameLength, 'n'));
      m->setThreadId(1);
      m->setStartTimestamp(now().addingTimeInterval(-age));
      list.push_back(m);
    }
    return list;
  }

  // Builds the object a send directive carries: the session at index 0, the list at index 1.
  // std::any_cast does not convert, so both must be stored with exactly these types.
  static std::any payload(std::shared_ptr<QVXSessionInfo> session, QVXMeasurementList list) {
    return std::vector<std::any>{std::move(session), std::move(list)};
  }

  std::unique_ptr<TestPeer> peer_;
  std::shared_ptr<FakeCaptureStateRequests> requests_ = std::make_shared<FakeCaptureStateRequests>();
};

TEST_F(BeaconSendTest, ABeaconOnTheWire) {
  peer_->enqueue({.status = 200,
                  .headers = {{"Server-Timing", "qvSInfo;desc=\"abc\""}},
                  .body = "{\"capture\":1}"});
  globals_->setBeaconHeaders(platform::ValueDict{{"X-Team", Value("blue")}});
  const auto list = named(3);
  const bool newUser = manager_->newUser();
  ASSERT_TRUE(newUser);
  // The expected body comes from the same builder, so this test checks the transport and the
  // flags, not the message format itself. The list is passed whole because three short
  // measurements fit into one beacon.
  const auto expected = QVXMessageBuilder::constructDataMessageForSession(*session_, list, true);

  ASSERT_TRUE(manager_->sendMetrics(0, 0, payload(session_, list)));

  const auto requests = peer_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target.rfind("/mbeacon?type=m&", 0), 0u) << seen.target;
  std::set<std::string> keys;
  for (const auto& [key, value] : seen.queryItems) keys.insert(key);
  // Comparing the whole set of keys makes an added query item fail as well as a missing one.
  EXPECT_EQ(keys, (std::set<std::string>{"type", "srvid", "app", "va", "tt", "pt", "si", "ns",
                                         "resp", "cts"}));
  EXPECT_EQ(seen.query("app"), "app-id");
  EXPECT_EQ(seen.query("va"), Quorvane::agentVersionString());
  EXPECT_EQ(seen.query("pt"), "0");
  // Visitor id and session id, joined by an underscore.
  EXPECT_EQ(seen.query("si"), "12345678901234_7");
  EXPECT_EQ(seen.query("ns"), "1");
  EXPECT_EQ(seen.query("resp"), "json");
  EXPECT_EQ(seen.query("cts"), "1714555800123");
  EXPECT_EQ(seen.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(seen.header("Content-Encoding"), "gzip");
  EXPECT_EQ(seen.header("X-Team"), "blue");
  // The size is asserted first because the next lines index the body. 0x1F 0x8B are the two bytes
  // a gzip stream starts with.
  ASSERT_GE(seen.body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(seen.body[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(seen.body[1]), 0x8B);
  EXPECT_EQ(seen.inflatedBody, expected.resultMessage);

  // The answer went to the configuration side, what was sent is deleted, the send has ended.
  EXPECT_EQ(requests_->responses, std::vector<std::string>{"{\"capture\":1}"});
  EXPECT_EQ(controller_->capturingCalls, std::vector<bool>{true});
  // The order counts: the delete is filed before the job that ends the send.
  EXPECT_EQ(store_->categories(),
            (std::vector<int32_t>{QVXDBCategoryDeleteMeasurements, QVXDBCategorySendingEnded}));
  EXPECT_EQ(store_->deletions().at(0), list);
  EXPECT_FALSE(manager_->getIsCommunicationsInProgress());
  EXPECT_EQ(globals_->activeMetricCount(), 0);
  EXPECT_TRUE(QVXRuntimeProperties::sharedInstance()->firstVisitSent());
  // Of the Server-Timing entry only the desc value is kept, without its quotes.
  EXPECT_EQ(globals_->serverTimingHeader(), "abc");
}

TEST_F(BeaconSendTest, WhatDoesNotFitFollowsInTheNextDirective) {
  setMaxBeaconSizeKb(1);
  // The name length at which three measurements fill a beacon.
  std::size_t length = 0;
  // The length is searched for, from 10 to 240 in steps of 5, because it depends on how much room
  // the rest of the message takes. A fixed length would break with a change of the format. Zero
  // means that none was found, and the assertion below then ends the test.
  for (std::size_t candidate = 10; candidate <= 240 && length == 0; candidate += 5) {
    if (QVXMessageBuilder::constructDataMessageForSession(*session_, named(10, 1, candidate), false)
            .numProcessed == 3) {
      length = candidate;
    }
  }
  ASSERT_NE(length, 0u);
  peer_->enqueue({.status = 200, .body = "ok"});
  const auto list = named(10, 1, length);
  ASSERT_TRUE(manager_->sendMetrics(0, 0, payload(session_, list)));

  ASSERT_EQ(peer_->requests().size(), 1u);
  ASSERT_EQ(store_->deletions().size(), 1u);
  // Only the three measurements that went out may be deleted; deleting the whole list would lose
  // the seven still to be sent.
  EXPECT_EQ(store_->deletions()[0], QVXMeasurementList(list.begin(), list.begin() + 3));
  // No sending-ended job yet, since the remainder is still waiting in a directive.
  EXPECT_EQ(store_->categories(), std::vector<int32_t>{QVXDBCategoryDeleteMeasurements});
  const auto next = controller_->takeNormal();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0]->directive(), QVXDirectiveSendMetrics);
  const auto& rest = std::any_cast<const std::vector<std::any>&>(next[0]->associatedObject());
  // The follow-up directive has the same payload layout as the first, so the next sendMetrics can
  // take it as it is.
  EXPECT_EQ(std::any_cast<QVXMeasurementList>(rest.at(1)),
            QVXMeasurementList(list.begin() + 3, list.end()));
  // 10 measurements less the 3 sent. The in-progress flag below stays set for the same reason: the
  // send goes on with the next directive.
  EXPECT_EQ(globals_->activeMetricCount(), 7);
  EXPECT_TRUE(manager_->getIsCommunicationsInProgress());
}

TEST_F(BeaconSendTest, SendsThatEndWithoutAPost) {
  struct Case {
    const char* what;
    std::function<std::any()> payload;
    bool answer;
    std::vector<int32_t> categories;
    std::size_t deleted;
  };
  auto inactive = std::make_shared<QVXSessionInfo>();
  inactive->setActive(false);
  // The answer is true where the payload was well formed and simply left nothing to post, and
  // false where the payload itself could not be used. In the second case no database job is filed
  // at all, not even the one that ends the send.
  const std::vector<Case> cases = {
      {"every measurement too old", [&] { return payload(session_, named(10, 600)); }, true,
       {QVXDBCategoryDeleteMeasurements, QVXDBCategorySendingEnded}, 10},
      {"inactive session", [&] { return payload(inactive, named(2)); }, true,
       {QVXDBCategoryDeleteMeasurements, QVXDBCategorySendingEnded}, 2},
      {"empty list", [&] { return payload(session_, {}); }, true, {QVXDBCategorySendingEnded}, 0},
      {"not a session", [&] { return std::vector<std::any>{std::string("x"), named(1)}; }, false,
       {}, 0},
      {"no measurement list", [&] { return std::vector<std::any>{session_}; }, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store_->jobs.clear();
    EXPECT_EQ(manager_->sendMetrics(0, 0, c.payload()), c.answer);
    EXPECT_EQ(store_->categories(), c.categories);
    std::size_t deleted = 0;
    // Summed over the delete jobs, so the test does not depend on how the manager groups the
    // deletions.
    for (const auto& list : store_->deletions()) deleted += list.size();
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_FALSE(manager_->getIsCommunicationsInProgress());
  }
  // The current session's configuration not applied yet: kept, the send ends.
  session_->setConfigApplied(false);
  store_->jobs.clear();
  EXPECT_TRUE(manager_->sendMetrics(0, 0, payload(session_, named(2))));
  EXPECT_EQ(store_->categories(), std::vector<int32_t>{QVXDBCategorySendingEnded});
  // The peer has been recording since SetUp, so this covers the cases of the loop too.
  EXPECT_TRUE(peer_->requests().empty());
}

TEST_F(BeaconSendTest, AnOldSessionGoesWithAShortTimeOutAndIsDeletedAfterwards) {
  peer_->enqueue({.status = 200, .body = "ok"});
  // Same visitor, but session 3 instead of the current 7. The manager treats this as a purge, as
  // the log line with the 3 second time-out shows.
  auto old = std::make_shared<QVXSessionInfo>();
  old->setVisitorId(session_->visitorId());
  old->setSessionId(3);
  const auto list = named(2);
  ASSERT_TRUE(manager_->sendMetrics(0, 0, payload(old, list)));
  EXPECT_EQ(logLines("request timeout set to: 3 seconds (initated from purge: 1, flushInProgress: 0)")
                .size(),
            1u);
  // The session's own data goes after its measurements and before the send is ended.
  EXPECT_EQ(store_->categories(),
            (std::vector<int32_t>{QVXDBCategoryDeleteMeasurements, QVXDBCategoryDeleteSessionData,
                                  QVXDBCategorySendingEnded}));
  EXPECT_FALSE(QVXRuntimeProperties::sharedInstance()->firstVisitSent());  // not from a purge

  // A failing send of an old session clears the in-progress flag at once.
  peer_->enqueue({.status = 500});
  EXPECT_FALSE(manager_->sendMetrics(0, 0, payload(old, list)));
  EXPECT_FALSE(manager_->getIsCommunicationsInProgress());
}

TEST_F(BeaconSendTest, FailedBeaconsKeepTheirMeasurementsAndBroadcast) {
  // statusCode is what the broadcast result must report, which can differ from the HTTP status.
  // retriesFiled counts the timed directives that this one send adds.
  struct Case {
    ScriptedAnswer answer;
    int32_t statusCode;
    std::size_t retriesFiled;
    std::vector<int32_t> priority;  // besides the broadcast
  };
  // Of these answers only 404 files a retry, and it does not suspend the session. The other
  // statuses suspend it without a retry. A 200 with an empty or unreadable body does neither, and
  // is reported as a communication error with status 0.
  const std::vector<Case> cases = {
      {{.status = 404}, 404, 1, {}},
      {{.status = 500}, 500, 0, {QVXDirectiveCommSuspendSession}},
      {{.status = 302}, 302, 0, {QVXDirectiveCommSuspendSession}},
      {{.status = 400}, 400, 0, {QVXDirectiveCommSuspendSession}},
      {{.status = 200, .body = ""}, 0, 0, {}},
      {{.status = 200, .body = "\xff\xfe"}, 0, 0, {}},  // not UTF-8: empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    peer_->enqueue(c.answer);
    store_->jobs.clear();
    // The manager lives through the whole loop, so its timed directives add up and only the
    // difference belongs to this case.
    const auto before = manager_->timedDirectives().size();
    const auto list = named(2);
    const bool sent = manager_->sendMetrics(0, 0, payload(session_, list));
    EXPECT_FALSE(sent);
    EXPECT_EQ(store_->categories(), std::vector<int32_t>{QVXDBCategorySendingEnded});
    EXPECT_EQ(manager_->timedDirectives().size() - before, c.retriesFiled);
    const auto priority = controller_->takePriority();
    std::vector<int32_t> codes;
    std::shared_ptr<QVXInternalDirective> broadcast;
    for (const auto& d : priority) {
      // The broadcast is expected in each case, so it is set aside and the table lists just what
      // comes besides it.
      if (d->directive() == QVXDirectiveBroadcastCommErrors) {
        broadcast = d;
      } else {
        codes.push_back(d->directive());
      }
    }
    EXPECT_EQ(codes, c.priority);
    // Must stop the test here if there was no broadcast, because the next lines dereference it.
    ASSERT_TRUE(broadcast);
    EXPECT_EQ(broadcast->priority(), 100);
    const auto result =
        std::any_cast<std::shared_ptr<QVXCommunicationResult>>(broadcast->associatedObject());
    EXPECT_EQ(result->statusCode(), c.statusCode);
    EXPECT_TRUE(result->commError());
  }
}

// The beacon, with the monitor cookie and its gzip body, stays with the beacon server: any
// redirect to another origin fails the send like an answer other than 200 and keeps the
// measurements; one within the origin is followed with all of it.
TEST_F(BeaconSendTest, BeaconsAreNotRedirectedToAnotherOrigin) {
  auto other = TestPeer::http();
  globals_->setBeaconHeaders(platform::ValueDict{{"Cookie", Value("qvMonitor=secret")}});
  for (const int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    // The five statuses include 307 and 308, which ask for the method and body to be repeated;
    // following one would hand the cookie and the measurements to the other peer.
    peer_->redirectEveryRequestTo(*other, status);
    store_->jobs.clear();
    EXPECT_FALSE(manager_->sendMetrics(0, 0, payload(session_, named(2))));
    EXPECT_EQ(store_->categories(), std::vector<int32_t>{QVXDBCategorySendingEnded});
    std::vector<int32_t> codes;
    std::shared_ptr<QVXCommunicationResult> result;
    for (const auto& d : controller_->takePriority()) {
      codes.push_back(d->directive());
      if (d->directive() == QVXDirectiveBroadcastCommErrors) {
        result = std::any_cast<std::shared_ptr<QVXCommunicationResult>>(d->associatedObject());
      }
    }
    EXPECT_EQ(std::set<int32_t>(codes.begin(), codes.end()),
              (std::set<int32_t>{QVXDirectiveCommSuspendSession, QVXDirectiveBroadcastCommErrors}));
    // The sets above ignore order but also hide duplicates, so the count makes sure that each
    // directive came once.
    EXPECT_EQ(codes.size(), 2u);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->statusCode(), status);
    EXPECT_TRUE(result->commError());
  }
  EXPECT_TRUE(other->requests().empty());

  // Takes away the redirecting responder, so that the two scripted answers below are used.
  peer_->setResponder(nullptr);
  peer_->enqueue(ScriptedAnswer::redirect(peer_->baseURL() + "/moved"));
  peer_->enqueue({.status = 200, .body = "{\"capture\":1}"});
  const auto list = named(2);
  const auto expected =
      QVXMessageBuilder::constructDataMessageForSession(*session_, list, manager_->newUser());
  ASSERT_TRUE(manager_->sendMetrics(0, 0, payload(session_, list)));
  // The last request is the one that followed the redirect. It must still be a POST with its
  // cookie and compressed body; turned into a GET, it would lose the measurements.
  const auto moved = peer_->requests().back();
  EXPECT_EQ(moved.requestLine, "POST /moved HTTP/1.1");
  EXPECT_EQ(moved.header("Cookie"), "qvMonitor=secret");
  EXPECT_EQ(moved.header("Content-Encoding"), "gzip");
  EXPECT_EQ(moved.inflatedBody, expected.resultMessage);
  EXPECT_TRUE(other->requests().empty());
}

TEST_F(BeaconSendTest, TransferFailuresBecomeURLErrorCodes) {
  auto send = [&] { return manager_->sendDataMessageForSession(session_, "a=1", false); };
  // The connection is dropped before an answer arrives, which is reported with a different code
  // from the refused connection further down.
  peer_->enqueue({.status = 200, .body = "never", .drop = true});
  EXPECT_EQ(send()->statusCode(), -1005);


  // The address is read while the peer runs, so that after stop() the same port can be used with
  // nothing listening on it.
  const std::string base = peer_->baseURL();
  peer_->stop();
  setProperties({{"QVXBeaconURL", Value(base + "/mbeacon")}});
  const auto refused = send();
  EXPECT_EQ(refused->statusCode(), -1004);
  ASSERT_TRUE(refused->error());
  EXPECT_EQ(refused->error()->failingURLString().value_or("").rfind(base + "/mbeacon?", 0), 0u);
  // Both the dropped and the refused connection count towards the retry failures.
  EXPECT_EQ(manager_->commRetryFailures(), 2);
}

TEST_F(BeaconSendTest, AnAnswerOverOneMebibyteIsAURLErrorWithOneWarning) {
  struct Case {
    std::size_t size;
    bool chunked;
    std::string refusal;  // the size, as the warning gives it
  };
  // Two ways to pass the limit. An announced length can be refused before the body is read. A
  // chunked answer announces none, so it is refused while it arrives, here at 1048577 bytes, one
  // over the limit.
  const Case cases[] = {
      {10 * 1000 * 1000, false, "10000000 bytes announced"},
      {1024 * 1024 + 1, true, "more than 1048576 bytes received"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    peer_->enqueue(ScriptedAnswer::padded("{}", c.size, c.chunked));
    const auto result = manager_->sendDataMessageForSession(session_, "a=1", false);
    EXPECT_FALSE(result->success());
    EXPECT_TRUE(result->commError());
    EXPECT_EQ(result->statusCode(), platform::NSURLErrorDataLengthExceedsMaximum);
    EXPECT_TRUE(requests_->responses.empty());  // nothing of it was read
    // Any URL error other than a network one takes the session out of sample.
    EXPECT_EQ(controller_->takePriorityCodes(),
              std::vector<int32_t>{QVXDirectiveCommSuspendSession});
    expectOneOversizeWarning("sendDataMessageForSession", c.refusal);
  }
  // An answer of exactly the limit is taken; the log shows its start and size only.
  peer_->enqueue(ScriptedAnswer::padded("{}", 1024 * 1024, true));
  // 1048576 bytes still pass, so the limit itself is allowed and the first refused size is one
  // byte more.
  const auto result = manager_->sendDataMessageForSession(session_, "a=2", false);
  EXPECT_TRUE(result->success());
  ASSERT_EQ(requests_->responses.size(), 1u);
  EXPECT_EQ(requests_->responses[0].size(), 1024u * 1024u);
  const auto lines = logLines("length: 1048576 - response: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 3000u);
  EXPECT_NE(lines[0].find(R"(response: {"padding":"xxx)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("x… (1048576 bytes)"), std::string::npos) << lines[0];
}

TEST_F(BeaconSendTest, AnAnswerAfterTheWaitChangesNothing) {
  peer_->enqueue({.status = 404, .body = "late", .delaySeconds = 2});
  std::shared_ptr<QVXCommunicationResult> first;
  // The send blocks until its wait ends, so it runs on its own thread while the test moves the
  // clock.
  std::thread sender([&] { first = manager_->sendDataMessageForSession(session_, "a=1", false); });
  // The request must have reached the peer before the clock jumps; otherwise the wait could start
  // after the jump and would not run out.
  ASSERT_TRUE(peer_->waitForRequests(1));
  clock_->advance(30.0);
  sender.join();
  EXPECT_FALSE(first->success());
  // A wait that runs out is neither a success nor a communication error, and its status stays 0.
  EXPECT_FALSE(first->commError());
  EXPECT_EQ(first->statusCode(), 0);

  peer_->enqueue({.status = 200, .body = "second"});
  // The second send must get its own answer and not the 404 still due for the first.
  const auto second = manager_->sendDataMessageForSession(session_, "a=2", false);
  EXPECT_TRUE(second->success());
  EXPECT_EQ(requests_->responses, std::vector<std::string>{"second"});
  ASSERT_TRUE(peer_->waitForRequests(2));
  // The late 404 filed no retry and counted no failure.
  EXPECT_TRUE(manager_->timedDirectives().empty());
  EXPECT_EQ(manager_->commTotalFailures(), 0);
}

}  // namespace
}  // namespace qvx::testing
