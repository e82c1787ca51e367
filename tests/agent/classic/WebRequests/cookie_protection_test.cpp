/*
 * Checks that the agent's own cookie, qvOvk, outlives deletion from the shared cookie store while
 * other cookies go as asked. A single deletion is refused up front, whereas a bulk removal by date
 * is let through and the lost cookie is put back afterwards. Both paths obey one process-wide
 * pause switch, and both report what they did in the log, which the tests read through linesWith.
 * The hooks must be installed before a test touches the store, which the fixture's SetUp sees to.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_nshttp_cookie_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/url/http_cookie_storage.h"
#include "tests/agent/classic/WebRequests/web_request_fixture.h"

namespace qvx::testing {
namespace {

using platform::NSHTTPCookie;
using platform::NSHTTPCookieRef;
using platform::NSHTTPCookieStorage;

NSHTTPCookieRef cookie(const std::string& name, const std::string& value, const std::string& domain,
                       const std::string& path = "/") {
  // The made cookie is copied into a shared object because the expiry date is set afterwards, on
  // the object itself.
  auto made = std::make_shared<NSHTTPCookie>(*NSHTTPCookie::make(name, value, domain, path, true));
  made->expiresDate = platform::Date(2000000000.0);
  return made;
}

std::vector<std::string> namesIn(NSHTTPCookieStorage& store) {
  std::vector<std::string> names;
  for (const auto& c : store.cookies()) names.push_back(c->name + "@" + c->domain);
  return names;
}

class CookieProtectionTest : public WebRequestTest {
 protected:
  // The shared store and the pause switch both outlive a test, so each test starts by emptying the
  // one and resetting the other. Otherwise a kept qvOvk would spoil the next test's cookie counts.
  void SetUp() override {
    WebRequestTest::SetUp();
    shared_->removeAllCookiesForTesting();
    QVXNSHTTPCookieStorage::setPauseDeletionPrevention(false);
    QVXNSHTTPCookieStorage::install();
  }
  std::shared_ptr<NSHTTPCookieStorage> shared_ = NSHTTPCookieStorage::sharedHTTPCookieStorage();
};

// Each row stores one cookie, deletes it under the given pause state and checks both the store and
// the log. The last row shows that the pause line is logged for an unprotected cookie as well,
// while the first shows silence for it outside a pause.
TEST_F(CookieProtectionTest, OnlyTheAgentCookieSurvivesASingleDeletionAndOnlyOutsideAPause) {
  struct Case {
    const char* name;
    bool paused;
    bool kept;
    const char* line;  // none: no line
  };
  const Case cases[] = {
      {"session", false, false, nullptr},
      {"qvOvk", false, true, "tried to delete protected cookie -> preventing: "},
      {"qvOvk", true, false, "protected cookie deletion prevention paused -> deleting: "},
      {"session", true, false, "protected cookie deletion prevention paused -> deleting: "},
  };
  for (const auto& c : cases) {
    // Log lines add up over the rows, so each row is judged by the growth since this count.
    const std::size_t before = linesWith("cookie").size();
    const auto stored = cookie(c.name, "secret-value", "example.com");
    shared_->setCookie(stored);
    QVXNSHTTPCookieStorage::setPauseDeletionPrevention(c.paused);
    shared_->deleteCookie(stored);
    QVXNSHTTPCookieStorage::setPauseDeletionPrevention(false);
    EXPECT_EQ(shared_->cookies().size(), c.kept ? 1u : 0u) << c.name << c.paused;
    const auto lines = linesWith("cookie");
    if (c.line == nullptr) {
      EXPECT_EQ(lines.size(), before) << c.name;
    } else {
      // An assertion rather than an expectation, because lines.back() below needs at least one
      // line.
      ASSERT_EQ(lines.size(), before + 1) << c.name;
      EXPECT_NE(lines.back().find(std::string(c.line) + "<NSHTTPCookie " + c.name +
                                  "; domain=example.com; path=/>"),
                std::string::npos)
          << lines.back();
    }
    // The second row leaves its cookie in the store, and the next row expects to count from zero.
    shared_->removeAllCookiesForTesting();
  }
  for (const auto& line : linesWith("cookie")) {
    EXPECT_EQ(line.find("secret-value"), std::string::npos) << line;
  }
}

TEST_F(CookieProtectionTest, ABulkRemovalPutsBackTheAgentCookieAsItWas) {
  const auto agent = cookie("qvOvk", "1_2-3_app_m", "example.com", "/app");
  shared_->setCookie(agent);
  shared_->setCookie(cookie("session", "s", "example.com"));
  // Date 0 lies before both cookies were stored, so both fall under the removal. One cookie left
  // means that only qvOvk was restored.
  shared_->removeCookiesSinceDate(platform::Date(0));
  ASSERT_EQ(shared_->cookies().size(), 1u);
  const auto restored = shared_->cookies().front();
  EXPECT_EQ(restored->name, "qvOvk");
  EXPECT_EQ(restored->domain, "example.com");
  EXPECT_EQ(restored->path, "/app");
  EXPECT_EQ(restored->value, "1_2-3_app_m");
  EXPECT_EQ(restored->expiresDate, agent->expiresDate);
  EXPECT_EQ(linesWith("deleted protected cookie -> restore: ").size(), 1u);
  EXPECT_TRUE(linesWith("1_2-3_app_m").empty());
}

TEST_F(CookieProtectionTest, NothingIsPutBackWhilePausedOrWhileTheNameIsStillThere) {
  // Paused: removed, and the line names what was saved.
  shared_->setCookie(cookie("qvOvk", "v", "example.com"));
  QVXNSHTTPCookieStorage::setPauseDeletionPrevention(true);
  shared_->removeCookiesSinceDate(platform::Date(0));
  QVXNSHTTPCookieStorage::setPauseDeletionPrevention(false);
  EXPECT_TRUE(shared_->cookies().empty());
  EXPECT_EQ(linesWith("protected cookie deletion prevention paused -> not restoring deleted "
                      "cookies: (<NSHTTPCookie qvOvk; domain=example.com; path=/>)")
                .size(),
            1u);

  // Two domains, only the later one removed: the name is still present, so nothing comes back.
  shared_->setCookie(cookie("qvOvk", "v", "a.example.com"));
  // The clock moves between the two cookies so that a cutoff can separate them. Only b.example.com
  // is stored from that moment on and gets removed.
  clock_->advance(10);
  const platform::Date later = platform::Date::now();
  shared_->setCookie(cookie("qvOvk", "v", "b.example.com"));
  shared_->removeCookiesSinceDate(later);
  EXPECT_EQ(namesIn(*shared_), std::vector<std::string>{"qvOvk@a.example.com"});
  EXPECT_TRUE(linesWith("-> restore:").empty());
}

// Both stores hold the same cookie, yet only the shared one is protected. The other store must end
// up empty, and the shared one must not gain a second copy.
TEST_F(CookieProtectionTest, ARemovalFromAnotherStoreRestoresNothingIntoIt) {
  auto other = platform::create<NSHTTPCookieStorage>();
  other->setCookie(cookie("qvOvk", "v", "example.com"));
  shared_->setCookie(cookie("qvOvk", "v", "example.com"));
  other->removeCookiesSinceDate(platform::Date(0));
  EXPECT_TRUE(other->cookies().empty());
  EXPECT_EQ(namesIn(*shared_), std::vector<std::string>{"qvOvk@example.com"});
  EXPECT_TRUE(linesWith("-> restore:").empty());
}

}  // namespace
}  // namespace qvx::testing
