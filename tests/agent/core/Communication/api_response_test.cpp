/*
 * Checks how an HTTP status, a response body and the response headers turn into an
 * APIResponseError or into success. Tables feed checkResponseCode and compare the resulting error
 * or its description. The last test covers reading the disabled state from the body, including
 * what is logged when the body cannot be parsed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Communication/ErrorManager/api_response.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Bytes;
using platform::Value;
using platform::ValueDict;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// These bodies differ in what a server error can take from them. kV4 supplies a code and a reason,
// kV4Disabled and kV3 parse but supply neither, and kHTML is not JSON at all.
constexpr const char* kV4 = R"({"dynamicConfig":{"state":"enabled"},"errorCode":7,"errorReason":"x"})";
constexpr const char* kV4Disabled = R"({"dynamicConfig":{"state":"disabled"}})";
constexpr const char* kV3 = R"({"dynamicConfig":{"multiplicity":1,"serverId":7,"switchServer":false}})";
constexpr const char* kHTML = "<html><body>Bad gateway</body></html>";

// The error a status gives, as its description ("" for success).
std::string outcome(int status, const std::string& body) {
  APIResponse response(bytes(body), std::make_shared<RecordingLogger>());
  const auto error = response.checkResponseCode(status, {});
  return error ? error->errorDescription() : "";
}

TEST(APIResponseTest, StatusTable) {
  struct Case {
    int status;
    const char* body;
    std::string error;
  };
  // The body counts only for some statuses. The same HTML gives the invalid-data error with 500
  // but the unexpected-code error with 502, and 200 is a success even when the body is empty.
  const Case cases[] = {
      {200, kV4, ""},
      {200, "", ""},
      {202, kV4,
       "Http/https server error: ServerError(statusCode: 202, deactivateAgent: false, "
       "errorCode: 7, errorReason: \"x\")"},
      {500, kV4,
       "Http/https server error: ServerError(statusCode: 500, deactivateAgent: false, "
       "errorCode: 7, errorReason: \"x\")"},
      {500, kV4Disabled,
       "Http/https server error: ServerError(statusCode: 500, deactivateAgent: true, "
       "errorCode: nil, errorReason: nil)"},
      {503, kV3,
       "Http/https server error: ServerError(statusCode: 503, deactivateAgent: false, "
       "errorCode: nil, errorReason: nil)"},
      {500, kHTML, "Data or httpResponse are null or invalid"},
      {405, kV4, "Method not allowed"},
      {429, "", "429 received, will retry after 600.0 sec"},
      {301, kV4, "Unexpected http response code: 301"},
      {404, kV4, "Unexpected http response code: 404"},
      {502, kHTML, "Unexpected http response code: 502"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.status, c.body), c.error) << c.status << " " << c.body;
  }
}

TEST(APIResponseTest, RetryAfterRows) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    double delay;
  };
  // Only a whole positive number is taken; zero, negatives, fractions, a leading space, dates and
  // text fall back to 600. The largest signed 64-bit value still parses and is capped at
  // 2147483647, while one more overflows and gives 600.
  const Case cases[] = {
      {"Retry-After", "120", 120}, {"retry-after", "120", 120},
      {"Retry-After", "+30", 30},  {"Retry-After", "0", 600},
      {"Retry-After", "-5", 600},  {"Retry-After", "abc", 600},
      {"Retry-After", "1.5", 600}, {"Retry-After", " 120", 600},
      {"Retry-After", "", 600},    {"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT", 600},
      {"Retry-After", "99999999999999999999", 600},
      {"Retry-After", "9223372036854775807", 2147483647},
      {"Retry-After", "9223372036854775808", 600},
      {"Retry-After", std::nullopt, 600},
  };
  for (const auto& c : cases) {
    ValueDict headers;
    // A row without a value leaves the dictionary empty, which tests an absent header as distinct
    // from an empty one.
    if (c.value) headers.emplace(c.name, Value(*c.value));
    APIResponse response({}, std::make_shared<RecordingLogger>());
    const auto error = response.checkResponseCode(429, headers);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, APIResponseError::tooManyRequests(c.delay)) << c.value.value_or("(none)");
  }
  ValueDict notText;
  // A numeric 120 is not accepted in place of the text "120", so the delay falls back to 600.
  notText.emplace("Retry-After", Value(120));
  EXPECT_EQ(retryAfterDelay(notText), 600.0);
  EXPECT_EQ(APIResponseError::tooManyRequests(2147483647).errorDescription(),
            "429 received, will retry after 2147483647.0 sec");
}

TEST(APIResponseTest, StateDisabledIsExactAndAnUnreadableBodyIsReported) {
  auto logger = std::make_shared<RecordingLogger>();
  EXPECT_TRUE(APIResponse(bytes(kV4Disabled), logger).stateDisabled());
  EXPECT_FALSE(APIResponse(bytes(R"({"dynamicConfig":{"state":"DISABLED"}})"), logger)
                   .stateDisabled());
  // Both bodies above were readable, so nothing may have been logged yet. The exact count of one
  // line further down relies on this.
  EXPECT_TRUE(logger->lines().empty());
  // An empty body cannot be parsed: the answer is false, with one severe log line and one
  // self-monitoring entry.
  EXPECT_FALSE(APIResponse({}, logger).stateDisabled());
  ASSERT_EQ(logger->lines().size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test and
  // the parser's own wording after it may vary.
  EXPECT_EQ(logger->lines()[0].rfind("severe: Could not parse beacon response due to  ", 0), 0u)
      << logger->lines()[0];
  EXPECT_EQ(logger->selfMonitoringNames(),
            std::vector<std::string>{"CoreAgentBeaconResponseNotParsable"});
}

}  // namespace
}  // namespace qvx
