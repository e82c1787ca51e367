/*
 * Exercises the shared cookie storage: replacement and deletion by name, domain and path, deletion
 * through a replaceable runtime method, stores from several threads, and removal by date. The
 * fixture works on one shared object, so it empties it before and after each test. Most results
 * are compared as text made by describe(), in the order in which the storage lists its cookies.
 */
#include "platform/foundation/url/http_cookie_storage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime_functions.h"
#include "platform/runtime/class_builder.h"
#include "platform/time/manual_clock.h"

namespace platform {
namespace {

// Puts each cookie into one string, so a single vector comparison checks contents and order
// together. Domain and path are joined without a separator: localhost with path / gives
// a=1@localhost/.
std::vector<std::string> describe(const std::vector<NSHTTPCookieRef>& cookies) {
  std::vector<std::string> out;
  for (const auto& c : cookies) out.push_back(c->name + "=" + c->value + "@" + c->domain + c->path);
  return out;
}

class CookieStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { storage_->removeAllCookiesForTesting(); }
  void TearDown() override { storage_->removeAllCookiesForTesting(); }
  std::shared_ptr<NSHTTPCookieStorage> storage_ = NSHTTPCookieStorage::sharedHTTPCookieStorage();
};

TEST_F(CookieStorageTest, SameNameDomainAndPathReplaceInPlace) {
  EXPECT_EQ(NSHTTPCookie::make("", "v", "d"), nullptr);
  EXPECT_EQ(NSHTTPCookie::make("n", "v", ""), nullptr);
  for (const char* domain : {"example.com", "file://", ".^filecookies^", "localhost"}) {
    storage_->setCookie(NSHTTPCookie::make("a", "1", domain));
  }
  storage_->setCookie(NSHTTPCookie::make("a", "2", "example.com"));         // replaces
  storage_->setCookie(NSHTTPCookie::make("a", "3", "example.com", "/x"));   // another path
  storage_->setCookie(nullptr);
  // The replaced cookie keeps its first place with the new value 2, while the same name under /x
  // is a separate cookie and goes to the end. The null cookie adds nothing.
  EXPECT_EQ(describe(storage_->cookies()),
            (std::vector<std::string>{"a=2@example.com/", "a=1@file:///", "a=1@.^filecookies^/",
                                      "a=1@localhost/", "a=3@example.com/x"}));
  storage_->deleteCookie(NSHTTPCookie::make("a", "ignored", "file://"));
  storage_->deleteCookie(NSHTTPCookie::make("a", "x", "example.com", "/nowhere"));
  EXPECT_EQ(storage_->cookies().size(), 4u);
  const auto secure = NSHTTPCookie::make("s", "v", "d", "/", true, true);
  EXPECT_TRUE(secure->secure && secure->httpOnly && secure->sessionOnly);
}

TEST_F(CookieStorageTest, DeletionIsARuntimeMessageAHookCanRefuse) {
  Method* method = class_getInstanceMethod(NSHTTPCookieStorage::staticClass(), QVX_SEL("deleteCookie:"));
  ASSERT_NE(method, nullptr);
  const Imp original = method->implementation();
  // The hook sits on the class and not on one object, so it must be undone before other tests
  // delete cookies. It does not call the original, which is why the cookie survives the first
  // deletion.
  method_setImplementation(method, makeImp([](NSHTTPCookieStorage&, NSHTTPCookieRef) {}));
  storage_->setCookie(NSHTTPCookie::make("kept", "1", "d"));
  storage_->deleteCookie(NSHTTPCookie::make("kept", "1", "d"));
  EXPECT_EQ(storage_->cookies().size(), 1u);
  method_setImplementation(method, original);
  storage_->deleteCookie(NSHTTPCookie::make("kept", "1", "d"));
  EXPECT_TRUE(storage_->cookies().empty());
}

TEST_F(CookieStorageTest, ThreadsStoreTogether) {
  std::vector<std::thread> threads;
  // Four threads write the same 50 names, so the storage must end with 50 cookies and not 200.
  // Which thread's value stays is left open.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        storage_->setCookie(NSHTTPCookie::make("c" + std::to_string(i), std::to_string(t), "d"));
        (void)storage_->cookies();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(storage_->cookies().size(), 50u);
}

TEST_F(CookieStorageTest, ABulkRemovalTakesTheCookiesSetSinceTheDate) {
  ScopedManualClock clock(1, 1000.0);
  auto early = std::make_shared<NSHTTPCookie>(*NSHTTPCookie::make("early", "1", "example.com"));
  // An expiry far beyond the removal date shows that the removal goes by when a cookie was set,
  // not by when it expires.
  early->expiresDate = Date(5000.0);
  storage_->setCookie(early);
  clock->advance(10);
  storage_->setCookie(NSHTTPCookie::make("at", "2", "example.com"));
  clock->advance(10);
  storage_->setCookie(NSHTTPCookie::make("late", "3", "example.com"));
  auto other = create<NSHTTPCookieStorage>();
  other->setCookie(NSHTTPCookie::make("elsewhere", "4", "example.com"));
  // The cookies were set at 1000, 1010 and 1020. The date itself counts as inside the range, so
  // removal from 1010 takes "at" and "late"; the second storage keeps its cookie although that was
  // set at 1020 too.
  storage_->removeCookiesSinceDate(Date(1010.0));
  EXPECT_EQ(describe(storage_->cookies()), std::vector<std::string>{"early=1@example.com/"});
  EXPECT_EQ(storage_->cookies().front()->expiresDate, Date(5000.0));
  EXPECT_EQ(describe(other->cookies()), std::vector<std::string>{"elsewhere=4@example.com/"});
}

}  // namespace
}  // namespace platform
