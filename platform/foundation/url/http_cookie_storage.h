#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"

namespace platform {

// One HTTP cookie. Immutable; made by `make`, which refuses an empty name or domain. Domains are
// kept as given (any non-empty text, "file://" and ".^filecookies^" included).
struct NSHTTPCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool sessionOnly = true;
  bool secure = false;
  bool httpOnly = false;
  // When the cookie expires; none for a session cookie.
  std::optional<Date> expiresDate;

  static std::shared_ptr<const NSHTTPCookie> make(std::string name, std::string value,
                                                  std::string domain, std::string path = "/",
                                                  bool secure = false, bool httpOnly = false);
  // Name, domain and path: a stored cookie with the same three is the same cookie.
  bool sameCookieAs(const NSHTTPCookie& other) const;
};
using NSHTTPCookieRef = std::shared_ptr<const NSHTTPCookie>;

// A cookie store: the one the URL loading of the process shares, or another made with
// `create<NSHTTPCookieStorage>()`. `cookies`, "setCookie:", "deleteCookie:" and
// "removeCookiesSinceDate:" are runtime messages, so a hook exchanged on the class sees every
// call. Each cookie remembers when it was set (by the platform clock). Safe from any thread.
class NSHTTPCookieStorage : public NSObject {
  QVX_OBJECT(NSHTTPCookieStorage)
 public:
  static std::shared_ptr<NSHTTPCookieStorage> sharedHTTPCookieStorage();

  // In the order they were first stored.
  std::vector<NSHTTPCookieRef> cookies() { return send<std::vector<NSHTTPCookieRef>>(QVX_SEL("cookies")); }
  // Replaces a stored cookie with the same name, domain and path (keeping its place).
  void setCookie(const NSHTTPCookieRef& cookie) { send<void>(QVX_SEL("setCookie:"), cookie); }
  // Removes the stored cookie with the same name, domain and path.
  void deleteCookie(const NSHTTPCookieRef& cookie) { send<void>(QVX_SEL("deleteCookie:"), cookie); }
  // Removes every cookie set at or after `date`.
  void removeCookiesSinceDate(const Date& date) {
    send<void>(QVX_SEL("removeCookiesSinceDate:"), date);
  }

  // Tests: empties the store.
  void removeAllCookiesForTesting();

 protected:
  NSHTTPCookieStorage() = default;

 private:
  std::mutex mutex_;
  struct Stored {
    NSHTTPCookieRef cookie;
    Date setAt;
  };
  std::vector<Stored> cookies_;
};

}  // namespace platform
