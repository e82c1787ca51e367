/*
 * Runs the URL session against a local scripted peer and checks what goes over the wire and which
 * outcome comes back. Every transfer goes through run(), which turns the completion callback into
 * a blocking call, so the tests read top to bottom. The peer records requests, which lets a test
 * check both the session's result and what was really sent. The trust test adds its roots as test
 * anchors before any connection is made, since the default handling depends on them.
 */
#include "platform/foundation/host/host_url_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/platform/foundation/values/test_paths.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

namespace platform {
namespace {

using qvx::testing::CertificateChain;
using qvx::testing::ScriptedAnswer;
using qvx::testing::TestPeer;

// The completion holds a reference to the local promise, which works because run() stays until the
// outcome has arrived. It relies on the completion being called exactly once: a second set_value
// would throw, and with no call the wait would not end. A file makes the task an upload, otherwise
// it is a data task.
URLTransferOutcome run(const std::shared_ptr<HostURLSession>& session,
                       const URLTransferRequest& request,
                       const std::optional<std::string>& file = std::nullopt) {
  std::promise<URLTransferOutcome> done;
  auto completion = [&done](const URLTransferOutcome& outcome) { done.set_value(outcome); };
  auto task = file ? session->uploadTask(request, *file, completion)
                   : session->dataTask(request, completion);
  // Nothing is waited for until the task has been resumed, so this has to come before the get()
  // below.
  task->resume();
  return done.get_future().get();
}

URLTransferRequest make(std::string url, std::string method = "GET", HeaderList headers = {}) {
  URLTransferRequest request;
  request.url = std::move(url);
  request.method = std::move(method);
  request.headers = std::move(headers);
  return request;
}

// One folder for this process's files: CTest runs each test alone and, at the same time, once
// more among all of the program's tests.
std::string testFolder() {
  // Made on the first call and deliberately never destroyed, so the string stays valid while other
  // static objects are torn down at exit.
  static const auto& folder = *new const std::string(test::makeTestFolder("host-url-session"));
  return folder;
}

TEST(HostURLSessionTest, MethodsBodiesAndRefusedURLs) {
  auto peer = TestPeer::http();
  peer->setDefaultAnswer(ScriptedAnswer{201, {}, "{\"ok\":1}"});
  auto session = HostURLSession::make();
  const std::string file = testFolder() + "/body.txt";
  std::ofstream(file) << "hello file";

  // The %2F must reach the peer still encoded; decoded, it would turn one path component into two.
  const auto del = make(peer->baseURL() + "/a%2Fb", "DELETE", {{"Api-Token", "t"}});
  auto outcome = run(session, del);
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.status, 201);
  EXPECT_EQ(std::string(outcome.body.begin(), outcome.body.end()), "{\"ok\":1}");

  // Content-Length matches the ten bytes of "hello file". The caller sets it here, and the count
  // below checks that the session doesn't send a second one.
  const auto put = make(peer->baseURL() + "/up", "PUT",
                        {{"Content-Length", "10"}, {"Content-Type", "text/plain"}});
  outcome = run(session, put, file);
  EXPECT_EQ(outcome.status, 201);
  // The recorded requests are read only after both have arrived at the peer.
  ASSERT_TRUE(peer->waitForRequests(2));
  const auto requests = peer->requests();
  EXPECT_EQ(requests[0].requestLine, "DELETE /a%2Fb HTTP/1.1");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "hello file");
  int lengths = 0;
  for (const auto& [name, value] : requests[1].headers) lengths += name == "Content-Length";
  EXPECT_EQ(lengths, 1);

  // Each of these fails with its own code before any request is sent. An empty text is a bad URL,
  // while one without a scheme counts as unsupported, and a missing upload file fails although its
  // URL is good.
  struct Case {
    std::string url;
    std::optional<std::string> file;
    std::int64_t code;
  } cases[] = {
      {"", std::nullopt, NSURLErrorBadURL},
      {"ftp://127.0.0.1/x", std::nullopt, NSURLErrorUnsupportedURL},
      {"httpbin.test/api", std::nullopt, NSURLErrorUnsupportedURL},
      {peer->baseURL() + "/up", testFolder() + "/missing.zip", NSURLErrorFileDoesNotExist},
  };
  for (const auto& c : cases) {
    outcome = run(session, make(c.url, "PUT"), c.file);
    EXPECT_FALSE(outcome.completed) << c.url;
    EXPECT_EQ(outcome.errorCode, c.code) << c.url;
  }
  // Still the two requests from above, so none of the refused ones reached the peer.
  EXPECT_EQ(peer->requests().size(), 2u);
}

TEST(HostURLSessionTest, DroppedConnectionIsLost) {
  auto peer = TestPeer::http();
  ScriptedAnswer drop;
  drop.drop = true;
  peer->enqueue(drop);
  // The peer drops the connection instead of answering, which has to be reported as a lost
  // connection.
  auto outcome = run(HostURLSession::make(), make(peer->baseURL() + "/x"));
  EXPECT_EQ(outcome.errorCode, NSURLErrorNetworkConnectionLost);
}

TEST(HostURLSessionTest, ServerTrustAnswers) {
  CertificateChain::Options otherHost;
  otherHost.host = "other.example";
  const auto anchored = CertificateChain::make();
  const auto wrongHost = CertificateChain::make(otherHost);
  // This root is never added as an anchor, so the chain fails on its issuer, while wrongHost has
  // an anchored root and fails on its name alone.
  const auto unknownRoot = CertificateChain::make();
  SecTrustAddTestAnchor(anchored.root());
  SecTrustAddTestAnchor(wrongHost.root());
  // Default handling accepts only the chain that is anchored and names the right host. Answering
  // useServerTrust lets the transfer through for either kind of failure.
  struct Case {
    const CertificateChain* chain;
    bool useServerTrust;
    std::int64_t code;  // 0: the answer arrives
  } cases[] = {
      {&anchored, false, 0},
      {&wrongHost, false, NSURLErrorServerCertificateUntrusted},
      {&wrongHost, true, 0},
      {&unknownRoot, false, NSURLErrorServerCertificateUntrusted},
      {&unknownRoot, true, 0},
  };
  for (const auto& c : cases) {
    // A new peer and session for each case mean a new handshake, so asked has to be exactly 1 and
    // no earlier answer can carry over.
    auto peer = TestPeer::https(c.chain->chainPem, c.chain->leafKeyPem);
    int asked = 0;
    auto session = HostURLSession::make([&](const HostServerTrustChallenge& challenge) {
      ++asked;
      // The challenge names the host being connected to, not the one in the certificate: it is
      // localhost for the wrongHost chain too.
      EXPECT_EQ(challenge.host, "localhost");
      EXPECT_TRUE(challenge.serverTrust);
      return c.useServerTrust ? HostChallengeAnswer::useServerTrust
                              : HostChallengeAnswer::performDefaultHandling;
    });
    auto outcome = run(session, make(peer->baseURL() + "/info"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(outcome.errorCode, c.code);
    EXPECT_EQ(outcome.completed, c.code == 0);
  }
}

}  // namespace
}  // namespace platform
