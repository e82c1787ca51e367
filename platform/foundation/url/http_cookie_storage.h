#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  static std::shared_ptr<const NSHTTPCookie> make(std::string name, std::string value,
                                                  std::string domain, std::string path = "/",
                                                  bool secure = false, bool httpOnly = false);
  // Name, domain and path: a stored cookie with the same three is the same cookie.
  bool sameCookieAs(const NSHTTPCookie& other) const;
};
using NSHTTPCookieRef = std::shared_ptr<const NSHTTPCookie>;

// The cookie store the URL loading of the process shares. `cookies`, "setCookie:" and
// "deleteCookie:" are runtime messages, so a hook exchanged on the class sees every call. Safe
// from any thread.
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

  // Tests: empties the store.
  void removeAllCookiesForTesting();

 protected:
  NSHTTPCookieStorage() = default;

 private:
  std::mutex mutex_;
  std::vector<NSHTTPCookieRef> cookies_;
};

}  // namespace platform
