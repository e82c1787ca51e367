/*
 * Exercises the tagging of URL requests, which adds a tag header and annotations that tie a
 * request to the agent's records. Tagging happens inside the platform's own creators and in
 * setURL:, so the tests mostly just create or change a request and look at what it carries.
 * Whether a request is tagged depends on its URL, capture status, privacy level, configured beacon
 * address, filters, marker headers and class. Tag and annotations belong together: a new URL
 * renews them, and a mutable copy takes them along.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/runtime_functions.h"
#include "tests/agent/classic/WebRequests/web_request_fixture.h"

namespace qvx::testing {
namespace {

using platform::Id;
using platform::NSMutableURLRequestObject;
using platform::NSURLRequestCachePolicy;
using platform::NSURLRequestObject;
using platform::URL;
namespace ann = request_annotations;

// Adds the tagging hooks to the web request fixture. The base SetUp runs first, so the hooks go in
// once its environment stands.
class RequestTaggingTest : public WebRequestTest {
 protected:
  void SetUp() override {
    WebRequestTest::SetUp();
    QVXURLRequestTagging::install();
  }

  // Whether the request carries the tag and all five annotations.
  static bool fullyTagged(const Id& request) {
    // Every part must be there for a true result, so false may also mean a half-tagged request.
    // Tests that expect no tagging therefore check tagOf on its own as well.
    return tagOf(request) && annotation<uint32_t>(request, ann::requestIdKey) &&
           annotation<int64_t>(request, ann::threadIdKey) &&
           annotation<int64_t>(request, ann::parentTagIdKey) &&
           annotation<int32_t>(request, ann::filterIdKey) &&
           annotation<std::shared_ptr<QVXSessionInfo>>(request, ann::sessionInfoKey);
  }
};

// Runs every creator against every URL. The creators call one another inside the platform or stand
// alone, and the outcome must not depend on which one the app picked.
TEST_F(RequestTaggingTest, EveryCreatorTagsTheRequestsItMayTag) {
  using Creator = std::function<Id(const URL&)>;
  const std::pair<const char*, Creator> creators[] = {
      {"requestWithURL:",
       [](const URL& u) { return NSURLRequestObject::requestWithURL(NSURLRequestObject::staticClass(), u); }},
      {"requestWithURL:cachePolicy:timeoutInterval:",
       [](const URL& u) {
         return NSURLRequestObject::requestWithURL(
             NSURLRequestObject::staticClass(), u,
             NSURLRequestCachePolicy::reloadIgnoringLocalCacheData, 5);
       }},
      {"initWithURL:",
       [](const URL& u) {
         return NSURLRequestObject::initWithURL(NSURLRequestObject::staticClass()->allocInstance(), u);
       }},
      {"initWithURL:cachePolicy:timeoutInterval:",
       [](const URL& u) {
         return NSURLRequestObject::initWithURL(
             NSURLRequestObject::staticClass()->allocInstance(), u,
             NSURLRequestCachePolicy::useProtocolCachePolicy, 5);
       }},
      {"mutable requestWithURL:",
       [](const URL& u) {
         // The class passed in decides what is built, so this reaches the same creator through the
         // mutable subclass.
         return NSURLRequestObject::requestWithURL(NSMutableURLRequestObject::staticClass(), u);
       }},
  };
  struct Case {
    const char* url;
    bool tagged;
  };
  // The scheme must be http or https in any letter case, and a host must be present. The beacon's
  // address is left out so that the agent does not measure its own traffic, but another path on
  // the same host is tagged as usual.
  const Case cases[] = {
      {"http://api.example.com/items", true},
      {"HTTPS://api.example.com/items", true},
      {"ftp://api.example.com/items", false},
      {"http:///items", false},
      {"https://beacon.example.com/mbeacon", false},
      {"https://beacon.example.com/other", true},
  };
  for (const auto& [creatorName, create] : creators) {
    for (const auto& c : cases) {
      const auto parsed = URL::string(c.url);
      ASSERT_TRUE(parsed) << c.url;
      const Id made = create(*parsed);
      ASSERT_TRUE(made) << creatorName;
      EXPECT_EQ(fullyTagged(made), c.tagged) << creatorName << " " << c.url;
      // Not being fully tagged is weaker than having no tag, so the untagged rows need this check
      // too.
      EXPECT_EQ(tagOf(made).has_value(), c.tagged) << creatorName << " " << c.url;
      // A tagged request comes back mutable, whatever was initialised.
      if (c.tagged) {
        EXPECT_TRUE(made->isKindOfClass(NSMutableURLRequestObject::staticClass())) << creatorName;
      }
    }
  }
  // Capture off, or a privacy level without performance data: nothing is tagged.
  globals_->setCapturingStatus(false);
  EXPECT_FALSE(tagOf(request("http://api.example.com/items")));
  // Capture goes back on before the privacy level changes, so that the second refusal can only
  // come from the privacy level.
  globals_->setCapturingStatus(true);
  setPrivacy(true, 0);
  EXPECT_FALSE(tagOf(request("http://api.example.com/items")));
}

// The beacon address is kept per configuration: a changed beacon URL counts from the next request.
TEST_F(RequestTaggingTest, TheBeaconAddressFollowsAConfigurationChange) {
  // The query does not matter for the comparison: this address still counts as the beacon with x=1
  // attached.
  const char* oldBeacon = "https://beacon.example.com/mbeacon?x=1";
  const char* newBeacon = "https://collector.example.net/rb/mbeacon";
  EXPECT_FALSE(tagOf(request(oldBeacon)));
  EXPECT_TRUE(tagOf(request(newBeacon)));
  setProperties({{"QVXBeaconURL", platform::Value("https://collector.example.net/rb/mbeacon")}});
  // The two addresses swap roles: the old one is now an ordinary URL, and the new one is left
  // alone.
  EXPECT_TRUE(tagOf(request(oldBeacon)));
  EXPECT_FALSE(tagOf(request(newBeacon)));
  setProperties({{"QVXBeaconURL", platform::Value("")}});
  EXPECT_TRUE(tagOf(request(newBeacon)));
}

TEST_F(RequestTaggingTest, MarkedRequestsStayUntouched) {
  for (const auto& [field, value] : {std::pair<const char*, const char*>{"x-quorvane", ""},
                                     {"x-qvc", "1"}}) {
    // The request starts without a URL, so that the marker header is in place before setURL: gets
    // its chance to tag.
    auto marked = platform::alloc<NSMutableURLRequestObject>();
    NSURLRequestObject::initWithURL(marked, std::nullopt);
    marked->setValue(std::string(value), field);
    marked->setURL(url("http://api.example.com/a"));  // tags the request unless it is marked
    const bool emptyTag = std::string(field) == "x-quorvane";
    // setURL: drops the request's tag first, so an empty one no longer protects it there.
    EXPECT_EQ(tagOf(marked).has_value(), emptyTag) << field;
    const Id fresh = platform::alloc<NSMutableURLRequestObject>();
    NSURLRequestObject::initWithURL(fresh, std::nullopt);
    // URL and marker are written straight into the request's value, not through setURL:, so no
    // tagging takes place before the explicit call below.
    std::dynamic_pointer_cast<NSMutableURLRequestObject>(fresh)->update(
        [&](platform::NSMutableURLRequest& v) {
          v.setURL(url("http://api.example.com/a"));
          v.setValue(std::string(value), field);
        });
    // The very same object must come back, not an equal copy, with its header value unchanged and
    // no request id attached.
    EXPECT_EQ(QVXURLRequestTagging::createTaggedRequestFromRequest(fresh), fresh);
    EXPECT_EQ(std::dynamic_pointer_cast<NSURLRequestObject>(fresh)->valueForHTTPHeaderField(field),
              std::string(value));
    EXPECT_FALSE(annotation<uint32_t>(fresh, ann::requestIdKey)) << field;
  }
}

TEST_F(RequestTaggingTest, AFilteredURLKeepsOnlyItsFilterIdAndANewURLGetsANewTag) {
  // The pattern matches anywhere in the URL and regardless of case, so it catches
  // PRIVATE.example.com as well.
  setFilters({"private\\.example"});
  const Id filtered = request("https://PRIVATE.example.com/x");
  EXPECT_FALSE(tagOf(filtered));
  EXPECT_EQ(annotation<int32_t>(filtered, ann::filterIdKey), 4);
  EXPECT_FALSE(annotation<int64_t>(filtered, ann::parentTagIdKey));
  EXPECT_FALSE(annotation<uint32_t>(filtered, ann::requestIdKey));
  // Each creator level finds no tag on a filtered request and looks again.
  EXPECT_FALSE(linesWith("Tagged request: ").empty());

  // The query carries a recognisable value so that the log check at the end can tell whether it
  // leaked.
  auto moved = std::dynamic_pointer_cast<NSMutableURLRequestObject>(
      request("https://api.example.com/a?token=secret"));
  const auto first = tagOf(moved);
  ASSERT_TRUE(first);
  moved->setURL(url("https://api.example.com/b"));
  const auto second = tagOf(moved);
  ASSERT_TRUE(second);
  // Field 8 of the tag holds the request id, as the comparison with the annotation below shows. A
  // new URL makes a new request for the agent, so the id must differ and the annotation must
  // follow it.
  EXPECT_NE(tagField(*first, 8), tagField(*second, 8));
  const auto requestId = annotation<uint32_t>(moved, ann::requestIdKey);
  ASSERT_TRUE(requestId);
  EXPECT_EQ(std::to_string(*requestId), tagField(*second, 8));
  // Moving to a filtered URL has to remove the existing tag, not just skip adding a new one.
  moved->setURL(url("https://private.example.com/c"));
  EXPECT_FALSE(tagOf(moved));
  // The log lists header names, never the tag's value or the query.
  for (const auto& line : linesWith("Tagged request: ")) {
    EXPECT_EQ(line.find("token=secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("MT_3_"), std::string::npos) << line;
  }
}

// The copy shares the original's request id instead of drawing a new one, so both still stand for
// the same request.
TEST_F(RequestTaggingTest, AMutableCopyKeepsTheTagAndAnnotations) {
  const Id original = request("https://api.example.com/a");
  const Id copy = std::dynamic_pointer_cast<NSURLRequestObject>(original)->mutableCopy();
  EXPECT_EQ(tagOf(copy), tagOf(original));
  EXPECT_EQ(annotation<uint32_t>(copy, ann::requestIdKey),
            annotation<uint32_t>(original, ann::requestIdKey));
  EXPECT_TRUE(fullyTagged(copy));
}

TEST_F(RequestTaggingTest, AppSubclassesAreTaggedOnlyWhenAllowed) {
  // Registers a subclass with the runtime, as an app would. It overrides nothing, so only its
  // class sets it apart from a plain mutable request.
  platform::Class* appRequest =
      platform::ClassBuilder<>("MyApp.SignedRequest", NSMutableURLRequestObject::staticClass())
          .registerClass();
  const auto make = [appRequest] {
    return NSURLRequestObject::requestWithURL(appRequest, *URL::string("https://api.example.com/a"));
  };
  const Id refused = make();
  EXPECT_FALSE(tagOf(refused));
  EXPECT_FALSE(linesWith("NSURLRequest subclass is detected, will not tag").empty());
  setProperties({{"QVXSubclassTagging", platform::Value(true)}});
  const Id allowed = make();
  EXPECT_TRUE(tagOf(allowed));
  // Tagging must not swap the app's class for the platform's mutable request, or the app would
  // lose its own behaviour.
  EXPECT_EQ(platform::object_getClass(allowed), appRequest);
}

TEST_F(RequestTaggingTest, ConcurrentFirstTaggingsInstallTheCopyHookOnce) {
  // The hook stays for the process: after an earlier test's tagging it is in place, and no
  // tagging may attempt it again.
  const bool installedBefore = platform::class_respondsToSelector(
      NSURLRequestObject::staticClass(), platform::Sel::named("mutableCopyWithZone_tagged:"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each one writes its own element and the vector never
  // moves. No lock is needed, and the elements are read only after the joins.
  std::vector<Id> made(8);
  for (std::size_t i = 0; i < made.size(); ++i) {
    threads.emplace_back([&made, i] { made[i] = request("https://api.example.com/t"); });
  }
  for (auto& t : threads) t.join();
  // A set drops duplicates, so a size equal to the number of requests proves that no two threads
  // got the same id.
  std::set<std::string> requestIds;
  for (const Id& m : made) {
    ASSERT_TRUE(fullyTagged(m));
    requestIds.insert(tagField(*tagOf(m), 8));
  }
  EXPECT_EQ(requestIds.size(), made.size());
  EXPECT_EQ(linesWith("tag_mutableCopyWithZone ==> attempting to swapInstanceMethod").size(),
            installedBefore ? 0u : 1u);
}

}  // namespace
}  // namespace qvx::testing
