/*
 * Pins down the helpers that sit between the communications code and the wire: gzip compression,
 * the verdict on an answer, the naming and priority of directives, the retry delay and the
 * preparation of requests. The plain tests call static functions and factories and need no shared
 * state. Request preparation runs in the manager fixture, because it reads the configuration and
 * reports problems to self-monitoring. There a body goes through compression first, and the
 * outcome decides the encoding header and the cache policy. Compressed data is checked by
 * unpacking it again, not by comparing bytes with a stored sample.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include "agent/classic/Quorvane/Communication/qvx_compression.h"
#include "agent/classic/Quorvane/Communication/qvx_http.h"
#include "tests/agent/classic/Communication/comm_manager_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {
namespace {

using platform::Bytes;
using platform::NSURLRequestCachePolicy;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads four bytes from `at` upwards, lowest first, which is the order in a gzip trailer: 01 02 00
// 00 gives 513. The casts come before the shifts because a byte of 0x80 or more, promoted to int
// and shifted by 24, would run into the sign bit. The caller makes sure that at + 3 is inside the
// data.
uint32_t littleEndian32(const Bytes& bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST(CompressionTest, GzipMemberWithChecksumAndLength) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "et=10&na=Tap%20" + std::to_string(i) + "&";
  const Bytes input = bytesOf(text);
  // Starts out set, so the check after the call proves that success clears an old error and does
  // not merely leave it alone.
  std::optional<platform::NSError> error = platform::NSError("x", 1);
  const auto gz = QVXCompression::gzipCompress(input, &error);
  ASSERT_TRUE(gz);
  EXPECT_FALSE(error);
  // A plain gzip header takes 10 bytes and the trailer 8, so more than 18 means there is
  // compressed data between them. It also keeps the offsets from the end used below in range.
  ASSERT_GT(gz->size(), 18u);
  EXPECT_EQ((*gz)[0], 0x1F);
  EXPECT_EQ((*gz)[1], 0x8B);
  const auto crc = static_cast<uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
  // The trailer describes the uncompressed input: its checksum at size - 8, then its length at
  // size - 4.
  EXPECT_EQ(littleEndian32(*gz, gz->size() - 8), crc);
  EXPECT_EQ(littleEndian32(*gz, gz->size() - 4), static_cast<uint32_t>(input.size()));
  EXPECT_EQ(gunzip(std::string(gz->begin(), gz->end())), text);

  // Incompressible input still fits the buffer of 1.02 x input + 50 bytes.
  Bytes noise(100000);
  // The fixed seed gives the same bytes on each run. Unsigned arithmetic wraps on overflow, which
  // the generator relies on, and the top 8 of the 32 bits are taken because the low bits of such a
  // generator repeat quickly.
  uint32_t seed = 7;
  for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  // For 100000 bytes the buffer holds 102000 + 50 = 102050, and the noise has to fit there
  // together with the gzip framing, even at level 9.
  EXPECT_TRUE(QVXCompression::gzipCompress(noise, 9, &error));

  error = platform::NSError("x", 1);
  // Empty input gives no result but clears the error as well, so a caller that gets nothing back
  // must not assume there is an error to read.
  EXPECT_EQ(QVXCompression::gzipCompress(Bytes{}, &error), std::nullopt);
  EXPECT_FALSE(error);
  // An invalid level fails in deflateInit2, with the error set.
  EXPECT_EQ(QVXCompression::gzipCompress(input, 42, &error), std::nullopt);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "NSData");
  // The code is 0 here, so the cause can be told from the text alone.
  EXPECT_EQ(error->code(), 0);
  EXPECT_EQ(error->localizedDescription(), "deflateInit2: Invalid stream state");
}

TEST(CompressionTest, ZlibErrorTexts) {
  const std::vector<std::pair<int, std::string>> cases = {
      {2, "NEED_DICT"}, {1, "End of stream"}, {0, "OK"}, {-2, "Invalid stream state"},
      {-3, "Invalid data"}, {-4, "Insufficient memory"}, {-5, "Output buffer too small"},
      {-6, "Incorrect zlib version"}, {3, "Unknown error: 3"}, {-7, "Unknown error: -7"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(zlibError(code), text) << code;
  // -1 is the zlib code that refers to errno, so the rest of the text depends on the system and
  // just the start is compared. Searching with rfind from position 0 matches at the beginning or
  // nowhere.
  EXPECT_EQ(zlibError(-1).rfind("errno: ", 0), 0u);
}

TEST(CommunicationResultTest, SuccessInferredFromTheAnswer) {
  struct Case {
    int status;
    bool withError;
    bool success, commError;
  };
  // A status in the 200s is a success, and 404 and 500 are communication errors. The 302 is
  // neither, so the two flags are not opposites of each other. In the last row an error outweighs
  // a status of 200, yet it does not set commError.
  for (const auto& c : std::vector<Case>{{200, false, true, false},
                                         {204, false, true, false},
                                         {302, false, false, false},
                                         {404, false, false, true},
                                         {500, false, false, true},
                                         {200, true, false, false}}) {
    SCOPED_TRACE(c.status);
    auto response = std::make_shared<platform::NSHTTPURLResponse>(
        *platform::URL::string("http://127.0.0.1/x"), c.status, "HTTP/1.1",
        platform::HTTPHeaderFields{});
    std::optional<platform::NSError> error;
    if (c.withError) error = platform::NSError("NSURLErrorDomain", -1001);
    const auto result = QVXCommunicationResult::initResultWithResponse(response, error, true);
    EXPECT_EQ(result->success(), c.success);
    EXPECT_EQ(result->commError(), c.commError);
    // The HTTP status is not copied into this field: it stays 0 even for the 404. It gets a value
    // through setStatusCode, as with -1005 below.
    EXPECT_EQ(result->statusCode(), 0);
  }
  // Without inferring, only the error decides.
  EXPECT_TRUE(QVXCommunicationResult::initResultWithResponse(nullptr, std::nullopt, false)->success());
  EXPECT_TRUE(QVXCommunicationResult::allGood()->success());
  EXPECT_FALSE(QVXCommunicationResult::allBad()->success());

  auto result = QVXCommunicationResult::allBad();
  result->setStatusCode(-1005);
  // The full text is compared, line breaks included. A missing error or response prints as (null),
  // and allBad leaves commError at 0.
  EXPECT_EQ(result->description(),
            "\nClass name: QVXCommunicationResult\nsuccess: 0\ncommError: 0\nstatusCode: -1005\n"
            "error: (null)\nresponse: (null)\n");
}

TEST(InternalDirectiveTest, NamesPriorityAndTimedKey) {
  EXPECT_EQ(QVXInternalDirective::toString(0), "RumDirective_Unknown");
  EXPECT_EQ(QVXInternalDirective::toString(7), "RumDirective_SendMetrics");
  EXPECT_EQ(QVXInternalDirective::toString(12), "RumDirective_BroadcastCommErrors");
  // 13 and -1 are the nearest values outside the named range 0 to 12, so they catch a bound that
  // is off by one and a missing check for negative numbers.
  EXPECT_EQ(QVXInternalDirective::toString(13), "### UNKNOWN DIRECTIVE");
  EXPECT_EQ(QVXInternalDirective::toString(-1), "### UNKNOWN DIRECTIVE");

  auto session = std::make_shared<QVXSessionIdentification>(99, 4, 3);
  const auto plain = QVXInternalDirective::initWithDirective(QVXDirectiveGetMetrics, session);
  // 10 is the priority when the caller gives none; the 100 passed explicitly below replaces it.
  EXPECT_EQ(plain->priority(), 10);
  EXPECT_EQ(plain->internalKey(), std::nullopt);
  EXPECT_EQ(plain->visitorId(), 99u);
  EXPECT_EQ(plain->sessionId(), 4u);
  EXPECT_EQ(plain->sequenceNumber(), 3);
  EXPECT_EQ(QVXInternalDirective::initWithDirective(12, session, {}, 100)->priority(), 100);

  // A timed directive wraps another one: directive() gives the timed kind, and timedDirective()
  // gives the one that was passed in.
  const auto timed = QVXInternalDirective::initWithTimedDirective(
      QVXDirectiveGetMetrics, session, platform::Date(1714555872.25));
  EXPECT_EQ(timed->directive(), QVXDirectiveTimedDirective);
  EXPECT_EQ(timed->timedDirective(), QVXDirectiveGetMetrics);
  // The key is the date in seconds, written as text. A fraction of .25 is exact in binary, so no
  // rounding digits appear. The plain directive above has no key.
  EXPECT_EQ(timed->internalKey(), "1714555872.25");
  EXPECT_NE(timed->description().find(
                "directive nr: 1; name: RumDirective_TimedDirective; visitorId: 99; sessionId: 4; "
                "priority: 10;"),
            std::string::npos);
}

// The delay is 60 x 2^failures up to 3420: five failures give 60 x 32 = 1920, while six would give
// 3840 and are cut to the cap. For 63 and 200 the product does not fit in 64 bits, so large counts
// have to reach the cap without depending on it.
TEST(RetryDelayTest, DoublesFromSixtyUpToTheCap) {
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 60}, {1, 120}, {2, 240}, {3, 480}, {4, 960}, {5, 1920}, {6, 3420}, {7, 3420}, {63, 3420}, {200, 3420}};
  for (const auto& [failures, delay] : cases) {
    EXPECT_EQ(QVXCommunicationsManager::calculateRetryDelay(failures), delay) << failures;
  }
}

// Adds nothing to the manager fixture; it gives these tests a suite name of their own.
class RequestPreparationTest : public CommManagerTest {};

// The blocks use separate requests but share one fixture, so reported events add up: none after
// the second block, one after the third, two after the fourth. Moving a block changes the counts
// that later ones expect.
TEST_F(RequestPreparationTest, MethodHeadersBodyAndCachePolicy) {
  const auto url = *platform::URL::string("http://127.0.0.1/mbeacon");
  {
    platform::NSMutableURLRequest request(url);
    QVXHttp::prepareRequest(request, std::nullopt, std::nullopt, std::nullopt, globals_.get());
    EXPECT_EQ(request.httpMethod(), "GET");
    EXPECT_EQ(request.cachePolicy(), NSURLRequestCachePolicy::reloadIgnoringLocalCacheData);
    EXPECT_FALSE(request.httpBody());
  }
  {
    platform::NSMutableURLRequest request(url);
    // Written in lower case on purpose: header names match regardless of case, so the prepared
    // type must replace this one and not stand beside it.
    request.setValue("text/html", "content-type");
    QVXHttp::prepareRequest(request, "POST", bytesOf("abc"), "text/plain", globals_.get());
    EXPECT_EQ(request.httpMethod(), "POST");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "text/plain");
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Encoding"), "gzip");
    // A body that was compressed goes with the protocol's own cache policy; a request with no
    // body, or with one that did not compress, ignores the local cache.
    EXPECT_EQ(request.cachePolicy(), NSURLRequestCachePolicy::useProtocolCachePolicy);
    const auto body = *request.httpBody();
    EXPECT_EQ(gunzip(std::string(body.begin(), body.end())), "abc");
    EXPECT_TRUE(selfMonitoring_->events.empty());
  }
  {
    // An empty body does not compress: it goes as it is, reported, with the reload policy.
    platform::NSMutableURLRequest request(url);
    QVXHttp::prepareRequest(request, "POST", Bytes{}, std::nullopt, globals_.get());
    // The body is present and empty, which differs from the absent body of the GET above.
    EXPECT_EQ(request.httpBody(), Bytes{});
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Encoding"));
    EXPECT_EQ(request.cachePolicy(), NSURLRequestCachePolicy::reloadIgnoringLocalCacheData);
    ASSERT_EQ(selfMonitoring_->names(),
              std::vector<std::string>{"SelfMonitoringInfoPostBodyCompressionFailed"});
    EXPECT_NE(selfMonitoring_->events[0].second.find("failed to compress post body (size=0 "),
              std::string::npos);
  }
  {
    // Over the beacon size limit: reported and sent all the same.
    QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
    // The limit is configured in KB and reported in bytes: 1 here becomes the 1024 in the message
    // below.
    response.zazozaVozivConfig()->setLeaf("maxBeaconSizeKb", 1);
    setConfiguration(response);
    // Noise hardly shrinks under gzip, so these 4096 bytes stay above the 1024 byte limit after
    // compression too. Repetitive data could drop below it.
    Bytes noise(4096);
    uint32_t seed = 3;
    for (auto& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    platform::NSMutableURLRequest request(url);
    QVXHttp::prepareRequest(request, "POST", noise, std::nullopt, globals_.get());
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Encoding"), "gzip");
    // The first event is left over from the empty body in the block before, so the size report is
    // at index 1.
    ASSERT_EQ(selfMonitoring_->events.size(), 2u);
    EXPECT_EQ(selfMonitoring_->events[1].first, "SelfMonitoringInfoPostBodySize");
    EXPECT_NE(selfMonitoring_->events[1].second.find("but maxBeaconSizeBytes is 1024"),
              std::string::npos);
  }
}

TEST_F(RequestPreparationTest, BeaconAndCheckRequestsCarryTheExtraHeaders) {
  makeManager();
  // The second header tests precedence. A beacon keeps its own content type over the configured
  // one, while the check request below, which gets no type of its own, takes app/x.
  globals_->setBeaconHeaders(platform::ValueDict{{"X-Team", platform::Value("blue")},
                                                 {"Content-Type", platform::Value("app/x")}});
  const auto url = *platform::URL::string("http://127.0.0.1/mbeacon");
  const auto beacon = manager_->prepareSendDataURLRequest(url, bytesOf("a=1"));
  EXPECT_EQ(beacon.httpMethod(), "POST");
  EXPECT_EQ(beacon.valueForHTTPHeaderField("X-Team"), "blue");
  EXPECT_EQ(beacon.valueForHTTPHeaderField("Content-Type"), "text/plain; charset=utf-8");

  // Without data the beacon turns into a GET, yet it keeps the beacon's content type.
  const auto empty = manager_->prepareSendDataURLRequest(url, Bytes{});
  EXPECT_EQ(empty.httpMethod(), "GET");
  EXPECT_EQ(empty.valueForHTTPHeaderField("Content-Type"), "text/plain; charset=utf-8");

  const auto check = manager_->prepareCheckRequestURLRequest(url);
  EXPECT_EQ(check.httpMethod(), "GET");
  EXPECT_EQ(check.timeoutInterval(), 60.0);
  EXPECT_EQ(check.cachePolicy(), NSURLRequestCachePolicy::reloadIgnoringLocalCacheData);
  EXPECT_EQ(check.valueForHTTPHeaderField("X-Team"), "blue");
  EXPECT_EQ(check.valueForHTTPHeaderField("Content-Type"), "app/x");
}

}  // namespace
}  // namespace qvx::testing
