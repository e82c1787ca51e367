/*
 * Checks how a web request event becomes the attributes that are reported. An event holds plain
 * data, and the serializer decides for each field whether its key appears, so many checks are
 * about absent keys. Captured events get start time and duration from the event's own times, while
 * events reported by the app follow another rule for the duration. WebRequestEvent::make fills the
 * data from loosely typed sizes, the request headers and the configuration. The last test covers
 * the context object, whose description must not reveal the request.
 */
#include "agent/ios-core/WebRequests/web_request_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/WebRequests/web_request_event_context.h"
#include "tests/agent/core/Events/fake_configuration.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;
using Mode = WebRequestEventAttributeSerializer::Mode;

constexpr const char* kTraceparent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

// The smallest event with an https URL. The status is optional, so that a test can also leave it
// out.
WebRequestEventData https(std::optional<std::int64_t> status) {
  WebRequestEventData data;
  data.urlFull = "https://h.example/p";
  data.responseStatusCode = status;
  return data;
}

bool has(const ValueDict& attributes, const std::string& key) { return attributes.contains(key); }

TEST(WebRequestEventTest, CapturedTimesTruncateAfterSubtracting) {
  WebRequestEvent event;
  // Both times are exact in binary, so no rounding error blurs the result. The start is 62.5 ms
  // and the end 125 ms, and the difference of 62.5 truncates to 62. Truncating both times first
  // would give 125 - 62 = 63.
  event.startTime = 0.0625;
  event.endTime = 0.125;
  event.urlFull = "https://h/";
  const auto attributes = event.attributes();
  EXPECT_EQ(attributes.at("start_time"), Value(std::int64_t{62}));
  EXPECT_EQ(attributes.at("duration"), Value(std::int64_t{62}));

  WebRequestEvent infinite;
  // Neither value fits an integer, and converting it directly is undefined in C++. Infinity is
  // held at the largest value, and the duration, which is not a number, becomes 0.
  infinite.startTime = std::numeric_limits<double>::infinity();
  infinite.endTime = std::nan("");
  EXPECT_EQ(infinite.attributes().at("start_time"),
            Value(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(infinite.attributes().at("duration"), Value(std::int64_t{0}));

  // The cache: replaced by setAttributes, carried by copies.
  event.setAttributes({{"k", 1}});
  const WebRequestEvent copy = event;
  EXPECT_EQ(copy.attributes(), (ValueDict{{"k", 1}}));
}

TEST(WebRequestEventTest, StatusCodesSetTheFailureFlagsOnlyFrom400To599) {
  struct Case {
    std::int64_t status;
    bool statusKey;
    bool flags;
  };
  // The values lie on both sides of each limit. 600 is still reported as a status but sets no
  // flag, and -1 stands for no status, so even its key is missing.
  for (const Case c : {Case{399, true, false}, Case{400, true, true}, Case{599, true, true},
                       Case{600, true, false}, Case{-1, false, false}}) {
    const auto attributes = WebRequestEventAttributeSerializer::serialize(https(c.status),
                                                                          Mode::captured);
    EXPECT_EQ(has(attributes, "http.response.status_code"), c.statusKey) << c.status;
    EXPECT_EQ(has(attributes, "characteristics.has_error"), c.flags) << c.status;
    EXPECT_EQ(has(attributes, "characteristics.has_failed_request"), c.flags) << c.status;
  }
}

TEST(WebRequestEventTest, TheProtocolNameDecidesOnTheHttpAttributes) {
  struct Case {
    std::optional<std::string> protocol;
    std::string url;
    std::optional<std::string> name;
  };
  // A given protocol wins over the scheme: "HTTP/1.1" makes an ftp URL count as http, and "spdy/3"
  // is reported as http too. Without one the scheme is used as written, and text that is no URL
  // gives no name.
  for (const Case& c : std::vector<Case>{{"HTTP/1.1", "ftp://h/x", "http"},
                                         {"spdy/3", "https://h/x", "http"},
                                         {std::nullopt, "wss://h/x", "wss"},
                                         {std::nullopt, "HTTPS://h/x", "HTTPS"},
                                         {std::nullopt, "not a url", std::nullopt}}) {
    WebRequestEventData data = https(200);
    data.networkProtocolName = c.protocol;
    data.urlFull = c.url;
    data.httpRequestMethod = "GET";
    const auto attributes = WebRequestEventAttributeSerializer::serialize(data, Mode::captured);
    const auto found = attributes.find("network.protocol.name");
    EXPECT_EQ(found == attributes.end() ? std::nullopt : found->second.asString(), c.name) << c.url;
    // The method appears only if the name is exactly "http". It is therefore missing for wss and
    // for the scheme "HTTPS", although the data holds "GET" in each case.
    EXPECT_EQ(has(attributes, "http.request.method"), c.name == "http") << c.url;
    EXPECT_EQ(attributes.at("url.full"), Value(c.url));
  }
}

TEST(WebRequestEventTest, SizesErrorsTraceAndAdditionalAttributes) {
  WebRequestEventData data = https(200);
  // An empty phrase and a size of -1 count as unknown and leave no key, while a size of 0 is a
  // real measurement and is reported.
  data.httpResponseReasonPhrase = "";
  data.requestSize = -1;
  data.transferSize = 0;
  // The status is 200, so the two failure flags checked below can only come from the error. Its
  // domain is reported as the reason.
  data.error = std::make_shared<WebRequestError>(WebRequestError{"NSURLErrorDomain", -1001, "x"});
  // Additional attributes may add keys but not replace the event's own, so url.full keeps the real
  // URL and extra is taken over.
  data.additionalAttributes = ValueDict{{"url.full", "other"}, {"extra", 1}};
  auto attributes = WebRequestEventAttributeSerializer::serialize(data, Mode::captured);
  EXPECT_FALSE(has(attributes, "http.response.reason_phrase"));
  EXPECT_FALSE(has(attributes, "request.bytes_sent"));
  EXPECT_EQ(attributes.at("request.bytes_received"), Value(std::int64_t{0}));
  EXPECT_EQ(attributes.at("characteristics.has_error"), Value(true));
  EXPECT_EQ(attributes.at("characteristics.has_failed_request"), Value(true));
  EXPECT_EQ(attributes.at("error.reason"), Value("NSURLErrorDomain"));
  EXPECT_EQ(attributes.at("error.code"), Value(std::int64_t{-1001}));
  EXPECT_EQ(attributes.at("url.full"), Value("https://h.example/p"));
  EXPECT_EQ(attributes.at("extra"), Value(1));
  EXPECT_FALSE(has(attributes, "request.trace_context_hint"));

  // An empty info object must look the same as none at all, without a hint or identifiers.
  data.traceContextInfo = TraceContextInfo{};
  attributes = WebRequestEventAttributeSerializer::serialize(data, Mode::captured);
  EXPECT_FALSE(has(attributes, "request.trace_context_hint"));
  EXPECT_FALSE(has(attributes, "trace.id"));
  data.traceContextInfo =
      TraceContextInfo{WebRequestTraceContext::makeFrom(kTraceparent), TraceContextHint::external};
  attributes = WebRequestEventAttributeSerializer::serialize(data, Mode::captured);
  EXPECT_EQ(attributes.at("request.trace_context_hint"), Value("external"));
  EXPECT_EQ(attributes.at("trace.id"), Value("4bf92f3577b34da6a3ce929d0e0e4736"));
  EXPECT_EQ(attributes.at("span.id"), Value("00f067aa0ba902b7"));

  // Reported by the app: "duration" only as 0 when there is none.
  data.durationMs = 5;
  EXPECT_FALSE(has(WebRequestEventAttributeSerializer::serialize(data, Mode::apiReported),
                   "duration"));
  data.durationMs.reset();
  EXPECT_EQ(WebRequestEventAttributeSerializer::serialize(data, Mode::apiReported).at("duration"),
            Value(std::int64_t{0}));
}

TEST(WebRequestEventTest, TheInitialiserReadsSizesAndTheTraceparent) {
  FakeConfiguration noV4;
  const ValueDict headers{{"traceparent", kTraceparent}};
  // The last two sizes are loosely typed. The absent one becomes -1 and so leaves no key, and
  // Value(12) is read as the request size. The identifiers come from the traceparent among the
  // headers, which carries no hint, so none is reported.
  auto event = WebRequestEvent::make(1, 2, "https://h/", std::nullopt, "GET", "OK", 200,
                                     std::nullopt, Value(12), nullptr, headers, std::nullopt, noV4);
  EXPECT_EQ(event->transferSize, -1);
  EXPECT_EQ(event->requestSize, 12);
  auto attributes = event->attributes();
  EXPECT_FALSE(has(attributes, "request.bytes_received"));
  EXPECT_EQ(attributes.at("trace.id"), Value("4bf92f3577b34da6a3ce929d0e0e4736"));
  EXPECT_FALSE(has(attributes, "request.trace_context_hint"));

  // The same header is ignored once the configuration turns trace context off. Text given as a
  // size also ends as -1 and is not an error.
  FakeConfiguration off;
  off.v4 = BeaconResponseV4();
  off.v4->appConfig = AppConfigV4::defaultConfig();
  off.v4->appConfig->traceContext = false;
  event = WebRequestEvent::make(1, 2, "https://h/", std::nullopt, "GET", "OK", 200, Value("x"),
                                std::nullopt, nullptr, headers, std::nullopt, off);
  EXPECT_FALSE(event->traceContextInfo);
  EXPECT_EQ(event->transferSize, -1);
  EXPECT_FALSE(has(event->attributes(), "trace.id"));
}

TEST(WebRequestEventContextTest, TheDescriptionNamesNoRequestData) {
  // The request carries credentials and a token in its URL. The description may show the object's
  // type and address, but neither of these.
  const WebRequestEventContext context(
      platform::NSMutableURLRequest(*platform::URL::string("https://u:p@h/?token=1")), nullptr,
      platform::Bytes{'x'}, nullptr);
  const std::string text = context.description();
  EXPECT_TRUE(text.starts_with("<WebRequestEventContext: 0x")) << text;
  EXPECT_EQ(text.find("token"), std::string::npos);
  EXPECT_EQ(text.find("u:p"), std::string::npos);
}

}  // namespace
}  // namespace qvx
