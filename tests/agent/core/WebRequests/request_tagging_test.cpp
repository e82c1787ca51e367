/*
 * Tests how the instrumentor tags requests, first by calling tag() directly and then through the
 * hooks that call it when a request is made or copied. A tagged request carries the provider's
 * value in "x-quorvane" and has a registry entry under that value, by which it can be found again.
 * Trace headers depend on the gen3 switch and on what the app has set itself. Refusals are judged
 * by what is left behind: headers, entries, provider calls and log lines.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/WebRequests/url_request_texts.h"
#include "agent/ios-core/WebRequests/web_request_hooks.h"
#include "tests/agent/core/WebRequests/instrumentor_fixture.h"

namespace qvx {
namespace {

constexpr const char* kAppTraceparent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

using RequestTaggingTest = InstrumentorFixture;

TEST_F(RequestTaggingTest, OnlyMonitoredRequestsAreTaggedAndRegistered) {
  struct Case {
    std::optional<std::string> url;
    bool tagged;
    std::optional<std::string> optOut = std::nullopt;  // an "x-qvc" value
    bool capturing = true;
  };
  // The beacon address is recognised despite a query or the plain http scheme, but another path on
  // the same host is tagged. The opt-out header counts by its presence, so even an empty value
  // works. Schemes are compared without regard to case.
  const std::vector<Case> cases = {
      {"https://beacon.test/mbeacon?x=1", false},
      {"http://beacon.test/mbeacon", false},
      {"https://app.test/a", false, ""},
      {"ftp://app.test/a", false},
      {"file:///tmp/a", false},
      {"ws://app.test/a", false},
      {std::nullopt, false},
      {"https://app.test/a", false, std::nullopt, false},
      {"https://api.filtered.test/a", false},
      {"https://beacon.test/other", true},
      {"HTTPS://app.test/a", true},
      {"Http://app.test/a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.value_or("no URL"));
    setCapturing(c.capturing);
    // The helper needs some URL, so the case without one starts from a valid address and clears it
    // afterwards.
    auto request = c.url ? mutableRequest(*c.url) : mutableRequest("https://x.test/");
    if (!c.url) request->setURL(std::nullopt);
    if (c.optOut) request->setValue(*c.optOut, "x-qvc");
    logger->take();
    EXPECT_EQ(instrumentor->tag(request), request);
    const auto tag = request->valueForHTTPHeaderField("x-quorvane");
    EXPECT_EQ(tag.has_value(), c.tagged);
    if (c.tagged) {
      EXPECT_TRUE(registry->item(*tag));
    } else {
      // Leaving a request alone is normal for these cases, so nothing is logged.
      EXPECT_TRUE(logger->lines().empty());
    }
  }
}

TEST_F(RequestTaggingTest, RefusedTagsLeaveTheRequestAndRegistryAlone) {
  // Already tagged by the app: kept, no second entry, the provider is not asked.
  auto own = mutableRequest("https://app.test/own");
  own->setValue("app-tag", "x-quorvane");
  instrumentor->tag(own);
  EXPECT_EQ(own->valueForHTTPHeaderField("x-quorvane"), "app-tag");
  EXPECT_FALSE(registry->item("app-tag"));
  EXPECT_EQ(tagsMade.load(), 0);

  // An immutable request: the provider is asked, its value goes unused.
  auto immutable = immutableRequest("https://app.test/immutable");
  instrumentor->tag(immutable);
  // The value is fetched before the request turns out to be unwritable, so "tag-1" is used up
  // without an entry.
  EXPECT_EQ(tagsMade.load(), 1);
  EXPECT_FALSE(registry->item("tag-1"));
  EXPECT_TRUE(logger->contains("warning: Request " + requestText(*immutable) +
                               " is not mutable, cannot tag in init(), will attempt tagging again "
                               "in mutableCopy() or in resume()"));

  // The provider's tag is already registered.
  registry->add("tag-2");
  // With "tag-1" gone the provider now answers "tag-2", which collides with the entry added by
  // hand.
  auto duplicate = mutableRequest("https://app.test/duplicate");
  instrumentor->tag(duplicate);
  EXPECT_FALSE(duplicate->valueForHTTPHeaderField("x-quorvane"));

  // The provider answers nothing (privacy level).
  instrumentor->set2ndGenHeaderProvider([] { return std::optional<std::string>(""); });
  // An empty answer counts as no tag, so the header is not written with an empty value.
  auto untagged = mutableRequest("https://app.test/untagged");
  instrumentor->tag(untagged);
  EXPECT_FALSE(untagged->valueForHTTPHeaderField("x-quorvane"));

  // No provider registered yet.
  instrumentor->set2ndGenHeaderProvider(nullptr);
  auto early = mutableRequest("https://app.test/early");
  instrumentor->tag(early);
  EXPECT_FALSE(early->valueForHTTPHeaderField("x-quorvane"));

  // Only the duplicate and the missing provider are reported this way; the immutable request and
  // the empty answer are not.
  EXPECT_EQ(logger->selfMonitoringNames(),
            (std::vector<std::string>{"CoreAgentErrorDuplicated2ndGenHeader",
                                      "CoreAgentError2ndGenHeaderProviderNil"}));
  EXPECT_EQ(registry->count(), 1u);  // only the entry added by hand
}

TEST_F(RequestTaggingTest, TraceHeadersFollowTheEventPipelineSwitchAndTheAppsOwnContext) {
  struct Case {
    bool gen3;
    std::optional<std::string> traceparent;  // what the app set
    // What the request carries afterwards: the app's value, a new one, or none.
    enum { kept, added, none } expectedParent;
    bool tracestate;
  };
  // A valid traceparent from the app is kept whatever the switch says, and the tracestate is
  // written to match. A malformed one is replaced only while the switch is on; otherwise both
  // headers stay as the app set them.
  const std::vector<Case> cases = {
      {true, std::nullopt, Case::added, true},   {false, std::nullopt, Case::none, false},
      {true, kAppTraceparent, Case::kept, true}, {false, kAppTraceparent, Case::kept, true},
      {true, "00-zz-yy-01", Case::added, true},  {false, "00-zz-yy-01", Case::kept, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gen3) + " " + c.traceparent.value_or("none"));
    config->gen3 = c.gen3;
    auto request = mutableRequest("https://app.test/trace");
    if (c.traceparent) request->setValue(*c.traceparent, "traceparent");
    // Set in every case, so finding it unchanged later proves that the header was not touched.
    request->setValue("foreign=1", "tracestate");
    instrumentor->tag(request);
    const auto tag = request->valueForHTTPHeaderField("x-quorvane");
    // The switch governs the trace headers alone: the tag is there in all six cases.
    ASSERT_TRUE(tag);
    const auto parent = request->valueForHTTPHeaderField("traceparent");
    switch (c.expectedParent) {
      case Case::kept: EXPECT_EQ(parent, c.traceparent); break;
      case Case::added:
        ASSERT_TRUE(parent);
        // Fields of 2, 32, 16 and 2 characters with three dashes make 55.
        EXPECT_EQ(parent->size(), 55u);
        EXPECT_NE(parent, c.traceparent);
        break;
      case Case::none: EXPECT_FALSE(parent); break;
    }
    const auto state = request->valueForHTTPHeaderField("tracestate");
    if (c.tracestate) {
      ASSERT_TRUE(state);
      // The agent's own entry has to come first in the list.
      EXPECT_EQ(state->rfind("pfx@qvr=", 0), 0u) << *state;
      // The hint is recorded exactly when the agent writes the tracestate.
      EXPECT_TRUE(registry->item(*tag)->traceContextHint);
    } else {
      EXPECT_EQ(state, "foreign=1");
      EXPECT_FALSE(registry->item(*tag)->traceContextHint);
    }
  }
}

TEST_F(RequestTaggingTest, TheRequestHooksTagAtInitialisationAndCopy) {
  // From here on the test does not call tag() itself, so any tag found comes from the hooks.
  installWebRequestHooks();
  auto made = mutableRequest("https://app.test/made");
  EXPECT_TRUE(made->valueForHTTPHeaderField("x-quorvane"));

  auto immutable = immutableRequest("https://app.test/immutable");
  EXPECT_FALSE(immutable->valueForHTTPHeaderField("x-quorvane"));
  // The immutable original could not take the header, so its mutable copy is the next chance to
  // tag the request.
  auto copy = std::dynamic_pointer_cast<platform::NSURLRequestObject>(immutable->mutableCopy());
  ASSERT_TRUE(copy);
  const auto tag = copy->valueForHTTPHeaderField("x-quorvane");
  ASSERT_TRUE(tag);
  EXPECT_TRUE(registry->item(*tag));

  // A provider that throws costs the agent the tag, never the app its request.
  instrumentor->set2ndGenHeaderProvider([]() -> std::optional<std::string> {
    throw std::runtime_error("provider failed");
  });
  auto unlucky = mutableRequest("https://app.test/unlucky");
  ASSERT_TRUE(unlucky);
  EXPECT_FALSE(unlucky->valueForHTTPHeaderField("x-quorvane"));

  removeWebRequestHooks();
  // The provider works again, so a missing tag can only mean that the hooks are gone.
  instrumentor->set2ndGenHeaderProvider([] { return std::optional<std::string>("after"); });
  EXPECT_FALSE(mutableRequest("https://app.test/after")->valueForHTTPHeaderField("x-quorvane"));
}

TEST_F(RequestTaggingTest, LogLinesNameHeadersAndURLsWithoutTheirSecrets) {
  // Keeps trace headers off the request, so the list of header names below is exact.
  config->gen3 = false;
  auto request = mutableRequest("https://user:pw@app.test/p?token=s3cr3t#frag");
  request->setValue("Bearer s3cr3t-auth", "Authorization");
  request->setValue("1", "b-header");
  // Being immutable, it makes tag() log a warning with the request's text, which gives the loop
  // below a line to check.
  auto immutable = immutableRequest("https://app.test/q?token=s3cr3t");
  instrumentor->tag(request);
  instrumentor->tag(immutable);
  // Skips the part before the bracket. What remains shows header names without values, and a URL
  // without user data, query or fragment.
  EXPECT_EQ(requestText(*request).substr(requestText(*request).find("]\n")),
            "]\nurl: https://app.test/p\nheaders: [\"Authorization\", \"b-header\", "
            "\"x-quorvane\"]");
  for (const std::string& line : logger->lines()) {
    // The same text is in the tokens and in the Authorization value, so one search covers them
    // all.
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("pw@"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qvx
