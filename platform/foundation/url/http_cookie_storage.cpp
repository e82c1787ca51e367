/*
 * Makes cookies and keeps them in one mutex-guarded list. The header's calls arrive here as
 * runtime messages, so the registered lambdas do the storing, listing and removing. `sameCookieAs`
 * decides identity for both storing and deleting, which keeps one entry per name, domain and path.
 */
#include "platform/foundation/url/http_cookie_storage.h"

#include <algorithm>

namespace platform {

NSHTTPCookieRef NSHTTPCookie::make(std::string name, std::string value, std::string domain,
                                   std::string path, bool secure, bool httpOnly) {
  if (name.empty() || domain.empty()) return nullptr;
  auto cookie = std::make_shared<NSHTTPCookie>();
  cookie->name = std::move(name);
  cookie->value = std::move(value);
  cookie->domain = std::move(domain);
  // An empty path becomes "/", so cookies made with "" and with "/" count as the same one.
  cookie->path = path.empty() ? "/" : std::move(path);
  cookie->secure = secure;
  cookie->httpOnly = httpOnly;
  return cookie;
}

// The comparison is exact, so domains that differ only in case are different cookies.
bool NSHTTPCookie::sameCookieAs(const NSHTTPCookie& other) const {
  return name == other.name && domain == other.domain && path == other.path;
}

QVX_DEFINE_CLASS(NSHTTPCookieStorage, "NSHTTPCookieStorage", NSObject) {
  builder.method("cookies", [](NSHTTPCookieStorage& self) {
    std::lock_guard lock(self.mutex_);
    std::vector<NSHTTPCookieRef> all;
    all.reserve(self.cookies_.size());
    for (const auto& stored : self.cookies_) all.push_back(stored.cookie);
    return all;
  });
  builder.method("setCookie:", [](NSHTTPCookieStorage& self, NSHTTPCookieRef cookie) {
    if (!cookie) return;
    const Date now = Date::now();
    std::lock_guard lock(self.mutex_);
    auto it = std::find_if(self.cookies_.begin(), self.cookies_.end(), [&cookie](const Stored& s) {
      return s.cookie->sameCookieAs(*cookie);
    });
    // Replacing also renews the set time: a cookie stored at 100 and again at 200 is removed by a
    // cutoff of 150.
    if (it != self.cookies_.end()) {
      *it = Stored{std::move(cookie), now};
    } else {
      self.cookies_.push_back(Stored{std::move(cookie), now});
    }
  });
  builder.method("deleteCookie:", [](NSHTTPCookieStorage& self, NSHTTPCookieRef cookie) {
    if (!cookie) return;
    std::lock_guard lock(self.mutex_);
    std::erase_if(self.cookies_,
                  [&cookie](const Stored& s) { return s.cookie->sameCookieAs(*cookie); });
  });
  builder.method("removeCookiesSinceDate:", [](NSHTTPCookieStorage& self, Date date) {
    std::lock_guard lock(self.mutex_);
    std::erase_if(self.cookies_, [&date](const Stored& s) {
      return s.setAt.timeIntervalSince1970() >= date.timeIntervalSince1970();
    });
  });
}

std::shared_ptr<NSHTTPCookieStorage> NSHTTPCookieStorage::sharedHTTPCookieStorage() {
  // The pointer is never deleted, so the store stays usable while other statics are destroyed at
  // exit.
  static const auto* shared = new std::shared_ptr<NSHTTPCookieStorage>(create<NSHTTPCookieStorage>());
  return *shared;
}

void NSHTTPCookieStorage::removeAllCookiesForTesting() {
  std::lock_guard lock(mutex_);
  cookies_.clear();
}

}  // namespace platform
