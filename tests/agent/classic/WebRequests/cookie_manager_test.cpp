/*
 * Tests how session cookies reach the shared cookie storage and how the script that sets them in a
 * web view is generated. The manager is given plain and secure domains, adds its fixed entries and
 * the host of the agent controller's beacon endpoint, and writes a cookie for each domain. The
 * same lists appear as quoted text inside the script, which is compared character by character.
 * Manager and storage are shared by the whole process, so the fixture resets both before a test. A
 * hook on the storage's delete method observes how old cookies are removed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_cookie_manager.h"
#include "agent/classic/Quorvane/WebRequests/qvx_nshttp_cookie_storage.h"
#include "platform/runtime/runtime_functions.h"
#include "tests/agent/classic/Communication/config_fixture.h"

namespace qvx::testing {
namespace {

using platform::NSHTTPCookieRef;
using platform::NSHTTPCookieStorage;

class EndpointController final : public QVXAgentController {
 public:
  QVXApplicationSettings application() const override { return {"app_id", "Demo", std::nullopt}; }
  std::string agentApiVersion() const override { return "1"; }
  void refreshSampleRate() override {}
  std::string rumConfigBeaconEndpoint() const override { return endpoint; }
  // Only the host of this URL, beacon.example.net, ends up among the domains; port and path are
  // dropped. Tests may change the member to try another endpoint.
  std::string endpoint = "https://beacon.example.net:8443/mbeacon";
};

// Records, for every deletion the storage receives, whether the cookie protection was paused.
class DeletionHook {
 public:
  DeletionHook() {
    method_ = platform::class_getInstanceMethod(NSHTTPCookieStorage::staticClass(),
                                                QVX_SEL("deleteCookie:"));
    original_ = method_->implementation();
    // The callback captures the original implementation and a pointer to the list rather than the
    // hook itself.
    const platform::Imp original = original_;
    auto* paused = &paused_;
    platform::method_setImplementation(
        method_, platform::makeImp([paused, original](NSHTTPCookieStorage& self, NSHTTPCookieRef c) {
          // The state is read before the original runs, while the deletion is still pending. The
          // call is then forwarded, so cookies really are deleted while the hook is in place.
          paused->push_back(QVXNSHTTPCookieStorage::isDeletionPreventionPaused());
          platform::callImplementation<void>(original, &self, QVX_SEL("deleteCookie:"), c);
        }));
  }
  // The installed callback points into this object, so the original must be back before the list
  // is destroyed.
  ~DeletionHook() { platform::method_setImplementation(method_, original_); }
  const std::vector<bool>& paused() const { return paused_; }

 private:
  platform::Method* method_;
  platform::Imp original_;
  std::vector<bool> paused_;
};

class CookieManagerTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    QVXCookieManager::resetForTesting();
    storage_->removeAllCookiesForTesting();
    // With this setting the support script reports dataCollectionLevel 2 and crash reporting opted
    // in as 1.
    setPrivacy(false);
  }
  void TearDown() override { storage_->removeAllCookiesForTesting(); }

  std::shared_ptr<QVXSessionInfo> session(uint32_t id, int32_t sequence) {
    auto record = QVXSessionInfo::createWithVisitorId(42, id, sequence);
    record->setApplId("app_id");
    return record;
  }
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const auto& c : storage_->cookies()) {
      // One cookie reads as name=value@domain and path, with " secure" at the end when the flag is
      // set, so a whole storage can be compared as a list of strings.
      out.push_back(c->name + "=" + c->value + "@" + c->domain + c->path + (c->secure ? " secure" : ""));
    }
    return out;
  }

  std::shared_ptr<EndpointController> controller_ = std::make_shared<EndpointController>();
  std::shared_ptr<NSHTTPCookieStorage> storage_ = NSHTTPCookieStorage::sharedHTTPCookieStorage();
  // Fetched when the fixture is constructed, which is before SetUp resets the shared state.
  std::shared_ptr<QVXCookieManager> manager_ = QVXCookieManager::instance();
};

TEST_F(CookieManagerTest, SessionCookiesForEveryDomainAreReplacedNotAdded) {
  QVXGlobals::sharedInstance()->setAgentController(controller_);
  manager_->setDomains(std::vector<std::string>{"shop.example.com"}, std::vector<std::string>{"pay.example.com"});
  // The given domain comes first, then three fixed entries, then the agent host. The secure domain
  // is not part of this list.
  EXPECT_EQ(manager_->domains(), (std::vector<std::string>{"shop.example.com", "file://", "localhost",
                                                           ".^filecookies^", "beacon.example.net"}));
  EXPECT_EQ(manager_->agentHost(), "beacon.example.net");

  manager_->setSupportCookiesForSession(session(7, 2));
  // Five plain domains and one secure domain make six cookies with the same value. The path is /
  // throughout, and the underscore in the application id is escaped as %5F.
  const std::vector<std::string> first{
      "qvOvk=42_7-2_app%5Fid_m@shop.example.com/", "qvOvk=42_7-2_app%5Fid_m@file:///",
      "qvOvk=42_7-2_app%5Fid_m@localhost/", "qvOvk=42_7-2_app%5Fid_m@.^filecookies^/",
      "qvOvk=42_7-2_app%5Fid_m@beacon.example.net/", "qvOvk=42_7-2_app%5Fid_m@pay.example.com/ secure"};
  EXPECT_EQ(stored(), first);

  // Installed only now, so that it records just the deletions caused by the second session.
  DeletionHook hook;
  manager_->setSupportCookiesForSession(session(8, -1));
  // The count stays at six because the new cookies take the place of the old ones. Sequence -1 is
  // left out of the value, giving 42_8.
  EXPECT_EQ(stored().size(), 6u);
  EXPECT_EQ(stored().front(), "qvOvk=42_8_app%5Fid_m@shop.example.com/");
  // Six deletions, each made while the protection was paused; afterwards it must be active again.
  EXPECT_EQ(hook.paused(), std::vector<bool>(6, true));
  EXPECT_FALSE(QVXNSHTTPCookieStorage::isDeletionPreventionPaused());

  // A session cookie the manager has just written is accepted, while the settings cookie made here
  // and a null cookie are refused.
  EXPECT_TRUE(manager_->shouldStoreThisCookie(storage_->cookies().front()));
  EXPECT_FALSE(manager_->shouldStoreThisCookie(platform::NSHTTPCookie::make("qvOvkSettings", "", "d")));
  EXPECT_FALSE(manager_->shouldStoreThisCookie(nullptr));
}

TEST_F(CookieManagerTest, WithoutControllerTheHostIsMissing) {
  manager_->setDomains(std::nullopt, std::nullopt);
  // Without a controller there is no endpoint to take a host from, so the list ends after the
  // fixed entries and the gap is logged.
  EXPECT_EQ(manager_->domains(), (std::vector<std::string>{"file://", "localhost", ".^filecookies^"}));
  EXPECT_EQ(linesWith("no agent controller set").size(), 1u);
  // An endpoint that yields no host leaves the agent host missing even though a controller is set.
  controller_->endpoint = "not a url";
  QVXGlobals::sharedInstance()->setAgentController(controller_);
  manager_->setDomains(std::nullopt, std::nullopt);
  EXPECT_EQ(manager_->agentHost(), std::nullopt);
}

TEST_F(CookieManagerTest, ScriptDomainTexts) {
  // Without an agent controller: the agent host only as given.
  auto bare = std::make_shared<QVXCookieManager>();
  bare->overrideAgentHostWith("host.example");
  // Before any call to setDomains the list holds the overridden host alone, without the fixed
  // entries.
  EXPECT_EQ(bare->domainsForJSCookies(), R"("host.example")");
  bare->setDomains(std::vector<std::string>{"example"}, std::vector<std::string>{"a", "b"});
  bare->overrideAgentHostWith("Host.Example");
  // The fixed entries are there once setDomains has run, but the host given afterwards does not
  // appear.
  EXPECT_EQ(bare->domainsForJSCookies(), R"("example","file://","localhost",".^filecookies^")");
  EXPECT_EQ(bare->secureDomainsForJSCookies(), R"("a","b")");

  // Hostile domains stay inside their strings.
  bare->setDomains(std::vector<std::string>{"a\"b\\c</script>\xE2\x80\xA8\n"}, std::nullopt);
  // Searching from position 0 makes this a prefix check: only the escaped entry matters here, not
  // the fixed ones after it.
  EXPECT_EQ(bare->domainsForJSCookies().rfind(R"("a\"b\\c\u003C/script>\u2028\u000A",)", 0), 0u)
      << bare->domainsForJSCookies();

  QVXGlobals::sharedInstance()->setAgentController(controller_);
  manager_->setDomains(std::vector<std::string>{"shop.example.com"}, std::nullopt);
  EXPECT_EQ(manager_->domainsForJSCookies(),
            R"("shop.example.com","file://","localhost",".^filecookies^","beacon.example.net")");
  EXPECT_EQ(manager_->secureDomainsForJSCookies(), "");
}

TEST(InterpolationTest, PlaceholdersAreFilledAsWritten) {
  const std::map<std::string, std::string> values{{"A", "1"}, {"B C", "2"}};
  struct Case {
    const char* in;
    const char* out;
  };
  // Spaces, tabs and newlines around a name are ignored, but a space inside it counts, as in "B
  // C". An unknown name is replaced by nothing. An opening without a closing stays as written, and
  // so do closing braces that belong to no placeholder.
  const Case cases[] = {
      {"x{{A}}y", "x1y"},         {"{{ A }}{{\n A\t}}", "11"}, {"{{unknown}}!", "!"},
      {"a{{A", "a{{A"},           {"{{A}}{{", "1{{"},          {"{{ B C }}", "2"},
      {"}}{{A}}}}", "}}1}}"},      {"", ""},                    {"{{}}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(qvx_stringByInterpolationDictionary(c.in, values), c.out) << c.in;
}

TEST_F(CookieManagerTest, SupportScriptIsByteExact) {
  QVXGlobals::sharedInstance()->setAgentController(controller_);
  manager_->setDomains(std::vector<std::string>{"shop.example.com"}, std::vector<std::string>{"pay.example.com"});
  const auto record = session(7, 2);
  // The quote in this value shows that it is escaped both in the variable and in the localStorage
  // call.
  QVXGlobals::sharedInstance()->sessionCache()->setCurrentQvOvkSettings("s\"1");

  // At this level the log statements are left out, and a lone ";" or a wider gap marks their
  // places in the script.
  logger_->setLogLevel(LogLevel::info);
  const std::string quiet = manager_->createHybridSupportScriptForSession(record);
  // Both loops write a cookie only if its value is longer than one character. The secure loop
  // differs from the plain one in its list and in the added "secure;" attribute.
  const std::string expected =
      R"(/*Quorvane monitoring cookies*/try{     ;     qvovk = "42_7-2_app%5Fid_m";     qvovksettings = "s\"1";     dataCollectionLevel = "2";     crashReportingOptedIn = "1";     domains = ["shop.example.com","file://","localhost",".^filecookies^","beacon.example.net"];     secureDomains = ["pay.example.com"];     domains.forEach(function(item, index, array) {     qvOvkFull = "";     qvOvkSettingFull = "";     if (qvovksettings.length > 1) {     qvOvkSettingFull = `qvOvkSettings=${qvovksettings}; path=/; domain=${item}`;     document.cookie = qvOvkSettingFull;          }     if (qvovk.length > 1) {     qvOvkFull = `qvOvk=${qvovk}; path=/; domain=${item}`;     document.cookie = qvOvkFull;          } });     secureDomains.forEach(function(item, index, array) {     qvOvkFull = "";     qvOvkSettingFull = "";     if (qvovksettings.length > 1) {     qvOvkSettingFull = `qvOvkSettings=${qvovksettings}; secure; path=/; domain=${item}`;     document.cookie = qvOvkSettingFull;          }     if (qvovk.length > 1) {     qvOvkFull = `qvOvk=${qvovk}; secure; path=/; domain=${item}`;     document.cookie = qvOvkFull;          } });     ;     ;     localStorage.setItem("qvOvk", "42_7-2_app%5Fid_m");     localStorage.setItem("qvOvkSettings", "s\"1");     ;     var ZazozaVoziv = {incrementActionCount: function() {window.webkit.messageHandlers.ZazozaVoziv.postMessage({"api": "incrementActionCount"});}, getUserPrivacyOptions: function() {return JSON.parse('{"dataCollectionLevel": ' + dataCollectionLevel + ', "crashReportingOptedIn": ' + crashReportingOptedIn + '}');}, applyUserPrivacyOptions: function(level, crashReporting) {window.webkit.messageHandlers.ZazozaVoziv.postMessage({"api":"applyUserPrivacyOptions", "arguments": {"dataCollectionLevel": level, "crashReportingOptedIn": crashReporting}});}};     } catch(qvxex) { console.log("script insert ex: " + qvxex); })";
  EXPECT_EQ(quiet, expected);

  logger_->setLogLevel(LogLevel::all);
  const std::string verbose = manager_->createHybridSupportScriptForSession(record);
  // The verbose script is derived from the quiet one by filling the places of the log statements,
  // which shows that the log level changes nothing else.
  std::string withLogs = expected;
  const auto replaceAll = [&withLogs](const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement is never searched again.
    for (std::size_t pos = withLogs.find(from); pos != std::string::npos;
         pos = withLogs.find(from, pos + to.size())) {
      withLogs.replace(pos, from.size(), to);
    }
  };
  // Five spaces separate the statements of the script; two gaps in a row mean that a statement
  // between them is missing.
  const std::string gap = "     ";
  replaceAll("try{" + gap + ";",
             "try{" + gap +
                 R"(console.log("Cookies injection started. Cookies before: " + decodeURIComponent(document.cookie));     console.log("setting cookies...");)");
  // This pattern and the next occur twice, once in the loop over plain domains and once in the
  // loop over secure ones.
  replaceAll("document.cookie = qvOvkSettingFull;" + gap + gap + "}",
             "document.cookie = qvOvkSettingFull;" + gap +
                 R"(console.log("qvOvkSettings = " + qvOvkSettingFull);)" + gap + "}");
  replaceAll("document.cookie = qvOvkFull;" + gap + gap + "}",
             "document.cookie = qvOvkFull;" + gap + R"(console.log("qvOvkCookie = " + qvOvkFull);)" +
                 gap + "}");
  // Ending the pattern with "localStorage" ties it to the end of the second loop; the first loop
  // is followed by the secure one instead.
  replaceAll("} });" + gap + ";" + gap + ";" + gap + "localStorage",
             "} });" + gap +
                 R"(console.log("Cookies injection finished. Cookies after: " + decodeURIComponent(document.cookie));)" +
                 gap +
                 R"(console.log("Local storage injection started. Local storage before: " + decodeURIComponent(JSON.stringify(localStorage)));     console.log("setting local storage...");)" +
                 gap + "localStorage");
  replaceAll(");" + gap + ";" + gap + "var ZazozaVoziv",
             ");" + gap +
                 R"(console.log("Local storage injection finished. Local storage after: " + decodeURIComponent(JSON.stringify(localStorage)));)" +
                 gap + "var ZazozaVoziv");
  EXPECT_EQ(verbose, withLogs);
}

}  // namespace
}  // namespace qvx::testing
