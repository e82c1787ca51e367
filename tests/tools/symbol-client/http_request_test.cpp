/*
 * Tests the client side of the symbol service: building its URLs, sending requests and turning
 * answers into results. Most tests start a local service with a token, queue a scripted answer or
 * let the service judge the request itself, send through a controller, and then compare the result
 * with what the service saw or stored. Queued answers have to be in place before the request goes
 * out. The URL tests need no server at all.
 */
#include "tools/symbol-client/Sources/qvx_http_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "platform/time/manual_clock.h"
#include "platform/zip/zip_archive.h"
#include "tests/support/symbol_service.h"
#include "tests/tools/symbol-client/symbol_test_support.h"
#include "tests/support/test_peer.h"

namespace qvx::symbols {
namespace {

using qvx::testing::ScriptedAnswer;
using qvx::testing::SymbolService;
using qvx::testing::TestPeer;

const std::string kToken = "secret-token";

// The application id is the first segment after the base path in the version URLs, and the token
// is the one the test services are started with.
std::shared_ptr<QVXRuntimeOptions> options(const std::string& server) {
  auto made = std::make_shared<QVXRuntimeOptions>();
  made->setServer(server);
  made->setAppQVXId(std::string("app-1"));
  made->setAppQVXToken(kToken);
  return made;
}

// One folder for this process's files: CTest runs each test alone and, at the same time, once
// more among all of the program's tests.
std::string folder() {
  // Made once per process and deliberately not freed, so no destructor runs for it at exit while
  // something may still use the path.
  static const auto& path = *new const std::string(test::makeFolder("http-request"));
  return path;
}

TEST(QVXURLBuilderTest, ServiceURLs) {
  QVXSymbolUploadEntryIos bundle;
  bundle.setOs(QVXOperatingSystem::IOS);
  bundle.setProcessedBundleIndentifier(std::string("a/b"));
  bundle.setAppVersion(std::string("12"));
  bundle.setBundleShortVersion(std::string("1.2"));
  // Absent values and the empty texts of the entry below both end up as "(null)" in the URL.
  QVXSymbolUploadEntryIos bare;
  bare.setOs(QVXOperatingSystem::IOS);
  bare.setProcessedBundleIndentifier(std::nullopt);
  bare.setAppVersion(std::nullopt);
  bare.setBundleShortVersion(std::nullopt);
  QVXSymbolUploadEntryIos fresh;  // empty texts, as the controller's archive entry has them
  fresh.setOs(QVXOperatingSystem::IOS);
  // A ".." segment would change the path, so no upload URL is built for it.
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
      {"h", &fresh, "https://h" + v1 + "/app-1/(null)/IOS/(null)/(null)"},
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
  // With this flag the options' values replace the entry's a/b, 12 and 1.2; the system still comes
  // from the entry.
  given->setBundleInfoProvided(true);
  given->setBundleId(std::string("com.example.app"));
  given->setVersion(std::string("7"));
  given->setVersionStr(std::string("7.0"));
  EXPECT_EQ(QVXURLBuilder::deleteURL(*given, bundle),
            "https://h" + v1 + "/app-1/com.example.app/IOS/7/7.0");
  EXPECT_TRUE(QVXURLBuilder::deleteURL(*given, noOs));  // no platform test for delete
}

// The service's paths: info, and one version's five segments.
std::string infoURL(const SymbolService& service) {
  return service.baseURL() + "/api/config/v1/symfiles/info";
}
std::string versionURL(const SymbolService& service) {
  return service.baseURL() + "/api/config/v1/symfiles/app-1/com.example.app/IOS/12/1.2";
}

// A zip with the given entries, written by the platform's writer.
std::string writeZip(const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string path = folder() + "/" + name;
  auto writer = platform::ZipArchiveWriter::open(path, platform::ZipArchiveWriter::Mode::Create);
  for (const auto& [entry, bytes] : entries) EXPECT_TRUE(writer->addEntry(entry, bytes, true));
  // The archive is complete once close has written the central directory, so the path is handed
  // out after that.
  EXPECT_TRUE(writer->close());
  return path;
}

struct RequestCase {
  std::string name;
  std::string method;  // PUT: an upload
  ScriptedAnswer answer;
  bool success;
  std::int64_t status;
  // Nothing here means the result must have no error text at all, even where the request failed.
  std::optional<std::string> error;  // a prefix
  bool hasData;
};

TEST(QVXHTTPRequestControllerTest, AnswersBecomeResults) {
  const std::string file = folder() + "/plain.txt";
  std::ofstream(file) << "mapping";
  // The status rules differ by method: an upload succeeds with 201 or 204 and fails with 200,
  // which is good for a GET. An empty body is a success without data, while a 200 whose body is
  // not JSON fails. For error answers the text is taken from error.message if that is a text; a
  // number, an object, null or an array gives a failure without a text.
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
    // A new service for each case, so that the single request checked at the end is this case's
    // own.
    auto service = SymbolService::http(kToken);
    service->enqueue(c.answer);
    auto opts = options(service->baseURL());
    QVXHTTPRequestController controller(platform::HostURLSession::make(), opts);
    QVXSymbolUploadEntry entry;
    entry.setExtractFileName(file);
    const auto result =
        c.method == "PUT"      ? controller.upload(versionURL(*service), entry)
        : c.method == "DELETE" ? controller.sendHttpRequest(versionURL(*service), c.method)
                               : controller.sendHttpRequest(infoURL(*service), c.method);
    EXPECT_EQ(result.success, c.success) << c.name;
    EXPECT_EQ(result.statusCode, c.status) << c.name;
    EXPECT_EQ(result.error.has_value(), c.error.has_value()) << c.name;
    if (c.error && result.error) {
      // rfind from position 0 is a test for a prefix; the rest of the JSON error text is left
      // open.
      EXPECT_EQ(result.error->rfind(*c.error, 0), 0u) << *result.error;
    }
    EXPECT_EQ(!result.processedData.isNone(), c.hasData) << c.name;
    ASSERT_EQ(service->peer().requests().size(), 1u) << c.name;
    EXPECT_EQ(service->peer().requests()[0].method, c.method);
  }
}

// Covers requests that fail on the client's side. The service runs all the while, so its empty
// request list proves that nothing was sent.
TEST(QVXHTTPRequestControllerTest, RefusedBeforeSending) {
  auto service = SymbolService::http(kToken);
  auto noToken = options(service->baseURL());
  noToken->setAppQVXToken(std::nullopt);
  QVXHTTPRequestController withoutToken(platform::HostURLSession::make(), noToken);
  auto result = withoutToken.sendHttpRequest(infoURL(*service), "GET");
  EXPECT_EQ(result.error, "Could not build correct request authentication header.");
  QVXHTTPRequestController controller(platform::HostURLSession::make(),
                                      options(service->baseURL()));
  // No URL, as the builder returns for an entry it refuses, ends in an error text and status 0.
  result = controller.upload(std::nullopt, QVXSymbolUploadEntry());
  EXPECT_EQ(result.error, "Invalid URL");
  EXPECT_EQ(result.statusCode, 0);
  // This URL has no scheme, so the session itself turns it down and its negative code takes the
  // place of an HTTP status.
  result = controller.sendHttpRequest(QVXURLBuilder::infoURL(*options("httpbin.test")), "GET");
  EXPECT_EQ(result.statusCode, -1002);
  QVXSymbolUploadEntry missing;
  missing.setExtractFileName(folder() + "/nothing.zip");
  result = controller.upload(versionURL(*service), missing);
  EXPECT_EQ(result.statusCode, -1100);
  // Has to come before the dropped connection below, which does reach the service.
  EXPECT_TRUE(service->peer().requests().empty());

  // The connection is closed in place of an answer, which again shows up as a negative code and
  // not as an HTTP status.
  ScriptedAnswer drop;
  drop.drop = true;
  service->enqueue(drop);
  EXPECT_EQ(controller.sendHttpRequest(infoURL(*service), "GET").statusCode, -1005);
}

// The service reads what the controller sends: headers, the archive entry by entry, the plain
// text; redirects are followed within the service's origin only.
TEST(QVXHTTPRequestControllerTest, UploadHeadersAndRedirectsWithinTheOrigin) {
  const std::string extract = "###QVXLLDB###{\"meta\":{\"uuid\":\"ab\"},\"cs\":[]}";
  const std::string zip = writeZip("a.zip", {{"Hello#1#IOS#arm64.ab_qvxv3", extract}});
  const std::string text = folder() + "/a.txt";
  std::ofstream(text) << "mapping text";
  auto service = SymbolService::http(kToken);
  auto other = TestPeer::http();
  // The other server would accept whatever arrives, so a redirect wrongly followed would show in
  // its request list and not fail for some other reason.
  other->setDefaultAnswer({204, {}, ""});
  QVXHTTPRequestController controller(platform::HostURLSession::make(),
                                      options(service->baseURL()));
  // The content type has to fit the file, and the length sent has to be the file's size on disk.
  for (const auto& [file, type] : {std::pair{zip, "application/zip"}, {text, "text/plain"}}) {
    QVXSymbolUploadEntry entry;
    entry.setExtractFileName(file);
    const auto result = controller.upload(versionURL(*service), entry);
    EXPECT_TRUE(result.success) << type;
    EXPECT_EQ(result.statusCode, 201) << type;
    const auto seen = service->uploads().back();
    EXPECT_EQ(seen.problem, "") << type;
    EXPECT_EQ(seen.contentType, type);
    EXPECT_EQ(seen.contentLength, std::filesystem::file_size(file));
  }
  // The first upload is the archive. The service has unpacked it, and its extract's size counts
  // the header as well as the JSON.
  const auto archive = service->uploads().at(0);
  ASSERT_EQ(archive.extracts.size(), 1u);
  EXPECT_EQ(archive.extracts[0].name, "Hello#1#IOS#arm64.ab_qvxv3");
  EXPECT_EQ(archive.extracts[0].size, extract.size());
  EXPECT_EQ(archive.extracts[0].meta, "{\"uuid\":\"ab\"}");
  EXPECT_EQ(archive.segments,
            (std::vector<std::string>{"app-1", "com.example.app", "IOS", "12", "1.2"}));
  ASSERT_EQ(service->stored().size(), 1u);  // the second PUT replaced the first
  EXPECT_EQ(service->stored()[0].size, std::filesystem::file_size(text));

  // To another origin (another port) neither the token nor the upload goes.
  QVXSymbolUploadEntry entry;
  entry.setExtractFileName(zip);
  // Kept as functions so that each request starts after its redirect has been queued. Upload,
  // status and delete are all tried because each could carry the token away.
  const std::pair<const char*, std::function<QVXHTTPRequestResult()>> refused[] = {
      {"upload", [&] { return controller.upload(versionURL(*service), entry); }},
      {"status", [&] {
         return controller.sendHttpRequest(
             QVXURLBuilder::statusURL(*options(service->baseURL())), "GET");
       }},
      {"delete", [&] { return controller.sendHttpRequest(versionURL(*service), "DELETE"); }},
  };
  for (const auto& [what, send] : refused) {
    SCOPED_TRACE(what);
    // 308 asks for the same method and body at the new address, so following it would hand over
    // the upload itself.
    service->enqueue(ScriptedAnswer::redirect(other->baseURL() + "/moved", 308));
    const auto result = send();
    EXPECT_FALSE(result.success);
    // The redirect is reported as the final answer, and the error text names the target that was
    // not contacted.
    EXPECT_EQ(result.statusCode, 308);
    EXPECT_EQ(result.error, "The server redirected the request to another server (" +
                                other->baseURL() + "/moved); it was not sent there.");
  }
  EXPECT_TRUE(other->requests().empty());
  // The stored file is still there, so the redirected delete did not take effect on this service
  // either.
  ASSERT_EQ(service->stored().size(), 1u);

  // Within the origin the request is sent again, token included.
  service->enqueue(ScriptedAnswer::redirect(versionURL(*service), 307));
  EXPECT_TRUE(controller.sendHttpRequest(versionURL(*service), "DELETE").success);
  const auto requests = service->peer().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.back().method, "DELETE");
  EXPECT_EQ(requests.back().header("Authorization"), "Api-Token " + kToken);
  // The repeated delete was really carried out.
  EXPECT_TRUE(service->stored().empty());
}

// What the service refuses comes back as the failure the tool reports.
TEST(QVXHTTPRequestControllerTest, ServiceRefusals) {
  const std::string good = "###QVXLLDB###{\"meta\":{}}";
  // The same CRC-32, wrong, in the local and the central header: the data no longer match it.
  const std::string damagedPath = writeZip("damaged.zip", {{"x_qvxv3", good}});
  std::string damaged;
  {
    std::ifstream in(damagedPath, std::ios::binary);
    damaged.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The CRC-32 lies 14 bytes into a local header and 16 bytes into a central one. Flipping the
  // same bit in both keeps the two equal, so the fault can be found only by computing the CRC of
  // the data.
  damaged[damaged.find(std::string("PK\x03\x04", 4)) + 14] ^= 0x01;
  damaged[damaged.find(std::string("PK\x01\x02", 4)) + 16] ^= 0x01;
  std::ofstream(damagedPath, std::ios::binary | std::ios::trunc) << damaged;
  // One row per check on the service's side: the token, the entry's CRC, the header at the start
  // of the extract, and a JSON object with a meta behind it. "[1]" is valid JSON but no object.
  struct Case {
    std::string name;
    std::string file;
    std::string token;
    std::int64_t status;
    std::string error;  // a prefix
  } cases[] = {
      {"wrong token", writeZip("good.zip", {{"x_qvxv3", good}}), "other", 401,
       "Token Authentication failed"},
      {"damaged entry", damagedPath, kToken, 400, "The entry 'x_qvxv3' is damaged (CRC)."},
      {"no extract", writeZip("plain.zip", {{"x_qvxv3", "{\"meta\":{}}"}}), kToken, 400,
       "The entry 'x_qvxv3' is not a symbol extract."},
      {"no meta", writeZip("nometa.zip", {{"x_qvxv3", "###QVXLLDB###[1]"}}), kToken, 400,
       "The entry 'x_qvxv3' holds no JSON object with a meta."},
  };
  for (const auto& c : cases) {
    auto service = SymbolService::http(kToken);
    auto opts = options(service->baseURL());
    // Replaces the token the service expects, which matters in the first case; the others pass
    // kToken again.
    opts->setAppQVXToken(c.token);
    QVXHTTPRequestController controller(platform::HostURLSession::make(), opts);
    QVXSymbolUploadEntry entry;
    entry.setExtractFileName(c.file);
    const auto result = controller.upload(versionURL(*service), entry);
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_EQ(result.statusCode, c.status) << c.name;
    EXPECT_EQ(result.error.value_or("").rfind(c.error, 0), 0u) << c.name << ": " << *result.error;
    // A refused upload must leave nothing stored, whichever check stopped it.
    EXPECT_TRUE(service->stored().empty()) << c.name;
  }
}

TEST(QVXHTTPRequestControllerTest, GivesUpAfterTenMinutesOnTheClock) {
  // Time moves only when the test advances it, so ten minutes pass without waiting. The clock is
  // set up before the controller and its session are made.
  platform::ScopedManualClock clock;
  auto service = SymbolService::http(kToken);
  ScriptedAnswer held{200, {}, "{\"late\":true}"};
  // The service takes the request but keeps the answer back until releaseHeld.
  held.hold = true;
  service->enqueue(held);
  QVXHTTPRequestController controller(platform::HostURLSession::make(),
                                      options(service->baseURL()));
  // The call blocks until it gets an answer or gives up, so it needs a thread of its own while
  // this one moves the clock.
  auto call = std::async(std::launch::async, [&] {
    return controller.sendHttpRequest(infoURL(*service), "GET");
  });
  // The request must have arrived before the clock moves; otherwise the time could pass before the
  // wait has begun.
  ASSERT_TRUE(service->peer().waitForRequests(1));
  clock->advance(599);
  // A wait of zero seconds just asks whether the call has ended. At 599 seconds it must still be
  // running; one more makes 600.
  EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock->advance(1);
  const auto result = call.get();
  service->peer().releaseHeld();  // the late answer
  EXPECT_FALSE(result.success);
  // Giving up leaves status 0 and no error text, so a caller can tell it by success being false
  // and not by a message.
  EXPECT_EQ(result.statusCode, 0);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(result.processedData.isNone());
}

}  // namespace
}  // namespace qvx::symbols
