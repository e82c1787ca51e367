// The built tool, copied into a fresh folder and run with an argument vector against the test
// peer over HTTPS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/time/clock.h"
#include "platform/xcode/child_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"
#include "tests/tools/symbol-client/symbol_test_support.h"

namespace qvx::symbols {
namespace {

namespace fs = std::filesystem;
using qvx::testing::CertificateChain;
using qvx::testing::ScriptedAnswer;
using qvx::testing::TestPeer;

TEST(QVXJyqClientBinaryTest, UploadOverHTTPSAndExitStatuses) {
  const char* root = std::getenv("QVX_TEST_TMP");
  const fs::path work = fs::path(root != nullptr ? root : "/tmp") / "tool-binary";
  fs::remove_all(work);
  fs::create_directories(work / "out");
  fs::create_directories(work / "tmp");
  fs::copy_file(QVX_TOOL_BINARY, work / "QVXJyqClient");
  const auto chain = CertificateChain::make();  // its root is not trusted
  auto peer = TestPeer::https(chain.chainPem, chain.leafKeyPem);
  const std::string token = "tok-9f8e7d";
  auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> arguments{(work / "QVXJyqClient").string(),
                                       "-upload",
                                       "server=" + peer->baseURL(),
                                       "appid=app",
                                       "apitoken=" + token,
                                       "symbolsfile=" + test::fixtureDSYM("universal"),
                                       "outdir=" + (work / "out").string(),
                                       "tempdir=" + (work / "tmp").string(),
                                       "bundleId=com.example.app",
                                       "version=12",
                                       "versionStr=1.2",
                                       "logLevel=ALL"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return platform::runChildProcess(arguments,
                                     platform::machTimeNow() + 300ull * 1000000000ull);
  };
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::optional<ScriptedAnswer> answer;
    int status;
    std::size_t requests;  // received in total so far
  } cases[] = {
      {"untrusted", {}, std::nullopt, 78, 0},
      {"accepted", {"allowAnyCert=1"}, ScriptedAnswer{201, {}, ""}, 0, 1},
      {"refused", {"allowAnyCert=1"},
       ScriptedAnswer{401, {}, "{\"error\":{\"message\":\"bad\"}}"}, 145, 2},
  };
  for (const auto& c : cases) {
    if (c.answer) peer->enqueue(*c.answer);
    const auto result = run(c.extra);
    EXPECT_EQ(result.terminationReason, 1) << c.name;
    EXPECT_EQ(result.terminationStatus, c.status) << c.name << "\n" << result.standardOutput;
    EXPECT_EQ(result.standardOutput.find(token), std::string::npos) << c.name;
    EXPECT_EQ(result.standardError.find(token), std::string::npos) << c.name;
    EXPECT_EQ(peer->requests().size(), c.requests) << c.name;
  }
  const auto put = peer->requests().at(0);
  EXPECT_EQ(put.requestLine, "PUT /api/config/v1/symfiles/app/com.example.app/IOS/12/1.2 HTTP/1.1");
  EXPECT_EQ(put.header("Content-Type"), "application/zip");
  EXPECT_EQ(put.header("Content-Length"), std::to_string(put.body.size()));
  EXPECT_TRUE(fs::exists(work / "out" / "quorvaneSymbols.zip"));
}

}  // namespace
}  // namespace qvx::symbols
