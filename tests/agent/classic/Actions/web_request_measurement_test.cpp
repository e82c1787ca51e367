/*
 * Checks how a request tag, a web request event and a session combine into a web request
 * measurement, and how a measurement becomes a core event again. The tag supplies the request,
 * parent and thread ids, the event supplies times, sizes and outcome, and the session supplies the
 * identity. A bad tag or a missing session yields null and one self-monitoring event. Request id
 * and parent tag id also come back through optional out-parameters.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_request_tag.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {
namespace {

TEST(RequestTagTest, AnApplicationIdWithUnderscoresParsesBackToTheSameFields) {
  QVXRequestTag tag;
  tag.serverId = 4;
  tag.visitorId = 18446744073709551615u;
  tag.sessionId = 7;
  tag.sessionSequence = 2;
  tag.applicationId = "my_app id_1";
  tag.parentTagId = 12;
  tag.threadId = 99;
  tag.requestId = 4000000000u;
  const std::string text = tag.text();
  // The underscore separates the fields, so those in the application id are escaped: "my_app id_1"
  // becomes "my%5Fapp%20id%5F1". The visitor id is the largest 64-bit value and the request id
  // exceeds a signed 32-bit one, so a narrower type would show here.
  EXPECT_EQ(text, "MT_3_4_18446744073709551615_7-2_my%5Fapp%20id%5F1_12_99_4000000000");
  EXPECT_EQ(QVXRequestTag::parse(text), tag);
  // With raw underscores "my_app" splits in two, giving nine fields after "MT" instead of eight.
  EXPECT_EQ(QVXRequestTag::parse("MT_3_4_1_7-2_my_app_12_99_5"), std::nullopt);
}

TEST(RequestTagTest, DomainNames) {
  // User info, query and fragment are dropped whatever the flag says, while the port stays only if
  // it is true. An IPv6 host keeps its brackets, and text that is no URL comes back unchanged.
  const std::tuple<const char*, bool, const char*> rows[] = {
      {"https://user:pw@api.example.com:8443/v1/items?q=1#top", true,
       "https://api.example.com:8443/v1/items"},
      {"https://api.example.com:8443/v1/items?q=1", false, "https://api.example.com/v1/items"},
      {"http://[::1]:8080/x", false, "http://[::1]/x"},
      {"https://example.com", true, "https://example.com"},
      {"not a url", true, "not a url"},
  };
  for (const auto& [url, port, expected] : rows) {
    EXPECT_EQ(QVXURLConnectionTiming::buildDomainName(url, 0, port), expected) << url;
  }
}

class WebRequestMeasurementTest : public MeasurementTest {
 protected:
  // A request of 0.75 s that ended 1.25 s ago. The request size is above the signed 32-bit
  // maximum, so a narrowing on the way into the record would be caught.
  WebRequestEvent event() const {
    WebRequestEvent e;
    e.startTime = kNow - 2;
    e.endTime = kNow - 1.25;
    e.urlFull = "https://api.example.com:8443/v1/items?q=1";
    e.responseStatusCode = 404;
    e.requestSize = 3'000'000'000;
    e.transferSize = 512;
    return e;
  }
};

TEST_F(WebRequestMeasurementTest, ATagOfTheSessionGivesARequestMeasurement) {
  std::optional<uint32_t> requestId;
  std::optional<int64_t> parentTagId;
  const auto record = QVXMeasurement::webRequestEventWith3rdGenEvent(
      event(), "MT_3_1_12345678901234_7-2_app%5Fid_12_99_55", session_, &requestId, &parentTagId);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(requestId, 55u);
  EXPECT_EQ(parentTagId, 12);
  EXPECT_EQ(record->eventType(), QVXEventTypeWebRequest);
  // The tag's last field, 55, is filed as the first lifecycle sequence number, and its parent
  // field, 12, as the enclosing tag.
  EXPECT_EQ(record->lifecycleSequence0(), 55u);
  EXPECT_EQ(record->threadId(), 99);
  EXPECT_EQ(record->enclosingTag(), 12);
  EXPECT_EQ(record->currentTag(), -1);
  EXPECT_EQ(record->referenceTimestamp(), sessionStart());
  EXPECT_EQ(record->startTimestamp(), platform::Date(kNow - 2));
  EXPECT_EQ(record->stopTimestamp(), platform::Date(kNow - 1.25));
  EXPECT_EQ(record->customValueString(), "404");
  EXPECT_EQ(record->bytesSent(), 3'000'000'000);
  EXPECT_EQ(record->bytesReceived(), 512);
  EXPECT_EQ(record->domainName(), "https://api.example.com:8443/v1/items");
  EXPECT_TRUE(selfMonitoring_->names().empty());

  // The error's text stands for the status; another identity in the tag is only logged.
  auto failed = event();
  failed.error = std::make_shared<WebRequestError>(
      WebRequestError{"NSURLErrorDomain", -1001, "The request timed out."});
  // The failed event still carries status 404, so this shows that the error's text takes
  // precedence. It also shows that null is accepted for both out-parameters.
  const auto other = QVXMeasurement::webRequestEventWith3rdGenEvent(
      failed, "MT_3_1_999_8-0_app_1_2_3", session_, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->customValueString(), "The request timed out.");
  EXPECT_EQ(other->sessionId(), 7u);
  EXPECT_EQ(other->visitorId(), 12345678901234u);
}

TEST_F(WebRequestMeasurementTest, InvalidTagsAndMissingSessionsGiveNoRecord) {
  // Each invalid row departs from a good tag in one point: a field missing, a field too many, then
  // zero for visitor, session, request and thread, and a negative parent. The last tag is well
  // formed and fails only because it is passed without a session.
  const std::pair<const char*, const char*> rows[] = {
      {"MT_3_1_5_7-2_app_12_99", "SelfMonitoringWebRequestEventInvalidHeader"},
      {"MT_3_1_5_7-2_app_12_99_55_1", "SelfMonitoringWebRequestEventInvalidHeader"},
      {"MT_3_1_0_7-2_app_12_99_55", "SelfMonitoringWebRequestEventInvalidHeader"},
      {"MT_3_1_5_0-2_app_12_99_55", "SelfMonitoringWebRequestEventInvalidHeader"},
      {"MT_3_1_5_7-2_app_12_99_0", "SelfMonitoringWebRequestEventInvalidHeader"},
      {"MT_3_1_5_7-2_app_12_0_55", "SelfMonitoringWebRequestEventInvalidHeader"},
      {"MT_3_1_5_7-2_app_-1_99_55", "SelfMonitoringWebRequestEventInvalidHeader"},
      {"MT_3_1_5_7-2_app_12_99_55", "SelfMonitoringWebRequestNoPreservedSession"},
  };
  for (const auto& [header, name] : rows) {
    SCOPED_TRACE(header);
    selfMonitoring_->events.clear();
    std::optional<uint32_t> requestId;
    std::optional<int64_t> parentTagId;
    const bool lastRow = std::string_view(name) == "SelfMonitoringWebRequestNoPreservedSession";
    EXPECT_EQ(QVXMeasurement::webRequestEventWith3rdGenEvent(
                  event(), header, lastRow ? nullptr : session_, &requestId, &parentTagId),
              nullptr);
    EXPECT_EQ(selfMonitoring_->names(), std::vector<std::string>{name});
    // The tag is read before the session is checked, so a caller can get a request id although the
    // result is null. An invalid tag leaves it unset.
    EXPECT_EQ(requestId.has_value(), lastRow);
  }
}

TEST_F(WebRequestMeasurementTest, ARecordMakesACoreRequestEvent) {
  auto record = QVXMeasurement::webRequestEventWithSessionIdentification(
      session_, platform::Date(kNow - 2), platform::Date(kNow - 1), 5, 9, 0, std::nullopt, "200",
      nullptr);
  record->setBytesSent(10);
  record->setBytesReceived(20);
  // Times and byte counts have to come from the record, since they are not among these arguments;
  // the HTTP method is taken from the call.
  const auto event =
      record->makeWebRequestWithUrl("https://x.example/a", "http/1.1", "GET", "OK", 200, nullptr,
                                    platform::ValueDict{{"h", platform::Value("v")}}, std::nullopt);
  EXPECT_EQ(event.startTime, kNow - 2);
  EXPECT_EQ(event.endTime, kNow - 1);
  EXPECT_EQ(event.requestSize, 10);
  EXPECT_EQ(event.transferSize, 20);
  EXPECT_EQ(event.responseStatusCode, 200);
  EXPECT_EQ(event.httpRequestMethod, "GET");
}

}  // namespace
}  // namespace qvx::testing
