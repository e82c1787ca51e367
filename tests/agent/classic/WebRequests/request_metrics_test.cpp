/*
 * Pins down how request and response sizes are counted, in bytes, as a head part and a payload
 * part. Sizes come from three sources: explicit add and set calls, evaluation of a request or
 * response object, and the platform's transaction metrics. A part can be sealed, after which add
 * and set calls return false and change nothing. An object created inactive refuses the first two
 * sources but still takes transaction metrics.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_metrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/url/url_request_objects.h"

namespace qvx::testing {
namespace {

using platform::HTTPHeaderFields;
using platform::NSHTTPURLResponse;
using platform::NSURLSessionTaskTransactionMetrics;

std::shared_ptr<platform::NSMutableURLRequestObject> requestFor(const std::string& url) {
  return platform::makeMutableURLRequest(*platform::URL::string(url));
}

std::shared_ptr<NSHTTPURLResponse> responseWith(
    int status, std::vector<std::pair<std::string, std::string>> fields) {
  HTTPHeaderFields headers;
  for (const auto& [name, value] : fields) headers.set(name, value);
  return std::make_shared<NSHTTPURLResponse>(*platform::URL::string("http://a.b/c"), status,
                                             "HTTP/1.1", headers);
}

// The wanted size is the sum of method, space, URL, 11 further bytes on the request line, each
// field as name + 2 + value + 2, and 2 closing bytes. For the second row, without fields, that is
// 3 + 1 + 13 + 11 + 2 = 30.
TEST(RequestMetricsTest, RequestHeadsFollowTheRequestLineAndFields) {
  struct Case {
    const char* url;  // "http://a.b/c" is 12 bytes
    std::vector<std::pair<std::string, std::string>> fields;
    int64_t want;
  };
  const Case cases[] = {
      {"http://a.b/c", {{"Accept", "x/y"}}, 3 + 1 + 12 + 11 + (6 + 2 + 3 + 2) + 2},  // 42
      {"http://a.b/cd", {}, 30},
  };
  for (const auto& c : cases) {
    const auto request = requestFor(c.url);
    for (const auto& [name, value] : c.fields) request->setValue(value, name);
    EXPECT_EQ(QVXURLRequestMetrics::calculateRequestHeaderSize(*request), c.want) << c.url;
  }
}

// The payload is 4 body bytes plus 3 stream bytes, 7 in all. A second evaluation must not add them
// again, so the sizes stay at 30 and 7 rather than doubling.
TEST(RequestMetricsTest, ARequestCountsItsBodyAndTheStreamBufferAndTwiceGivesTheSame) {
  const auto request = requestFor("http://a.b/cd");
  request->setHTTPBody(platform::Bytes(4, 'x'));
  request->setHTTPBodyStream(platform::NSInputStream::inputStreamWithData(platform::Bytes(3, 'y')));
  auto metrics = QVXURLRequestMetrics::createActive(true);
  metrics->evalRequest(*request, false);
  metrics->evalRequest(*request, false);
  EXPECT_EQ(metrics->headerSize(), 30);
  EXPECT_EQ(metrics->payloadSize(), 7);
  // A stream without a buffer to give adds nothing; only the head is asked for.
  request->setHTTPBodyStream(
      platform::NSInputStream::inputStreamWithData(platform::Bytes(3, 'y'), false));
  EXPECT_EQ(QVXURLRequestMetrics::createActive(true)->evalRequest(*request, false).payloadSize(), 4);
  // With true as the second argument the body is left out, even though the request still has its 4
  // bytes.
  EXPECT_EQ(QVXURLRequestMetrics::createActive(true)->evalRequest(*request, true).payloadSize(), 0);
}

TEST(RequestMetricsTest, AResponseSealsItsHeadAndAPositiveContentLength) {
  auto metrics = QVXURLRequestMetrics::createActive(true);
  metrics->evalResponse(responseWith(200, {{"Content-Length", "5"}}).get());
  // The Content-Length field takes 14 + 2 + 1 + 2 = 19 of these bytes, and the status line with
  // the closing bytes takes the other 17. With the 5 payload bytes the total is 41.
  EXPECT_EQ(metrics->headerSize(), 36);
  EXPECT_EQ(metrics->payloadSize(), 5);
  EXPECT_EQ(metrics->description(), "41");
  // Sealed: later data and a second response change nothing.
  EXPECT_FALSE(metrics->addPayloadSizeI64(100));
  metrics->evalResponse(responseWith(404, {}).get());
  EXPECT_EQ(metrics->totalSize(), 41);

  // A length that is zero, negative or not a number leaves the payload open, so a size counted
  // later, here 9, is still accepted.
  for (const char* length : {"0", "-3", "abc"}) {
    auto open = QVXURLRequestMetrics::createActive(true);
    open->evalResponse(responseWith(200, {{"content-length", length}}).get());
    EXPECT_TRUE(open->setPayloadSizeI64(9)) << length;
    EXPECT_EQ(open->payloadSize(), 9) << length;
  }
  // Anything but an HTTP response is ignored.
  auto untouched = QVXURLRequestMetrics::createActive(true);
  untouched->evalResponse(platform::Id(platform::NSURLResponseObject::make(std::nullopt, "", 5)));
  EXPECT_EQ(untouched->totalSize(), 0);
  // The head is still open, so the ignored response did not seal it either.
  EXPECT_TRUE(untouched->addHeaderSizeI64(1));
}

// Refusals show twice: the calls return false, and the total stays 0 after a request and a
// response have been evaluated.
TEST(RequestMetricsTest, AnInactiveObjectRefusesAllButTheTransactionMetrics) {
  auto metrics = QVXURLRequestMetrics::createActive(false);
  EXPECT_FALSE(metrics->active());
  EXPECT_FALSE(metrics->addHeaderSizeI64(1));
  EXPECT_FALSE(metrics->setHeaderSizeI64(1));
  EXPECT_FALSE(metrics->addPayloadSizeI64(1));
  EXPECT_FALSE(metrics->setPayloadSizeI64(1));
  metrics->evalRequest(*requestFor("http://a.b/c"), false);
  metrics->evalResponse(responseWith(200, {{"Content-Length", "5"}}).get());
  EXPECT_EQ(metrics->totalSize(), 0);

  NSURLSessionTaskTransactionMetrics redirect;
  redirect.countOfRequestHeaderBytesSent = 100;
  redirect.countOfRequestBodyBytesSent = 7;
  NSURLSessionTaskTransactionMetrics final = redirect;
  // All transactions of a task are summed, redirects included: 2 * 100 head bytes and 2 * 7 body
  // bytes.
  metrics->evalBytesSentFromTransactionMetrics(std::vector{redirect, final});
  EXPECT_EQ(metrics->headerSize(), 200);
  EXPECT_EQ(metrics->payloadSize(), 14);

  auto active = QVXURLRequestMetrics::createActive(true);
  // Absent metrics change nothing and leave the object open. An empty list is an answer in itself:
  // it replaces the 3 bytes added here with 0 and seals both parts.
  active->evalBytesReceivedFromTransactionMetrics(std::nullopt);
  EXPECT_TRUE(active->addHeaderSizeI64(3));
  active->evalBytesReceivedFromTransactionMetrics(std::vector<NSURLSessionTaskTransactionMetrics>{});
  EXPECT_EQ(active->totalSize(), 0);
  EXPECT_FALSE(active->addHeaderSizeI64(3));
  EXPECT_FALSE(active->addPayloadSizeI64(3));
}

TEST(RequestMetricsTest, NegativeValuesAreDroppedAndSumsSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  auto metrics = QVXURLRequestMetrics::createActive(true);
  EXPECT_FALSE(metrics->addHeaderSizeI64(-1));
  EXPECT_FALSE(metrics->setPayloadSizeI64(-1));
  EXPECT_TRUE(metrics->setHeaderSizeI64(kMax - 1));
  // The true sum would pass the largest int64_t by 4. The call still succeeds and the value stops
  // at the maximum instead of wrapping to a negative size.
  EXPECT_TRUE(metrics->addHeaderSizeI64(5));
  EXPECT_EQ(metrics->headerSize(), kMax);
  EXPECT_TRUE(metrics->setPayloadSizeI64(kMax));
  EXPECT_EQ(metrics->totalSize(), kMax);

  NSURLSessionTaskTransactionMetrics huge;
  huge.countOfResponseBodyBytesReceived = kMax;
  // Transaction metrics replace what was set before, and their own sum saturates in the same way.
  metrics->evalBytesReceivedFromTransactionMetrics(std::vector{huge, huge});
  EXPECT_EQ(metrics->payloadSize(), kMax);
}

}  // namespace
}  // namespace qvx::testing
