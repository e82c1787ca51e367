/*
 * Checks the URL, headers and body that BeaconConnectionFactory::prepareRequest makes of a
 * BeaconRequest. The fixture joins the factory to a property manager, a retry manager and fakes
 * for configuration, update detection and time, and keeps pointers to them, so a test changes
 * these shared objects and then prepares a request. Expected queries are written out as text and
 * closed by sealed, which computes the checksum with zlib apart from the factory. The last test
 * needs no fixture and covers the text form and equality of BeaconRequest.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"
#include "tests/agent/core/Communication/communication_fakes.h"
#include "tests/agent/core/PropertyManager/property_store_fixture.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qvx {
namespace {

using platform::Bytes;
using platform::Value;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Copies the bytes as they are, zeros included, so that crcOf can checksum a compressed body too.
std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }

// The checksum starts from 0 and is written as an unsigned decimal number, so an empty text gives
// "0".
std::string crcOf(const std::string& text) {
  return std::to_string(
      ::crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// The query with its "qc" and "end", "qc" computed here.
std::string sealed(const std::string& query) { return query + "&qc=" + crcOf(query) + "&end=1"; }

// Expects one complete zlib stream. The buffer holds 1 MiB; a longer text makes uncompress return
// something other than Z_OK and fails the expectation.
std::string inflated(const Bytes& stream) {
  std::string out(1 << 20, '\0');
  // Goes in as the room in the buffer and comes back as the length written, which the resize below
  // then uses.
  uLongf size = out.size();
  EXPECT_EQ(::uncompress(reinterpret_cast<Bytef*>(out.data()), &size, stream.data(), stream.size()),
            Z_OK);
  out.resize(size);
  return out;
}

class ConnectionFactoryTest : public PropertyStoreTest {
 protected:
  void SetUp() override {
    PropertyStoreTest::SetUp();
    properties_ = std::shared_ptr<PropertyManager>(makeStore());
    // Writes through properties_, so it has to follow the line that sets it.
    configure("https://beacon.example/mbeacon", "app-1");
    retries_ = std::make_shared<BeaconRetryManager>(std::make_shared<RemovalRecorder>(), 2,
                                                    std::make_shared<RecordedIntervals>(), logger_);
    factory_ = std::make_shared<BeaconConnectionFactory>(
        properties_, std::make_shared<UseBodyCompressionProvider>(), configs_, retries_, detector_,
        timeline_, "8.349.1.1003", logger_);
  }
  // Can be called again within a test to replace both values. The requests prepared here carry no
  // address or application of their own, so the URL and the "ai" value come from these overrides.
  void configure(const std::string& beaconUrl, const std::string& applicationId) {
    platform::ValueDict overrides;
    overrides.emplace("QVXBeaconURL", Value(beaconUrl));
    overrides.emplace("QVXApplicationID", Value(applicationId));
    properties_->addOverrides(overrides);
  }
  // A failed preparation is noted with its error text, and a request with an empty URL is returned
  // so that the caller's checks go on. EXPECT is used because ASSERT can't return from a function
  // with a result.
  platform::NSMutableURLRequest prepared(const BeaconRequest& request) {
    auto result = factory_->prepareRequest(request);
    EXPECT_TRUE(result.request) << (result.error ? result.error->errorDescription() : "");
    return result.request ? *result.request : platform::NSMutableURLRequest(platform::URL());
  }
  // The counterpart of prepared: a request that was made after all is a test failure, and a
  // missing error gives "", which matches no expected text.
  std::string failure(const BeaconRequest& request) {
    auto result = factory_->prepareRequest(request);
    EXPECT_FALSE(result.request);
    return result.error ? result.error->errorDescription() : "";
  }

  std::shared_ptr<PropertyManager> properties_;
  std::shared_ptr<FakeConfiguration> configs_ = std::make_shared<FakeConfiguration>();
  std::shared_ptr<FakeUpdateDetector> detector_ = std::make_shared<FakeUpdateDetector>();
  std::shared_ptr<FixedTimeline> timeline_ = std::make_shared<FixedTimeline>(1700000000.5);
  std::shared_ptr<BeaconRetryManager> retries_;
  std::shared_ptr<BeaconConnectionFactory> factory_;
};

TEST_F(ConnectionFactoryTest, AGetWithNothingStoredIsTheGoldenRequest) {
  const auto request = prepared({HTTPMethod::GET});
  // The order of the parameters matters, as "qc" is the checksum of the whole text before it. With
  // nothing stored there is no "si", and "cr" and "rc" are 0.
  EXPECT_EQ(request.url().absoluteString(),
            "https://beacon.example/mbeacon?" +
                sealed("ty=mb&pv=4&ai=app-1&cr=0&av=8.349.1.1003&tt=tvos&rc=0"));
  EXPECT_EQ(request.httpMethod(), "GET");
  EXPECT_FALSE(request.httpBody());
  EXPECT_EQ(request.timeoutInterval(), 60);
  EXPECT_EQ(request.cachePolicy(), platform::NSURLRequestCachePolicy::useProtocolCachePolicy);
  // Exactly one header: a request without a body gets no content type.
  ASSERT_EQ(request.allHTTPHeaderFields().all().size(), 1u);
  EXPECT_EQ(request.valueForHTTPHeaderField("Accept-Encoding"), "deflate");
  EXPECT_EQ(logger_->lines().back(), "info: Prepared request: " + request.url().absoluteString() +
                                         " with headers {\"accept-encoding\" = deflate;}");
}

TEST_F(ConnectionFactoryTest, FakeConfigurationGiveServerIdAndRevision) {
  // The two documents feed different parameters: the V3 one gives "si", the V4 one the revision
  // behind "cr".
  configs_->v3 = BeaconResponseV3::basicResponse();
  configs_->v3->dynamicConfig.serverId = 7;
  configs_->v4 = BeaconResponseV4::basicResponse();
  struct Case {
    std::optional<double> revision;
    bool needsFull;
    std::string cr;
  };
  // The fraction is cut off toward zero, so 17.9 gives 17 and -3.5 gives -3. Infinity, NaN and
  // 9.3e18, which is above the largest 64-bit integer (about 9.22e18), give 0, as does a missing
  // revision. When the detector needs everything, 0 is sent in spite of the stored 17.
  const Case cases[] = {
      {17.0, false, "17"},
      {17.9, false, "17"},
      {17.0, true, "0"},
      {std::nullopt, false, "0"},
      {-3.5, false, "-3"},
      {std::numeric_limits<double>::infinity(), false, "0"},
      {std::nan(""), false, "0"},
      {9.3e18, false, "0"},
  };
  for (const auto& c : cases) {
    configs_->v4->revision = c.revision;
    detector_->needsFull = c.needsFull;
    EXPECT_EQ(prepared({HTTPMethod::GET}).url().query(),
              sealed("si=7&ty=mb&pv=4&ai=app-1&cr=" + c.cr + "&av=8.349.1.1003&tt=tvos&rc=0"))
        << c.revision.value_or(-1) << " " << c.needsFull;
  }
}

TEST_F(ConnectionFactoryTest, APriorityPostCarriesTimeRetryBodyChecksumAndPriority) {
  // One handled server error is what puts "rc=1" and "rr=500" into the query below.
  retries_->handle(CommunicationError(APIResponseError::serverError({500, false, 7, "x"})),
                   "https://beacon.example/mbeacon");
  // Milliseconds are cut off, not rounded: 1700000000.9999 gives 1700000000999 and not
  // 1700000001000.
  timeline_->seconds = 1700000000.9999;
  const std::string json = R"({"data":{"events":[{"a":1}]},"data_version":1})";
  const auto request = prepared({HTTPMethod::POST, bytes(json), DispatchType::priority});
  ASSERT_TRUE(request.httpBody());
  const Bytes& body = *request.httpBody();
  // Keeps the two index reads below within the body; the two header bytes and the four checksum
  // bytes of a zlib stream already make six.
  ASSERT_GE(body.size(), 6u);
  EXPECT_EQ(body[0], 0x78);
  EXPECT_EQ(body[1], 0x9C);
  EXPECT_EQ(inflated(body), json);
  // "bc" covers the compressed bytes that are sent, not the JSON text.
  EXPECT_EQ(request.url().query(),
            sealed("ty=mb&pv=4&ai=app-1&cr=0&av=8.349.1.1003&st=1700000000999&tt=tvos&rc=1&rr=500"
                   "&cy=event&bc=" + crcOf(text(body)) + "&co=zlib&pr=high"));
  EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/octet-stream");
  EXPECT_EQ(request.valueForHTTPHeaderField("Accept-Encoding"), "deflate");
  // An empty body is a body.
  const auto empty = prepared({HTTPMethod::POST, Bytes{}});
  // Compressing nothing still gives a complete stream that inflates to "". Only absent data is an
  // error, as RequestsThatCannotBePrepared shows.
  EXPECT_EQ(inflated(*empty.httpBody()), "");
}

TEST_F(ConnectionFactoryTest, TheQueryReplacesTheBeaconURLsOwnAndIsEncodedAsItIsChecked) {
  // Port, escaped path and fragment are kept, while "x=1&y=2" gives way to the new query. In the
  // application id "&" becomes %26, the space %20 and the two UTF-8 bytes %C3%A9; "=" and "+"
  // stay. The checksum is taken over this encoded text.
  configure("https://beacon.example:8443/a%20b/mbeacon?x=1&y=2#frag", "a&b=c d+\xC3\xA9");
  const auto request = prepared({HTTPMethod::GET, std::nullopt, DispatchType::instant});
  EXPECT_EQ(request.url().absoluteString(),
            "https://beacon.example:8443/a%20b/mbeacon?" +
                sealed("ty=mb&pv=4&ai=a%26b=c%20d+%C3%A9&cr=0&av=8.349.1.1003&tt=tvos&rc=0&pr=high") +
                "#frag");
}

TEST_F(ConnectionFactoryTest, OtherMethodsSendTheirBodyUnchanged) {
  // Only POST compresses: these methods get no content type and none of the parameters about time
  // or body.
  for (const auto method : {HTTPMethod::DELETE, HTTPMethod::UPDATE}) {
    const auto request = prepared({method, bytes("plain body")});
    EXPECT_EQ(request.httpMethod(), rawValue(method));
    EXPECT_EQ(request.httpBody(), bytes("plain body"));
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Type"));
    EXPECT_EQ(request.url().query(),
              sealed("ty=mb&pv=4&ai=app-1&cr=0&av=8.349.1.1003&tt=tvos&rc=0"));
  }
}

TEST_F(ConnectionFactoryTest, RequestsThatCannotBePrepared) {
  for (const std::string url : {"", "http://exa mple.com", "not a url"}) {
    configure(url, "app-1");
    EXPECT_EQ(failure({HTTPMethod::GET}), "Beacon url must be created") << url;
  }
  // Puts a good address back, so that the next failure can only come from the missing body.
  configure("https://beacon.example/mbeacon", "app-1");
  EXPECT_EQ(failure({HTTPMethod::POST}), "Tried to compress nil body");
}

TEST(BeaconRequestTest, TextFormAndEquality) {
  const BeaconRequest get{HTTPMethod::GET, std::nullopt, DispatchType::normal, "https://b", "a"};
  EXPECT_EQ(get.description(),
            "BeaconRequest <method: GET, data: -, beaconUrl: https://b, applicationId: a>");
  BeaconRequest post = get;
  post.method = HTTPMethod::POST;
  post.data = Bytes{'{', '}'};
  EXPECT_EQ(post.description(),
            "BeaconRequest <method: POST, data: {}, beaconUrl: https://b, applicationId: a>");
  // 0xFF can't occur in UTF-8, so the data is shown as empty text, whereas absent data is shown as
  // "-".
  post.data = Bytes{0xFF};
  EXPECT_EQ(post.description(),
            "BeaconRequest <method: POST, data: , beaconUrl: https://b, applicationId: a>");
  EXPECT_NE(post, get);
  // Empty data and no data are different requests. The extra parentheses keep the macro from
  // splitting its arguments at the commas inside the braces.
  EXPECT_NE((BeaconRequest{HTTPMethod::GET, Bytes{}}), (BeaconRequest{HTTPMethod::GET}));
}

}  // namespace
}  // namespace qvx
