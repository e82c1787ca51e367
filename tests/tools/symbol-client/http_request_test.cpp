#include "tools/symbol-client/Sources/qvx_http_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/time/manual_clock.h"
#include "tests/support/test_peer.h"

namespace qvx::symbols {
namespace {

using qvx::testing::ScriptedAnswer;
using qvx::testing::TestPeer;

std::shared_ptr<QVXRuntimeOptions> options(const std::string& server) {
  auto made = std::make_shared<QVXRuntimeOptions>();
  made->setServer(server);
  made->setAppQVXId(std::string("app-1"));
  made->setAppQVXToken(std::string("secret-token"));
  return made;
}

std::string folder() {
  const char* root = std::getenv("QVX_TEST_TMP");
  auto path = std::filesystem::path(root != nullptr ? root : "/tmp") / "http-request";
  std::filesystem::create_directories(path);
  return path.string();
}

TEST(QVXURLBuilderTest, ServiceURLs) {
  QVXSymbolUploadEntryIos bundle;
  bundle.setOs(QVXOperatingSystem::IOS);
  bundle.setProcessedBundleIndentifier(std::string("a/b"));
  bundle.setAppVersion(std::string("12"));
  bundle.setBundleShortVersion(std::string("1.2"));
  QVXSymbolUploadEntryIos bare;
  bare.setOs(QVXOperatingSystem::IOS);
  bare.setProcessedBundleIndentifier(std::nullopt);
  bare.setAppVersion(std::nullopt);
  bare.setBundleShortVersion(std::nullopt);
  QVXSymbolUploadEntryIos dots = bundle;
  dots.setAppVersion(std::string(".."));
  QVXSymbolUploadEntryIos noOs = bundle;
  noOs.setOs(QVXOperatingSystem::NotSpecified);
  const std::string v1 = "/api/config/v1/symfiles";
  struct Case {
    std::string server;
    const QVXSymbolUploadEntry* entry;  // none: the info URL
    std::optional<std::string> url;
  } cases[] = {
      {"host:8443/base", nullptr, "https://host:8443/base" + v1 + "/info"},
      {"https://my host", nullptr, "https://my%20host" + v1 + "/info"},
      {"http://h", nullptr, "http://h" + v1 + "/info"},
      {"httpbin.test", nullptr, "httpbin.test" + v1 + "/info"},
      {"100%", nullptr, "https://100%25" + v1 + "/info"},
      {"", nullptr, std::nullopt},
      {"h", &bundle, "https://h" + v1 + "/app-1/a%2Fb/IOS/12/1.2"},
      {"h", &bare, "https://h" + v1 + "/app-1/(null)/IOS/(null)/(null)"},
      {"h", &dots, std::nullopt},
      {"h", &noOs, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto opts = options(c.server);
    const auto url = c.entry != nullptr ? QVXURLBuilder::uploadURL(*opts, *c.entry)
                                        : QVXURLBuilder::infoURL(*opts);
    EXPECT_EQ(url, c.url) << c.server;
  }
  EXPECT_EQ(QVXURLBuilder::statusURL(*options("h")), "https://h" + v1 + "/app-1");
  // Bundle values from the options win.
  auto given = options("h");
  given->setBundleInfoProvided(true);
  given->setBundleId(std::string("com.example.app"));
  given->setVersion(std::string("7"));
  given->setVersionStr(std::string("7.0"));
  EXPECT_EQ(QVXURLBuilder::deleteURL(*given, bundle),
            "https://h" + v1 + "/app-1/com.example.app/IOS/7/7.0");
  EXPECT_TRUE(QVXURLBuilder::deleteURL(*given, noOs));  // no platform test for delete
}

struct RequestCase {
  std::string name;
  std::string method;  // PUT: an upload
  ScriptedAnswer answer;
  bool success;
  std::int64_t status;
  std::optional<std::string> error;  // a prefix
  bool hasData;
};

TEST(QVXHTTPRequestControllerTest, AnswersBecomeResults) {
  const std::string file = folder() + "/plain.txt";
  std::ofstream(file) << "mapping";
  const RequestCase cases[] = {
      {"get 200 json", "GET", {200, {}, "{\"fileCount\":3}"}, true, 200, std::nullopt, true},
      {"get 200 empty", "GET", {200, {}, ""}, true, 200, std::nullopt, false},
      {"get 200 html", "GET", {200, {}, "<html>"}, false, 200,
       "Unknown server response, please check availability. (JSON decode error: ", false},
      {"get 404 message", "GET", {404, {}, "{\"error\":{\"message\":\"Not found\"}}"}, false, 404,
       "Not found", false},
      {"get 401 number", "GET", {401, {}, "{\"error\":{\"message\":7}}"}, false, 401,
       std::nullopt, false},
      {"get 500 object", "GET", {500, {}, "{\"error\":{\"message\":{}}}"}, false, 500,
       std::nullopt, false},
      {"get 500 null", "GET", {500, {}, "{\"error\":null}"}, false, 500, std::nullopt, false},
      {"get 500 array", "GET", {500, {}, "[1,2]"}, false, 500, std::nullopt, false},
      {"delete 204", "DELETE", {204, {}, ""}, true, 204, std::nullopt, false},
      {"put 201", "PUT", {201, {}, "{}"}, true, 201, std::nullopt, true},
      {"put 204", "PUT", {204, {}, ""}, true, 204, std::nullopt, false},
      {"put 200", "PUT", {200, {}, ""}, false, 200, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto peer = TestPeer::http();
    peer->enqueue(c.answer);
    auto opts = options(peer->baseURL());
    QVXHTTPRequestController controller(platform::HostURLSession::make(), opts);
    QVXSymbolUploadEntry entry;
    entry.setExtractFileName(file);
    const auto result = c.method == "PUT"
                            ? controller.upload(peer->baseURL() + "/up", entry)
                            : controller.sendHttpRequest(peer->baseURL() + "/x", c.method);
    EXPECT_EQ(result.success, c.success) << c.name;
    EXPECT_EQ(result.statusCode, c.status) << c.name;
    EXPECT_EQ(result.error.has_value(), c.error.has_value()) << c.name;
    if (c.error && result.error) {
      EXPECT_EQ(result.error->rfind(*c.error, 0), 0u) << *result.error;
    }
    EXPECT_EQ(!result.processedData.isNone(), c.hasData) << c.name;
    ASSERT_EQ(peer->requests().size(), 1u) << c.name;
    EXPECT_EQ(peer->requests()[0].method, c.method);
    EXPECT_EQ(peer->requests()[0].header("Authorization"), "Api-Token secret-token");
  }
}

TEST(QVXHTTPRequestControllerTest, RefusedBeforeSending) {
  auto peer = TestPeer::http();
  auto noToken = options(peer->baseURL());
  noToken->setAppQVXToken(std::nullopt);
  QVXHTTPRequestController withoutToken(platform::HostURLSession::make(), noToken);
  auto result = withoutToken.sendHttpRequest(peer->baseURL() + "/x", "GET");
  EXPECT_EQ(result.error, "Could not build correct request authentication header.");
  QVXHTTPRequestController controller(platform::HostURLSession::make(),
                                      options(peer->baseURL()));
  result = controller.upload(std::nullopt, QVXSymbolUploadEntry());
  EXPECT_EQ(result.error, "Invalid URL");
  EXPECT_EQ(result.statusCode, 0);
  result = controller.sendHttpRequest(QVXURLBuilder::infoURL(*options("httpbin.test")), "GET");
  EXPECT_EQ(result.statusCode, -1002);
  QVXSymbolUploadEntry missing;
  missing.setExtractFileName(folder() + "/nothing.zip");
  result = controller.upload(peer->baseURL() + "/up", missing);
  EXPECT_EQ(result.statusCode, -1100);
  EXPECT_TRUE(peer->requests().empty());

  ScriptedAnswer drop;
  drop.drop = true;
  peer->enqueue(drop);
  EXPECT_EQ(controller.sendHttpRequest(peer->baseURL() + "/x", "GET").statusCode, -1005);
}

TEST(QVXHTTPRequestControllerTest, UploadHeadersAndRedirectWithoutToken) {
  const std::string zip = folder() + "/a.zip";
  const std::string text = folder() + "/a.txt";
  std::ofstream(zip, std::ios::binary) << std::string("PK\x03\x04rest", 8);
  std::ofstream(text) << "mapping text";
  auto peer = TestPeer::http();
  auto other = TestPeer::http();
  peer->setDefaultAnswer({201, {}, ""});
  other->setDefaultAnswer({201, {}, ""});
  QVXHTTPRequestController controller(platform::HostURLSession::make(),
                                      options(peer->baseURL()));
  for (const auto& [file, type] : {std::pair{zip, "application/zip"}, {text, "text/plain"}}) {
    QVXSymbolUploadEntry entry;
    entry.setExtractFileName(file);
    EXPECT_TRUE(controller.upload(peer->baseURL() + "/up", entry).success);
    const auto seen = peer->requests().back();
    EXPECT_EQ(seen.header("Content-Type"), type);
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(std::filesystem::file_size(file)));
    EXPECT_EQ(seen.header("Authorization"), "Api-Token secret-token");
  }
  peer->enqueue({307, {{"Location", other->baseURL() + "/moved"}}, ""});
  EXPECT_TRUE(controller.sendHttpRequest(peer->baseURL() + "/x", "DELETE").success);
  ASSERT_EQ(other->requests().size(), 1u);
  EXPECT_FALSE(other->requests()[0].header("Authorization"));
}

TEST(QVXHTTPRequestControllerTest, GivesUpAfterTenMinutesOnTheClock) {
  platform::ScopedManualClock clock;
  auto peer = TestPeer::http();
  ScriptedAnswer held{200, {}, "{\"late\":true}"};
  held.delaySeconds = 1;
  peer->enqueue(held);
  QVXHTTPRequestController controller(platform::HostURLSession::make(),
                                      options(peer->baseURL()));
  auto call = std::async(std::launch::async, [&] {
    return controller.sendHttpRequest(peer->baseURL() + "/x", "GET");
  });
  ASSERT_TRUE(peer->waitForRequests(1));
  clock->advance(599);
  EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock->advance(1);
  const auto result = call.get();
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.statusCode, 0);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.processedData.isNone());
}

}  // namespace
}  // namespace qvx::symbols
