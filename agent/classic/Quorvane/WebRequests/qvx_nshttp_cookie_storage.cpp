/*
 * Keeps the agent's cookies in the app's cookie store when the app deletes cookies. After
 * install() the store's two deleting operations run the QVX_ methods defined here. A single
 * deletion of an agent cookie is refused, while a removal by date is let through and the lost
 * agent cookies are set again afterwards. Both paths ask the cookie manager which cookies count as
 * agent cookies, and both give way while the pause flag is set.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_nshttp_cookie_storage.h"

#include <atomic>
#include <string>

#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/WebRequests/qvx_cookie_manager.h"
#include "agent/classic/Quorvane/WebRequests/qvx_self_timing_scope.h"

namespace qvx {

using platform::NSHTTPCookieRef;
using platform::NSHTTPCookieStorage;

namespace {

// One flag for the whole process: while one thread has it set, deletions on other threads go
// through unprotected too.
std::atomic<bool> gPaused{false};

// A cookie as the log shows it: name, domain and path (never its value).
std::string cookieText(const NSHTTPCookieRef& cookie) {
  if (!cookie) return "(null)";
  return "<NSHTTPCookie " + cookie->name + "; domain=" + cookie->domain +
         "; path=" + cookie->path + ">";
}

std::string cookiesText(const std::vector<NSHTTPCookieRef>& cookies) {
  std::string text = "(";
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    text += (i == 0 ? "" : ", ") + cookieText(cookies[i]);
  }
  return text + ")";
}

bool isAgentCookie(const NSHTTPCookieRef& cookie) {
  return QVXCookieManager::instance()->shouldStoreThisCookie(cookie);
}

}  // namespace

QVX_DEFINE_CLASS(QVXNSHTTPCookieStorage, "QVXNSHTTPCookieStorage", platform::NSObject) {
  builder.method("QVX_deleteCookie:", [](NSHTTPCookieStorage& self, NSHTTPCookieRef cookie) {
    // The pause is tested before the cookie's name, which lets a paused caller delete even an
    // agent cookie.
    if (pauseDeletionPrevention()) {
      QVXLog(Info, webRequest, "protected cookie deletion prevention paused -> deleting: %@",
             cookieText(cookie));
    } else if (isAgentCookie(cookie)) {
      QVXLog(Info, webRequest, "tried to delete protected cookie -> preventing: %@",
             cookieText(cookie));
      return;
    }
    // Not a recursion: after the exchange this selector leads to the store's original
    // deleteCookie:.
    platform::msgSend<void>(&self, QVX_SEL("QVX_deleteCookie:"), cookie);
  });
  builder.method("QVX_removeCookiesSinceDate:", [](NSHTTPCookieStorage& self, platform::Date date) {
    // The copy has to be taken before the removal, since afterwards the store could no longer
    // supply the cookies to restore.
    const auto saved = extractProtectedCookies();
    platform::msgSend<void>(&self, QVX_SEL("QVX_removeCookiesSinceDate:"), date);
    restoreProtectedCookies(saved);
  });
}

void QVXNSHTTPCookieStorage::install() {
  const QVXSelfTimingScope<QVXNSHTTPCookieStorage> timing("QVXNSHTTPCookieStorage-install");
  platform::Class* store = NSHTTPCookieStorage::staticClass();
  // The second exchange is tried even when the first fails; the log says YES only when both
  // succeeded.
  const bool removal = QVXSwapper::swapInstanceMethod(
      QVX_SEL("removeCookiesSinceDate:"), store, QVX_SEL("QVX_removeCookiesSinceDate:"),
      staticClass(), false, false);
  const bool deletion = QVXSwapper::swapInstanceMethod(
      QVX_SEL("deleteCookie:"), store, QVX_SEL("QVX_deleteCookie:"), staticClass(), false, false);
  QVXLog(All, webRequest, "QVXNSHTTPCookieStorage installed: %@",
         std::string(removal && deletion ? "YES" : "NO"));
}

bool QVXNSHTTPCookieStorage::pauseDeletionPrevention() { return gPaused.load(); }

void QVXNSHTTPCookieStorage::setPauseDeletionPrevention(bool paused) { gPaused.store(paused); }

std::vector<NSHTTPCookieRef> QVXNSHTTPCookieStorage::extractProtectedCookies() {
  std::vector<NSHTTPCookieRef> kept;
  for (auto& cookie : NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookies()) {
    if (isAgentCookie(cookie)) kept.push_back(std::move(cookie));
  }
  return kept;
}

void QVXNSHTTPCookieStorage::restoreProtectedCookies(const std::vector<NSHTTPCookieRef>& cookies) {
  // With the pause set, the removal was meant to take the agent cookies as well, so the saved ones
  // are only logged.
  if (pauseDeletionPrevention()) {
    QVXLog(Info, webRequest,
           "protected cookie deletion prevention paused -> not restoring deleted cookies: %@",
           cookiesText(cookies));
    return;
  }
  const auto shared = NSHTTPCookieStorage::sharedHTTPCookieStorage();
  for (const auto& cookie : cookies) {
    if (!cookie) continue;
    bool present = false;
    // The store is read anew for each saved cookie. One that outlived the removal, for example
    // because it is older than the given date, is found here and not written again.
    for (const auto& current : shared->cookies()) {
      if (current->name == cookie->name) {
        present = true;
        break;
      }
    }
    if (present) continue;
    shared->setCookie(cookie);
    QVXLog(Info, webRequest, "deleted protected cookie -> restore: %@", cookieText(cookie));
  }
}

}  // namespace qvx
