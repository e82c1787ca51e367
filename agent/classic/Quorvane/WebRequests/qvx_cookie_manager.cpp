/*
 * Keeps the domain lists for the agent's session cookie and brings that cookie to web content in
 * two ways: as cookies written into the shared cookie storage, and as a JavaScript text that sets
 * document.cookie and localStorage. setDomains() fills the lists that both ways read, so it has to
 * run before either of them for the configured domains to count. Both take the cookie value from
 * QVXAutoTagging::getSessionTag(). configLock_ guards the lists and the agent host, while a
 * separate mutex guards the shared instance.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_cookie_manager.h"

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_nshttp_cookie_storage.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/text.h"

namespace qvx {

using platform::NSHTTPCookie;
using platform::NSHTTPCookieRef;
using platform::Value;

namespace {

constexpr const char* kSeparator = "     ";
constexpr const char* kQvOvk = "qvOvk";

// Guards the pointer in instanceSlot(), not the manager it points to. The slot lives on the heap
// and is never destroyed, so it can still be reached while static objects are torn down at exit.
std::mutex gInstanceMutex;
std::shared_ptr<QVXCookieManager>& instanceSlot() {
  static auto* slot = new std::shared_ptr<QVXCookieManager>();
  return *slot;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Makes a complete JavaScript string literal, quotes included, ready to be an element of the
// script's domain arrays.
std::string quoted(const std::string& text) { return "\"" + qvx_javaScriptStringEscaped(text) + "\""; }

// The script, one line of statements separated by five spaces.
std::string scriptTemplate() {
  // Builds the loop for one domain list; flags is "secure; " for the secure list and empty for the
  // other. The length checks in the script mean that an empty or one-character value writes no
  // cookie. The ${...} parts are filled in by JavaScript when the page runs, the {{ ... }} parts
  // here by the interpolation.
  const auto loop = [](const char* list, const char* flags) {
    return joined(
        {std::string(list) + ".forEach(function(item, index, array) {", "qvOvkFull = \"\";",
         "qvOvkSettingFull = \"\";", "if (qvovksettings.length > 1) {",
         std::string("qvOvkSettingFull = `qvOvkSettings=${qvovksettings}; ") + flags +
             "path=/; domain=${item}`;",
         "document.cookie = qvOvkSettingFull;", "{{ SETTINGS_COOKIE_LOG }}", "}",
         "if (qvovk.length > 1) {",
         std::string("qvOvkFull = `qvOvk=${qvovk}; ") + flags + "path=/; domain=${item}`;",
         "document.cookie = qvOvkFull;", "{{ OVK_COOKIE_LOG }}", "} });"},
        kSeparator);
  };
  // Everything lands on one line, so each statement must end itself and a "//" comment would
  // swallow the rest. Literal script text must not contain "{{", which the interpolation would
  // take for a placeholder. The privacy values are joined into JSON without quotes: level 2 and
  // opt-in 1 give {"dataCollectionLevel": 2, "crashReportingOptedIn": 1}.
  return joined(
      {"/*Quorvane monitoring cookies*/try{", "{{ INITIAL_COOKIE_LOG }};",
       "qvovk = \"{{ QV_OVK_COOKIE }}\";", "qvovksettings = \"{{ QV_OVK_SETTINGS_COOKIE }}\";",
       "dataCollectionLevel = \"{{ QV_DATA_COLLECTION_LEVEL }}\";",
       "crashReportingOptedIn = \"{{ QV_CRASH_REPORTING_OPTED_IN }}\";",
       "domains = [{{ COOKIES_DOMAINS }}];", "secureDomains = [{{ SECURE_COOKIES_DOMAINS }}];",
       loop("domains", ""), loop("secureDomains", "secure; "), "{{ FINAL_COOKIE_LOG }};",
       "{{ INITIAL_LOCAL_STORAGE_LOG }};",
       "localStorage.setItem(\"qvOvk\", \"{{ QV_OVK_COOKIE }}\");",
       "localStorage.setItem(\"qvOvkSettings\", \"{{ QV_OVK_SETTINGS_COOKIE }}\");",
       "{{ FINAL_LOCAL_STORAGE_LOG }};",
       "var ZazozaVoziv = {incrementActionCount: function() "
       "{window.webkit.messageHandlers.ZazozaVoziv.postMessage({\"api\": \"incrementActionCount\"});}, "
       "getUserPrivacyOptions: function() {return JSON.parse('{\"dataCollectionLevel\": ' + "
       "dataCollectionLevel + ', \"crashReportingOptedIn\": ' + crashReportingOptedIn + '}');}, "
       "applyUserPrivacyOptions: function(level, crashReporting) "
       "{window.webkit.messageHandlers.ZazozaVoziv.postMessage({\"api\":\"applyUserPrivacyOptions\", "
       "\"arguments\": {\"dataCollectionLevel\": level, \"crashReportingOptedIn\": crashReporting}});}};",
       "} catch(qvxex) { console.log(\"script insert ex: \" + qvxex); }"},
      kSeparator);
}

// Never destroyed: a script may still be made on the agent's threads while the process exits.
const std::map<std::string, std::string>& loggingSnippets() {
  // The keys match placeholder names in the template. The two cookie snippets used inside the
  // loops end in their own semicolon, while the template adds one after each of the other four;
  // with logging off, those leave only an empty statement.
  static const auto& snippets = *new const std::map<std::string, std::string>{
      {"INITIAL_COOKIE_LOG",
       joined({"console.log(\"Cookies injection started. Cookies before: \" + "
               "decodeURIComponent(document.cookie));",
               "console.log(\"setting cookies...\")"},
              kSeparator)},
      {"INITIAL_LOCAL_STORAGE_LOG",
       joined({"console.log(\"Local storage injection started. Local storage before: \" + "
               "decodeURIComponent(JSON.stringify(localStorage)));",
               "console.log(\"setting local storage...\")"},
              kSeparator)},
      {"OVK_COOKIE_LOG", "console.log(\"qvOvkCookie = \" + qvOvkFull);"},
      {"SETTINGS_COOKIE_LOG", "console.log(\"qvOvkSettings = \" + qvOvkSettingFull);"},
      {"FINAL_COOKIE_LOG",
       "console.log(\"Cookies injection finished. Cookies after: \" + "
       "decodeURIComponent(document.cookie))"},
      {"FINAL_LOCAL_STORAGE_LOG",
       "console.log(\"Local storage injection finished. Local storage after: \" + "
       "decodeURIComponent(JSON.stringify(localStorage)))"},
  };
  return snippets;
}

}  // namespace

std::string qvx_javaScriptStringEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == '<') {
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. Older JavaScript engines treat them
      // as line ends, which would break a string literal. The bound on i + 2 keeps a cut-off
      // sequence at the end from being read past, and its bytes are copied as they are.
      out += platform::format("\\u%04X", static_cast<unsigned>(c));
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Replaces each {{ name }} by its value, in one pass from left to right. With X = 1, "a{{ X }}b"
// has its opening at 1 and its close at 6, goes on at 8 and gives "a1b". Inserted values are not
// scanned again, so braces inside a cookie value stay plain text.
std::string qvx_stringByInterpolationDictionary(const std::string& text,
                                                const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string::npos) {
      out.append(text, at, std::string::npos);
      break;
    }
    out.append(text, at, open - at);
    const std::size_t close = text.find("}}", open + 2);
    // An opening without a close is no placeholder: the rest, braces included, is copied
    // unchanged.
    if (close == std::string::npos) {
      out.append(text, open, std::string::npos);
      break;
    }
    std::string_view name(text.data() + open + 2, close - open - 2);
    const auto isSpace = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    while (!name.empty() && isSpace(name.back())) name.remove_suffix(1);
    // A name without a value vanishes from the output. The script relies on this for logging that
    // is off and for a missing settings cookie.
    if (auto it = values.find(std::string(name)); it != values.end()) out += it->second;
    at = close + 2;
  }
  return out;
}

std::shared_ptr<QVXCookieManager> QVXCookieManager::instance() {
  std::lock_guard lock(gInstanceMutex);
  auto& slot = instanceSlot();
  if (!slot) slot = std::make_shared<QVXCookieManager>();
  return slot;
}

// Drops only the slot's reference; callers that still hold the old manager keep it alive, and the
// next instance() makes a new one.
void QVXCookieManager::resetForTesting() {
  std::lock_guard lock(gInstanceMutex);
  instanceSlot().reset();
}

// Replaces both lists, with an absent list counting as empty. The local entries and the beacon
// host are then added to the plain list only, never to the secure one.
void QVXCookieManager::setDomains(const std::optional<std::vector<std::string>>& domains,
                                  const std::optional<std::vector<std::string>>& secureDomains) {
  std::lock_guard lock(configLock_);
  cookieDomains_ = domains.value_or(std::vector<std::string>{});
  secureCookieDomains_ = secureDomains.value_or(std::vector<std::string>{});
  for (const char* local : {"file://", "localhost", ".^filecookies^"}) cookieDomains_->push_back(local);
  const auto controller = QVXGlobals::sharedInstance()->agentController();
  // Without a controller the new lists stay in force, but without a beacon host, and agentHost_
  // keeps its earlier value.
  if (!controller) {
    QVXLog(Warning, webRequest, "no agent controller set");
    return;
  }
  if (const auto url = platform::URL::string(controller->rumConfigBeaconEndpoint());
      url && !url->host().empty()) {
    cookieDomains_->push_back(url->host());
    agentHost_ = url->host();
  }
  QVXLog(All, webRequest, "Added cookie domains: %@", Value(joined(*cookieDomains_, ", ")));
  QVXLog(All, webRequest, "Added secure cookie domains: %@", Value(joined(secureCookieDomains_, ", ")));
}

std::optional<std::vector<std::string>> QVXCookieManager::domains() const {
  std::lock_guard lock(configLock_);
  return cookieDomains_;
}

std::vector<std::string> QVXCookieManager::secureDomains() const {
  std::lock_guard lock(configLock_);
  return secureCookieDomains_;
}

std::optional<std::string> QVXCookieManager::agentHost() const {
  std::lock_guard lock(configLock_);
  return agentHost_;
}

// Changes the host alone, not the domain lists. The script picks it up through
// domainsForJSCookies(), the cookies for the storage do not, and a later setDomains() with a
// usable beacon URL overwrites it.
void QVXCookieManager::overrideAgentHostWith(const std::string& host) {
  std::lock_guard lock(configLock_);
  agentHost_ = host;
}

NSHTTPCookieRef QVXCookieManager::qvOvkCookieForSession(const std::shared_ptr<QVXSessionInfo>& session,
                                                        const std::string& domain,
                                                        const std::string& path, bool secure) const {
  return NSHTTPCookie::make(kQvOvk, QVXAutoTagging::getSessionTag(session.get()), domain, path,
                            secure);
}

std::vector<NSHTTPCookieRef> QVXCookieManager::getHybridCookiesForSession(
    const std::shared_ptr<QVXSessionInfo>& session, const std::string& domain,
    const std::optional<std::string>& path, bool secure) const {
  auto cookie = qvOvkCookieForSession(session, domain, path.value_or("/"), secure);
  if (!cookie) return {};  // no cookie for an empty domain
  return {cookie};
}

bool QVXCookieManager::setCookiesToStorage(
    const std::shared_ptr<platform::NSHTTPCookieStorage>& storage,
    const std::vector<NSHTTPCookieRef>& cookies) const {
  for (const auto& cookie : cookies) {
    // Stored cookies of the same name and domain go first, whatever their path, so no older copy
    // remains beside the new one. Deletion prevention is paused just around this delete and must
    // be switched back on right after it.
    for (const auto& stored : storage->cookies()) {
      if (stored->name != cookie->name || stored->domain != cookie->domain) continue;
      QVXNSHTTPCookieStorage::setPauseDeletionPrevention(true);
      storage->deleteCookie(stored);
      QVXNSHTTPCookieStorage::setPauseDeletionPrevention(false);
    }
    storage->setCookie(cookie);
  }
  return true;
}

// Makes one cookie per domain with path "/", marked secure for the secure list. configLock_ is
// held to the end, so the helpers called here must not take it themselves.
void QVXCookieManager::setSupportCookiesForSession(const std::shared_ptr<QVXSessionInfo>& session) {
  std::lock_guard lock(configLock_);
  std::vector<NSHTTPCookieRef> cookies;
  for (const auto& domain : cookieDomains_.value_or(std::vector<std::string>{})) {
    for (auto& c : getHybridCookiesForSession(session, domain, "/")) cookies.push_back(std::move(c));
  }
  for (const auto& domain : secureCookieDomains_) {
    for (auto& c : getHybridCookiesForSession(session, domain, "/", true)) cookies.push_back(std::move(c));
  }
  const bool ok =
      setCookiesToStorage(platform::NSHTTPCookieStorage::sharedHTTPCookieStorage(), cookies);
  QVXLog(All, webRequest, "Set hybrid cookie: ‘%@‘", Value(ok ? "ok" : "error"));
}

// Only the exact name decides; domain, path and value play no part.
bool QVXCookieManager::shouldStoreThisCookie(const NSHTTPCookieRef& cookie) const {
  if (!cookie) return false;
  for (const auto& name : agentCookies_) {
    if (cookie->name == name) return true;
  }
  return false;
}

// Gives the array elements for the script: every plain domain, plus the agent host unless a listed
// domain is a suffix of it, letter case ignored. For host "rum.shop.test" and domain ".shop.test"
// the last 10 of 13 characters match, so the host is not added.
std::string QVXCookieManager::domainsForJSCookies() const {
  std::lock_guard lock(configLock_);
  std::string text;
  const std::string host = platform::uppercasedASCII(agentHost_.value_or(""));
  bool hostCovered = false;
  for (const auto& domain : cookieDomains_.value_or(std::vector<std::string>{})) {
    text += quoted(domain) + ",";
    const std::string d = platform::uppercasedASCII(domain);
    if (host.size() >= d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0) {
      hostCovered = true;
    }
  }
  if (!hostCovered && !host.empty()) text += quoted(*agentHost_);
  // Each domain leaves a comma behind it; the last one is left over when no host follows.
  if (!text.empty() && text.back() == ',') text.pop_back();
  return text;
}

std::string QVXCookieManager::secureDomainsForJSCookies() const {
  std::lock_guard lock(configLock_);
  std::string text;
  for (const auto& domain : secureCookieDomains_) text += quoted(domain) + ",";
  if (!text.empty()) text.pop_back();
  return text;
}

// Collects the values and fills the template. configLock_ is not held here because the two domain
// getters each take it for themselves.
std::string QVXCookieManager::createHybridSupportScriptForSession(
    const std::shared_ptr<QVXSessionInfo>& session) {
  const std::string tag = QVXAutoTagging::getSessionTag(session.get());
  const auto cache = QVXGlobals::sharedInstance()->sessionCache();
  const std::optional<std::string> settings = cache ? cache->currentQvOvkSettings() : std::nullopt;
  const std::string domainsText = domainsForJSCookies();
  const std::string secureText = secureDomainsForJSCookies();
  const auto options = QVXUserOptionsBuilder::currentOptions();
  QVXLog(All, webRequest, "document.cookie will be set through JS for domains: %@", Value(domainsText));
  if (!secureText.empty()) {
    QVXLog(All, webRequest, "document.cookie will be set through JS for secure domains: %@",
           Value(secureText));
  }
  // The tag goes between quotes that the template already has, so it is only escaped. The domain
  // texts arrive as finished literals and must not be escaped a second time.
  std::map<std::string, std::string> values{
      {"QV_OVK_COOKIE", qvx_javaScriptStringEscaped(tag)},
      {"COOKIES_DOMAINS", domainsText},
      {"SECURE_COOKIES_DOMAINS", secureText},
      {"QV_DATA_COLLECTION_LEVEL", std::to_string(options->dataCollectionLevel())},
      {"QV_CRASH_REPORTING_OPTED_IN", options->crashReportingOptedIn() ? "1" : "0"},
  };
  // Without settings the placeholder becomes empty, so the script's length check skips the
  // settings cookie, while localStorage still receives an empty "qvOvkSettings".
  if (settings) values.emplace("QV_OVK_SETTINGS_COOKIE", qvx_javaScriptStringEscaped(*settings));
  // The console output is part of the script only at log level all; otherwise its placeholders are
  // removed.
  if (QVXCore::getLegacyLogger()->logLevel() == LogLevel::all) {
    for (const auto& [key, snippet] : loggingSnippets()) values.emplace(key, snippet);
  }
  return qvx_stringByInterpolationDictionary(scriptTemplate(), values);
}

}  // namespace qvx
