#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url/http_cookie_storage.h"

namespace qvx {

class QVXSessionInfo;

// Gives hybrid apps the session cookie "qvOvk": written into the shared cookie storage for every
// configured domain, the local-content domains and the beacon host, and offered as a support
// script that web views run to set it (with the settings cookie) from inside.
class QVXCookieManager {
 public:
  static std::shared_ptr<QVXCookieManager> instance();
  // Tests: the next instance() makes a fresh manager.
  static void resetForTesting();

  void setDomains(const std::optional<std::vector<std::string>>& domains,
                  const std::optional<std::vector<std::string>>& secureDomains);
  std::optional<std::vector<std::string>> domains() const;
  std::vector<std::string> secureDomains() const;
  std::optional<std::string> agentHost() const;
  void overrideAgentHostWith(const std::string& host);

  // Writes the session's "qvOvk" cookie for every domain of both lists (secure ones with the
  // Secure flag).
  void setSupportCookiesForSession(const std::shared_ptr<QVXSessionInfo>& session);
  std::vector<platform::NSHTTPCookieRef> getHybridCookiesForSession(
      const std::shared_ptr<QVXSessionInfo>& session, const std::string& domain,
      const std::optional<std::string>& path, bool secure = false) const;
  platform::NSHTTPCookieRef qvOvkCookieForSession(const std::shared_ptr<QVXSessionInfo>& session,
                                                  const std::string& domain, const std::string& path,
                                                  bool secure = false) const;
  // Replaces each cookie (same name and domain) in the storage; deletions run with the cookie
  // protection paused.
  bool setCookiesToStorage(const std::shared_ptr<platform::NSHTTPCookieStorage>& storage,
                           const std::vector<platform::NSHTTPCookieRef>& cookies) const;
  // An agent cookie, which the app may not delete.
  bool shouldStoreThisCookie(const platform::NSHTTPCookieRef& cookie) const;

  // The lists as the inside of a script array literal: each domain quoted and escaped, separated
  // by commas; the agent host is added when no domain covers it.
  std::string domainsForJSCookies() const;
  std::string secureDomainsForJSCookies() const;
  std::string createHybridSupportScriptForSession(const std::shared_ptr<QVXSessionInfo>& session);

 private:
  mutable std::recursive_mutex configLock_;
  std::optional<std::vector<std::string>> cookieDomains_;
  std::vector<std::string> secureCookieDomains_;
  std::optional<std::string> agentHost_;
  const std::vector<std::string> agentCookies_{"qvOvk"};
};

// Fills "{{ name }}" placeholders from the dictionary (unknown names give nothing; an unclosed
// "{{" keeps the rest of the text as written).
std::string qvx_stringByInterpolationDictionary(const std::string& text,
                                                const std::map<std::string, std::string>& values);

// Text made safe inside a double- or single-quoted script string: backslash, quotes, control
// characters, U+2028, U+2029 and "<" escaped.
std::string qvx_javaScriptStringEscaped(const std::string& text);

}  // namespace qvx
