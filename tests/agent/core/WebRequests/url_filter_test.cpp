/*
 * Checks which URLs are left out of tagging, how URLs are stripped before they are kept or logged,
 * and how header and body sizes are counted. The filter turns configured entries into
 * case-insensitive patterns and skips those it cannot use with a log line. The stripping functions
 * depend on URL components that give back the untouched parts exactly as written, so that round
 * trip is tested here as well. Sizes are compared with exact byte counts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_sizes.h"
#include "platform/foundation/url/url_components.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Builds an entry in the form the filter reads, with the pattern under "Url Name". It takes any
// Value so that tests can pass a number or empty text.
ValueDict filter(Value pattern) { return {{"Url Name", std::move(pattern)}, {"Filter", 4}}; }

TEST(WebRequestFilterTest, ExcludesMatchingURLsAndSkipsUnusableEntries) {
  auto logger = std::make_shared<RecordingLogger>();
  EXPECT_TRUE(WebRequestFilter({}, logger).shouldTagRequest("https://a.example/"));
  EXPECT_TRUE(WebRequestFilter({filter("a")}, logger).shouldTagRequest(""));

  // The space and line break around the pattern are trimmed, or it would match no URL. The match
  // ignores case and may lie anywhere in the URL, and the next filter shows that the query counts
  // too.
  const WebRequestFilter trimmed({filter(" api.example \n")}, logger);
  EXPECT_FALSE(trimmed.shouldTagRequest("https://API.EXAMPLE.com/x"));
  EXPECT_TRUE(trimmed.shouldTagRequest("https://other.example/x"));
  EXPECT_FALSE(WebRequestFilter({filter("secret=1")}, logger)
                   .shouldTagRequest("https://h.example/p?secret=1"));

  // "(" does not compile as a regular expression. It costs one info line, and the entry after it
  // still works.
  const WebRequestFilter broken({filter("("), filter("example")}, logger);
  EXPECT_FALSE(broken.shouldTagRequest("https://example.com/"));
  // Taking the lines also empties the logger, so the comparison at the end of the test sees only
  // the three warnings.
  EXPECT_EQ(logger->take(), std::vector<std::string>{
                                "info: Could not create regular expression to match urlFilters "
                                "for ("});

  // A number, empty text and an entry without the key are each skipped with the same warning. None
  // of them turns into a pattern that matches everything.
  const WebRequestFilter unreadable({filter(42), filter(""), ValueDict()}, logger);
  EXPECT_TRUE(unreadable.shouldTagRequest("https://example.com/"));
  const std::string warning =
      "warning: Could not read URL filter from property QVXURLFilters, as it is missing/empty or "
      "not a string";
  EXPECT_EQ(logger->take(), (std::vector<std::string>{warning, warning, warning}));
}

TEST(WithoutUserDataTest, DropsCredentialsAndSecretParametersKeepingTheRestAsWritten) {
  // Names are compared whole, without regard to case and after decoding: Token and api%5Fkey go,
  // keys and mytoken stay. When the last parameter goes, so does the question mark. Port 0443, %2F
  // and the upper case scheme must survive, so the text may not be normalised on the way.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://u:p@h/p?Token=1&a=2&API_KEY=3#f", "https://h/p?a=2#f"},
      {"https://h/p?token=abc", "https://h/p"},
      {"https://h/p?keys=1&mytoken=2&a=b%2Fc", "https://h/p?keys=1&mytoken=2&a=b%2Fc"},
      {"HTTPS://user@H.example:0443/a%2Fb/?x#frag", "HTTPS://H.example:0443/a%2Fb/?x#frag"},
      {"https://h/p?api%5Fkey=1&b", "https://h/p?b"},
      {"not a url", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(withoutUserData(input), expected) << input;
  }
  // The space keeps this text from being parsed as a URL. The fallback still removes the
  // credentials and cuts everything from the question mark on, because single parameters cannot be
  // told apart reliably.
  EXPECT_EQ(urlTextWithoutUserData("https://u:p@h/a b?token=1#x"), "https://h/a b");
  EXPECT_EQ(urlTextWithoutUserData("https://u:p@h/p?token=1"), "https://h/p");
  // The loggable form drops the whole query and the fragment, harmless parameters included, but
  // keeps the port.
  EXPECT_EQ(loggableURLText("https://u:p@h:8443/p?a=1#f"), "https://h:8443/p");
  EXPECT_EQ(loggableURLText("https://u:p@h/a b?a=1"), "https://h/a b");
}

TEST(URLComponentsTest, KeepsQueryItemsAndTheRestAsWritten) {
  auto components = platform::URLComponents::fromString("HTTP://u:pw@h:8080/a%20b?a=b%2Fc&x#f");
  ASSERT_TRUE(components);
  EXPECT_EQ(components->scheme, "HTTP");
  EXPECT_EQ(components->percentEncodedUser, "u");
  EXPECT_EQ(components->percentEncodedPassword, "pw");
  const auto items = components->percentEncodedQueryItems();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].value, "b%2Fc");
  // "x" has no equals sign, so its value is absent rather than empty. That difference lets the
  // text come back as "&x" and not "&x=".
  EXPECT_FALSE((*items)[1].value);
  EXPECT_EQ(components->string(), "HTTP://u:pw@h:8080/a%20b?a=b%2Fc&x#f");
  // No items at all removes the question mark too. Resetting the user on the next line also takes
  // the password out of the text, as a password cannot stand without a user.
  components->setPercentEncodedQueryItems(std::nullopt);
  components->percentEncodedUser.reset();
  EXPECT_EQ(components->string(), "HTTP://h:8080/a%20b#f");
  // The path is set in decoded form and encoded when the text is built, so the space becomes %20.
  components->path = "/c d";
  EXPECT_EQ(components->string(), "HTTP://h:8080/c%20d#f");
}

TEST(WebRequestSizesTest, CountsRequestAndResponseHeaders) {
  const auto url = platform::URL::string("https://h/p");
  // A header costs its name and value plus 6, here 1 + 1 + 6 = 8 on top of the 27 for an empty
  // list. An absent list gives 0, meaning that nothing is known about the headers.
  EXPECT_EQ(requestHeaderSize("GET", url, HeaderFieldList{{"A", "b"}}), 35);
  EXPECT_EQ(requestHeaderSize("GET", url, HeaderFieldList{}), 27);
  EXPECT_EQ(requestHeaderSize("GET", url, std::nullopt), 0);
  // The value is one character but two bytes in UTF-8, and bytes are what is counted: 36 instead
  // of 35.
  EXPECT_EQ(requestHeaderSize("GET", url, HeaderFieldList{{"A", "\xC3\xA9"}}), 36);
  // "HTTP/1.1 200" is 12 characters, and the line end makes it 14.
  EXPECT_EQ(responseHeaderSize(200, {}), 14);
  EXPECT_EQ(responseHeaderSize(200, {{"A", "b"}}), 22);

  platform::NSMutableURLRequest request(*url);
  // A request without headers counts like an absent list, so the result is 0 and not 27.
  EXPECT_EQ(requestHeaderSize(request), 0);
  request.setValue("b", "A");
  EXPECT_EQ(requestHeaderSize(request), 35);
  EXPECT_EQ(httpBodySize(request), 0);
  request.setHTTPBody(platform::Bytes(7, 1));
  EXPECT_EQ(httpBodySize(request), 7);
}

}  // namespace
}  // namespace qvx
