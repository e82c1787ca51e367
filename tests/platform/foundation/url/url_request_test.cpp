/*
 * Checks URL parsing, query items, header rules and reason phrases as plain value tests, with no
 * network, clock or threads. URLs are parsed and read back part by part, components are turned
 * into text and parsed again, and header fields are set and read under differing spellings.
 * Refused input must leave an empty result or the old value in place.
 */
#include <gtest/gtest.h>

#include "platform/foundation/url/url_components.h"
#include "platform/foundation/url/url_request.h"

namespace platform {
namespace {

TEST(URLTest, ReadsWebURLsAndKeepsFileURLs) {
  const auto url = URL::string("https://user@Example.com:8443/a%20b/c?x=1&y#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "Example.com");
  EXPECT_EQ(url->port(), 8443);
  // The path comes back with its percent escapes decoded, while the host keeps its capitals and
  // absoluteString() repeats the input unchanged.
  EXPECT_EQ(url->path(), "/a b/c");
  EXPECT_EQ(url->query(), "x=1&y");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_FALSE(url->isFileURL());
  EXPECT_EQ(url->absoluteString(), "https://user@Example.com:8443/a%20b/c?x=1&y#frag");
  // The brackets are URL syntax around an IPv6 address and do not belong to the host.
  EXPECT_EQ(URL::string("http://[::1]:80/")->host(), "::1");
  EXPECT_EQ(URL::string("https://h:1/a?q=1")->appendingPathComponent("b c").absoluteString(),
            "https://h:1/a/b%20c?q=1");
  // Among the broken rules: a scheme that starts with a digit, a port one above 65535, a letter in
  // the port, a raw space, an escape that is not hexadecimal and an unclosed bracket.
  for (const char* bad : {"", "no scheme", "1http://x", "http://x:65536/", "http://x:8a/",
                          "http://x/a b", "http://x/%zz", "http://[::1/"}) {
    EXPECT_FALSE(URL::string(bad)) << bad;
  }
  const auto file = URL::string("file:///tmp/a%20b");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isFileURL());
  EXPECT_EQ(file->path(), "/tmp/a b");
  EXPECT_EQ(URL::fileURLWithPath("/tmp/x y", false).absoluteString(), "file:///tmp/x%20y");
}

TEST(URLComponentsTest, BuildsAndReadsQueryItems) {
  URLComponents components;
  components.scheme = "http";
  components.host = "127.0.0.1";
  components.port = 8080;
  components.path = "/mbeacon";
  // A missing value and an empty one are kept apart: flag is written without an equals sign, e
  // with one, and reading the URL back restores the difference.
  components.setQueryItems({{"a b", "1+2"}, {"flag", std::nullopt}, {"e", ""}});
  const auto url = components.url();
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "http://127.0.0.1:8080/mbeacon?a%20b=1+2&flag&e=");
  const auto read = URLComponents::fromURL(*url);
  ASSERT_TRUE(read);
  const auto items = read->queryItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].name, "a b");
  EXPECT_EQ(items[0].value, "1+2");
  EXPECT_FALSE(items[1].value);
  EXPECT_EQ(items[2].value, "");
}

TEST(URLComponentsTest, QueryEncodingKeepsQueryCharactersAndTheFragment) {
  auto components = URLComponents::fromString("https://h.example/p?old=1#frag");
  ASSERT_TRUE(components);
  // In the name, = is escaped because it would end the name early; in the value it stays. & is
  // escaped in both, as it would split the item, and # and % are escaped too. The two bytes of the
  // accented letter each get an escape of their own.
  components->setQueryItems({{"a=b&c", "a&b=c d+\xC3\xA9:@/?#%"}, {"e", "~!$'()*,;"}});
  EXPECT_EQ(components->url()->absoluteString(),
            "https://h.example/p?a%3Db%26c=a%26b=c%20d+%C3%A9:@/?%23%25&e=~!$'()*,;#frag");
  URLComponents bare;
  bare.setQueryItems({{"ty", "mb"}, {"ai", "x y"}});
  EXPECT_EQ(bare.string(), "?ty=mb&ai=x%20y");
  // An empty list still leaves a query in place, though an empty one, so the question mark
  // remains.
  bare.setQueryItems({});
  EXPECT_EQ(bare.string(), "?");
}

TEST(URLRequestTest, HeaderRules) {
  NSMutableURLRequest request(*URL::string("http://127.0.0.1/"));
  EXPECT_EQ(request.httpMethod(), "GET");
  EXPECT_TRUE(request.setValue("a", "X-Test"));
  EXPECT_TRUE(request.addValue("b", "x-test"));
  EXPECT_EQ(request.valueForHTTPHeaderField("X-TEST"), "a, b");
  EXPECT_TRUE(request.setValue("c", "x-Test"));
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Test"), "c");
  ASSERT_EQ(request.allHTTPHeaderFields().all().size(), 1u);
  EXPECT_EQ(request.allHTTPHeaderFields().all()[0].first, "X-Test");  // first spelling kept
  // The length 3 is needed for the last string: built from the literal alone it would stop at the
  // NUL and be a harmless "a".
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(request.setValue(bad, "X-Test"));
    EXPECT_FALSE(request.addValue(bad, "X-Test"));
    EXPECT_FALSE(request.setValue("v", bad));
  }
  EXPECT_EQ(request.valueForHTTPHeaderField("X-Test"), "c");
  EXPECT_TRUE(request.setValue(std::nullopt, "X-TEST"));
  EXPECT_FALSE(request.valueForHTTPHeaderField("X-Test"));

  HTTPHeaderFields fields;
  fields.set("Content-Length", "12");
  const NSHTTPURLResponse response(*URL::string("http://x/"), 404, "HTTP/1.1", fields);
  EXPECT_EQ(response.valueForHTTPHeaderField("content-length"), "12");
  EXPECT_EQ(response.expectedContentLength(), 12);
}

}  // namespace
}  // namespace platform

TEST(HTTPURLResponseTest, ReasonPhrasesFallBackToTheirClass) {
  // Codes without a phrase of their own take that of their hundred: 299 gives Successful, 450
  // Client Error. The codes below 100 and the 600 give an empty text.
  const std::pair<long long, const char*> cases[] = {
      {200, "OK"},           {404, "Not Found"},     {503, "Service Unavailable"},
      {299, "Successful"},   {450, "Client Error"},  {599, "Server Error"},
      {100, "Continue"},     {199, "Informational"}, {99, ""},
      {600, ""},             {-1, ""},               {0, ""}};
  for (const auto& [code, phrase] : cases) {
    EXPECT_EQ(platform::NSHTTPURLResponse::localizedStringForStatusCode(code), phrase) << code;
  }
}
