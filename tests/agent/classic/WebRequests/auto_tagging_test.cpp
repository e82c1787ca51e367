/*
 * Tests the texts that tie a web request to the session and action it belongs to, and the rules
 * for when a request gets them. Tags are created from a session, an application id and an action,
 * then compared as text or parsed back into their fields. URL filters can suppress a tag, and
 * header markers on a request decide whether tagging writes, replaces or skips it. Trace headers
 * come from a fake builder registered in the container, so their values are predictable. Log lines
 * are checked as well, both for what they report and for the parts of a request they must not
 * reveal.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_request_tag.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/format.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using platform::Value;

// Accepts "00-…" traceparents and builds fixed headers, echoing what it was given.
class FakeTraceBuilder final : public TraceContextBuilding {
 public:
  bool isHeaderValid(const std::string& traceparent) override {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return traceparent.rfind("00-", 0) == 0;
  }
  TraceContext makeTrace(const std::optional<std::string>& traceparent,
                         const std::optional<std::string>& tracestate) override {
    // A given tracestate follows the fake's own entry after a comma: "app=1" becomes "qv=1,app=1".
    // Without a traceparent a fixed new one is returned.
    return {traceparent.value_or("00-new-01"), "qv=1" + (tracestate ? "," + *tracestate : "")};
  }
};

class AutoTaggingTest : public ActionTest {
 protected:
  void SetUp() override {
    ActionTest::SetUp();
    // The compiled filters outlive a single test, so they are dropped before the property is set
    // to an empty list.
    qvx_auto_tagging_detail::clearFilterCache();
    setFilters({});
    installController();
    controller_->settings.appId = "my_app";
    SingletonScopeContainer::registerInstance<TraceContextBuilding>(traces_);
  }

  static void setFilters(std::vector<Value> filters) {
    setProperties({{"QVXURLFilters", Value(platform::ValueArray(filters.begin(), filters.end()))}});
  }

  static platform::NSMutableURLRequest request(const std::string& url) {
    // The text must parse as a URL, since the result is dereferenced unchecked.
    return platform::NSMutableURLRequest(*platform::URL::string(url));
  }

  std::shared_ptr<FakeTraceBuilder> traces_ = std::make_shared<FakeTraceBuilder>();
};

TEST_F(AutoTaggingTest, TagsCarryTheSessionIdentityApplicationAndAction) {
  struct Case {
    const char* name;
    bool hasSession;
    QVXSessionIdentification identity;
    std::optional<std::string> appId;  // none: no agent controller
    const char* want;
  };
  const QVXSessionIdentification any = QVXSessionIdentification::empty();
  // The session is visitor 873, id 5, sequence 2. An empty identity uses these values; the older
  // identity replaces visitor and session id, but its sequence 7 is ignored in favour of 2.
  // Underscores separate the fields of a tag, so one inside the application id is written as %5F,
  // and a percent sign as %25. Non-ASCII text is escaped byte by byte, and an empty or missing id
  // becomes NA.
  const Case cases[] = {
      {"current session", true, any, "my_app", "MT_3_1_873_5-2_my%5Fapp_12_259_345"},
      {"older identity keeps the current sequence", true, {999, 44, 7}, "my_app",
       "MT_3_1_999_44-2_my%5Fapp_12_259_345"},
      {"no session record", false, any, "my_app", "MT_3_1_0_0-0_my%5Fapp_12_259_345"},
      {"percent", true, any, "a%b", "MT_3_1_873_5-2_a%25b_12_259_345"},
      {"non-ASCII", true, any, "\xC3\xA9", "MT_3_1_873_5-2_%C3%A9_12_259_345"},
      {"empty id", true, any, "", "MT_3_1_873_5-2_NA_12_259_345"},
      {"no id", true, any, std::nullopt, "MT_3_1_873_5-2_NA_12_259_345"},
  };
  for (const Case& c : cases) {
    auto session = std::make_shared<QVXSessionInfo>();
    session->setVisitorId(873);
    session->setSessionId(5);
    session->setSessionSequence(2);
    globals_->sessionCache()->setSessionInfo(c.hasSession ? session : nullptr);
    if (c.appId) {
      controller_->settings.appId = *c.appId;
      globals_->setAgentController(controller_);
    } else {
      globals_->setAgentController(nullptr);
    }
    // The arguments are parent tag, request and thread, while the text puts the thread before the
    // request: 12, 345, 259 is written as 12_259_345.
    const std::string tag = QVXAutoTagging::createMobileTag(12, 345, 259, &c.identity);
    EXPECT_EQ(tag, c.want) << c.name;
    const auto parsed = QVXRequestTag::parse(tag);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->parentTagId, 12) << c.name;
    EXPECT_EQ(parsed->requestId, 345u) << c.name;
    // Without a usable id the tag holds the placeholder NA, so there is no original id to compare
    // with.
    if (c.appId && !c.appId->empty()) {
      EXPECT_EQ(parsed->applicationId, *c.appId) << c.name;
    }
  }
}

// The tag is written without a format pass; at the ends of every field's range it must read as
// the printf form "MT_%d_%ld_%llu_%u-%d_%@_%ld_%ld_%u" does.
TEST(RequestTagTextTest, ReadsAsThePrintfFormAtTheEndsOfEveryRange) {
  using I32 = std::numeric_limits<int32_t>;
  using I64 = std::numeric_limits<int64_t>;
  // The last two rows put the fields at the limits of their types, including negative sequences,
  // where a hand-written number conversion is most likely to go wrong.
  const QVXRequestTag tags[] = {
      {3, 1, 873, 5, 2, "my_app", 12, 259, 345},
      {I32::min(), I64::min(), std::numeric_limits<uint64_t>::max(),
       std::numeric_limits<uint32_t>::max(), -1, "", I64::min(), I64::max(),
       std::numeric_limits<uint32_t>::max()},
      {I32::max(), I64::max(), 0, 0, I32::min(), "a b", -1, 0, 0},
  };
  for (const QVXRequestTag& tag : tags) {
    // The application text is passed separately, so "app" is expected in the output whatever the
    // tag's own application id holds. The casts give the variadic arguments the exact types their
    // conversions name.
    EXPECT_EQ(QVXRequestTagText(tag, "app"),
              platform::format("MT_%d_%ld_%llu_%u-%d_%@_%ld_%ld_%u", tag.protocolVersion,
                               static_cast<long>(tag.serverId),
                               static_cast<unsigned long long>(tag.visitorId), tag.sessionId,
                               tag.sessionSequence, std::string("app"),
                               static_cast<long>(tag.parentTagId), static_cast<long>(tag.threadId),
                               tag.requestId));
  }
}

TEST_F(AutoTaggingTest, ARequestTagNamesItsEnclosingActionOrZero) {
  const auto outside = QVXRequestTag::parse(QVXAutoTagging::shared()->getTagForURL("https://shop.example/a"));
  ASSERT_TRUE(outside);
  // With no action entered, the parent is 0 and the tag still carries the session's visitor id.
  EXPECT_EQ(outside->parentTagId, 0);
  EXPECT_EQ(outside->visitorId, session_->visitorId());

  const auto action = QVXAction::enterActionWithName(std::string("Checkout"));
  ASSERT_TRUE(action);
  QVXTagOutValues out;
  const auto tag = QVXAutoTagging::getTagForURL("https://shop.example/a", &out, std::nullopt);
  ASSERT_TRUE(tag);
  const auto inside = QVXRequestTag::parse(*tag);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->parentTagId, action->tagId());
  // The out values must agree with the tag text, so that a caller can use the ids without parsing
  // it. Filter id 0 means that no filter matched.
  EXPECT_EQ(out.parentTagId, action->tagId());
  EXPECT_EQ(out.requestId, inside->requestId);
  EXPECT_EQ(out.filterId, 0);
  action->leaveAction();
}

TEST_F(AutoTaggingTest, SessionResponseAndCookieTags) {
  auto session = std::make_shared<QVXSessionInfo>();
  session->setVisitorId(873);
  session->setSessionId(5);
  session->setSessionSequence(-1);
  session->setApplId(std::string("my_app"));
  // A negative sequence is left out, giving 873_5; sequence 3 is appended to the session id as
  // 5-3. The cookie tag below omits the sequence even when there is one.
  EXPECT_EQ(QVXAutoTagging::getSessionTag(session.get()), "873_5_my%5Fapp_m");
  session->setSessionSequence(3);
  EXPECT_EQ(QVXAutoTagging::getSessionTag(session.get()), "873_5-3_my%5Fapp_m");
  EXPECT_EQ(QVXAutoTagging::getCookieTag(session.get()), "873_5");
  // Missing ids are not an error: they are printed as "(null)".
  EXPECT_EQ(QVXAutoTagging::getTagForResponse(std::nullopt, std::nullopt), "RT_(null)_(null)");
  EXPECT_EQ(QVXAutoTagging::getTagForResponse(12, 345), "RT_12_345");
}

TEST_F(AutoTaggingTest, FiltersMatchAnywhereInAnyCaseAndABadPatternSwitchesNoneOff) {
  struct Case {
    const char* name;
    std::vector<Value> filters;
    const char* url;
    int32_t want;
    const char* warning;  // a warning expected in the log, or null
  };
  // A match returns 4 and no match returns 0. In the last two rows the first entry is unusable and
  // is reported, but the search goes on and the second entry still matches.
  const Case cases[] = {
      {"any letter case", {Value("shop\\.example")}, "https://API.SHOP.EXAMPLE/x", 4, nullptr},
      {"no match", {Value("other\\.example")}, "https://shop.example/x", 0, nullptr},
      {"empty first", {Value(""), Value("shop")}, "https://shop.example/x", 4,
       "Cannot parse url filter from plist property 'QVXURLFilters'. Filter string is nil or "
       "empty!"},
      {"invalid first", {Value("(shop"), Value("shop")}, "https://shop.example/x", 4,
       "Could not create regular expression to match urlFilters for (shop"},
  };
  for (const Case& c : cases) {
    setFilters(c.filters);
    EXPECT_EQ(QVXAutoTagging::findUrlFilter(c.url), c.want) << c.name;
    if (c.warning) {
      EXPECT_EQ(linesWith(c.warning).size(), 1u) << c.name;
    }
    // Clearing the captured log lets the next row count its own warnings only.
    captured_->clear();
  }

  // The compiled list is kept while the configured one stays; a changed list counts from the next
  // call on, and a bad pattern is reported on every walk.
  const struct {
    std::vector<Value> filters;
    int32_t want;
  } changes[] = {{{Value("shop")}, 4}, {{Value("shop")}, 4}, {{Value("(x"), Value("other")}, 0},
                 {{Value("(x"), Value("other")}, 0}, {{Value("shop")}, 4}, {{}, 0}};
  for (const auto& change : changes) {
    setFilters(change.filters);
    EXPECT_EQ(QVXAutoTagging::findUrlFilter("https://shop.example/x"), change.want);
  }
  // Two rows of changes hold "(x", and their filter list is identical, so the second line shows
  // that the report is repeated even when the list has not changed.
  EXPECT_EQ(linesWith("Could not create regular expression to match urlFilters for (x").size(), 2u);

  setFilters({Value("shop")});
  // The out values start with ids already set, to show that a filtered URL clears them and leaves
  // only the filter id.
  QVXTagOutValues out{1u, 2, std::nullopt};
  EXPECT_FALSE(QVXAutoTagging::getTagForURL("https://u:p@shop.example/p?token=1", &out,
                                            std::nullopt));
  EXPECT_EQ(out.filterId, 4);
  EXPECT_FALSE(out.requestId);
  EXPECT_FALSE(out.parentTagId);
  // The logged URL has lost its user info and query, and the next check makes sure that the query
  // appears in no other captured line.
  EXPECT_EQ(linesWith("URL https://shop.example/p filtered").size(), 1u);
  EXPECT_TRUE(linesWith("token").empty());
  // Scheme, host, port and path are kept; user info, query and fragment are dropped. Text that is
  // not a URL gives an empty string.
  EXPECT_EQ(QVXAutoTagging::loggableURL("https://u:p@h:8443/p?token=1#f"), "https://h:8443/p");
  EXPECT_EQ(QVXAutoTagging::loggableURL("no url at all"), "");
  // A parsed URL shows as its text does.
  for (const char* text : {"https://u:p@h:8443/p?token=1#f", "HTTP://Shop.Example/a%20b/c?q#x",
                           "http://[::1]:8080/v1/", "https://h"}) {
    // The overload for parsed URLs is measured against the one for text, which covers letter case,
    // percent escapes and a bracketed IPv6 host.
    EXPECT_EQ(QVXAutoTagging::loggableURL(*platform::URL::string(text)),
              QVXAutoTagging::loggableURL(std::string(text)))
        << text;
  }
}

TEST_F(AutoTaggingTest, TraceHeadersOnlyWhileEventsAreTaken) {
  struct Case {
    const char* name;
    bool canSchedule;
    std::optional<std::string> traceparent;
    std::optional<std::string> wantTraceparent;
    std::optional<std::string> wantTracestate;
  };
  // A missing traceparent is created and a valid one is passed on, and in both cases the builder's
  // entry goes in front of "app=1". With the pipeline off, or with a traceparent the builder
  // rejects, both headers stay as they were.
  const Case cases[] = {
      {"pipeline off", false, std::nullopt, std::nullopt, "app=1"},
      {"none given", true, std::nullopt, "00-new-01", "qv=1,app=1"},
      {"valid kept", true, "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01",
       "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01", "qv=1,app=1"},
      {"invalid left alone", true, "zz", "zz", "app=1"},
  };
  for (const Case& c : cases) {
    pipeline_->canSchedule = c.canSchedule;
    auto r = request("https://shop.example/a");
    r.setValue(c.traceparent, "traceparent");
    r.setValue(std::string("app=1"), "tracestate");
    QVXAutoTagging::setTraceInfo(r);
    EXPECT_EQ(r.valueForHTTPHeaderField("traceparent"), c.wantTraceparent) << c.name;
    EXPECT_EQ(r.valueForHTTPHeaderField("tracestate"), c.wantTracestate) << c.name;
  }
}

TEST_F(AutoTaggingTest, TaggingRequestsRespectsTheirMarkers) {
  pipeline_->canSchedule = true;
  auto marked = request("https://shop.example/a");
  // An empty tag header that is already present marks the request: the tag stays empty, but trace
  // headers are still added.
  marked.setValue(std::string(), "x-quorvane");
  QVXAutoTagging::tagRequest(marked, nullptr, std::nullopt);
  EXPECT_EQ(marked.valueForHTTPHeaderField("x-quorvane"), std::string());
  EXPECT_EQ(marked.valueForHTTPHeaderField("traceparent"), "00-new-01");

  auto crossPlatform = request("https://shop.example/a");
  // This marker keeps the tag header from being added at all.
  crossPlatform.setValue(std::string("1"), "x-qvc");
  QVXAutoTagging::tagRequest(crossPlatform, nullptr, std::nullopt);
  EXPECT_FALSE(crossPlatform.valueForHTTPHeaderField("x-quorvane"));

  auto tagged = request("https://shop.example/a");
  // A tag with content is no marker. It is replaced by a fresh one, whose request id is also
  // handed out.
  tagged.setValue(std::string("MT_old"), "x-quorvane");
  QVXTagOutValues out;
  QVXAutoTagging::tagRequest(tagged, &out, std::nullopt);
  const auto fresh = QVXRequestTag::parse(*tagged.valueForHTTPHeaderField("x-quorvane"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(out.requestId, fresh->requestId);

  const auto immutable = request("https://shop.example/a");
  // A request wrapped as immutable gets neither header; the attempt only leaves one log line.
  QVXAutoTagging::tagRequest(QVXURLRequestRef::immutable(immutable), nullptr, std::nullopt);
  EXPECT_FALSE(immutable.valueForHTTPHeaderField("x-quorvane"));
  EXPECT_FALSE(immutable.valueForHTTPHeaderField("traceparent"));
  EXPECT_EQ(linesWith("NSURLRequest was not mutable - not tagging").size(), 1u);

  // Only a tag followed by a comma is reset. A plain tag and one with the comma in front are left
  // as they are.
  for (const auto& [value, want] : std::vector<std::pair<std::string, std::string>>{
           {"MT_1,", ""}, {"MT_1", "MT_1"}, {",MT_1", ",MT_1"}}) {
    auto doubled = request("https://u:p@shop.example/a?secret=1");
    doubled.setValue(value, "x-quorvane");
    doubled.setValue(std::string("hidden-value"), "Authorization");
    QVXAutoTagging::doubleTagCleanup(doubled);
    EXPECT_EQ(doubled.valueForHTTPHeaderField("x-quorvane"), want) << value;
  }
  const auto reset = linesWith("resetting request tag to empty");
  // Just one of the three values caused a reset, hence one line. It may name the request's
  // headers, but neither their values nor the URL's query.
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_NE(reset[0].find("Authorization"), std::string::npos);
  EXPECT_EQ(reset[0].find("hidden-value"), std::string::npos);
  EXPECT_EQ(reset[0].find("secret"), std::string::npos);
}

}  // namespace
}  // namespace qvx::testing
