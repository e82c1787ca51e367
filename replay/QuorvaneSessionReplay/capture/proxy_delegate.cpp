/*
 * Stands in for a view's delegate, so that listeners can watch scroll, map and web view messages
 * while the app's own delegate keeps receiving its messages. Messages the proxy implements are
 * passed on, shared with the listeners, or answered with a default when the app's delegate does
 * not answer them. Other messages go through the runtime's forwarding steps: first a direct
 * target, then a method signature and an invocation. Both ways ask answeringOriginal first, so the
 * app's delegate is sent only what it says it answers. The proxy is stored on its view as an
 * associated object, which keeps it alive with the view.
 */
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/foundation/url/url_session.h"
#include "platform/runtime/associated_objects.h"
#include "platform/runtime/invocation.h"
#include "platform/runtime/protocol.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/webkit/wk_web_view.h"

namespace qvx::replay {

// Named, so the helpers keep to this file in a unity batch.
namespace proxy_delegate_impl {

using platform::Id;
using platform::Object;
using platform::Sel;

// Only the address of this constant matters: it is the key of the associated object, and the
// getter and the setter must use the same one.
const char kProxyDelegateKey = 0;

// The protocols whose method descriptions give a signature to a message the app's delegate does
// not answer, in search order.
constexpr std::array<const char*, 8> kProxiedProtocols = {
    "UICollectionViewDelegate", "UICollectionViewDataSource", "UITableViewDelegate",
    "UITableViewDataSource",    "UIScrollViewDelegate",       "WKNavigationDelegate",
    "WKUIDelegate",             "MKMapViewDelegate"};

// Finds a signature by selector alone: the protocols are tried in order, each first for optional
// and then for required instance methods, and the first match wins. Null when none declares the
// selector.
Id declaredSignature(Sel sel) {
  for (const char* name : kProxiedProtocols) {
    const platform::Protocol* protocol = platform::objc_getProtocol(name);
    // The runtime knows no protocol of this name, for instance when its framework is not loaded;
    // the search goes on with the next one.
    if (protocol == nullptr) continue;
    for (const bool required : {false, true}) {
      const auto description =
          platform::protocol_getMethodDescription(protocol, sel, required, /*instance=*/true);
      // A description with a null name is the runtime's way of saying that the protocol has no
      // such method.
      if (!description.name.isNull()) {
        return platform::NSMethodSignature::signatureWithObjCTypes(description.types);
      }
    }
  }
  return nullptr;
}

// The app's delegate when it is there and answers `sel`.
Id answeringOriginal(const ProxyDelegateBase& proxy, Sel sel) {
  // Returns the delegate itself and not just a yes, so that callers send the message to the very
  // object they asked. Null covers both no delegate and a delegate that does not answer.
  Id original = proxy.originalDelegate();
  return original && original->respondsToSelector(sel) ? original : nullptr;
}

// The proxies answering respondsToSelector: on this thread, innermost last.
std::vector<const ProxyDelegate*>& proxiesAnswering() {
  // One list per thread, so a question asked on one thread does not make the same proxy answer NO
  // on another.
  thread_local std::vector<const ProxyDelegate*> answering;
  return answering;
}

// Passes a message on to the app's delegate when it answers it; `fallback` otherwise.
template <class R, class... A>
R passOn(const ProxyDelegate& self, Sel sel, R fallback, A... args) {
  if (const Id original = answeringOriginal(self, sel)) {
    return platform::msgSend<R>(original, sel, args...);
  }
  return fallback;
}
// Has no fallback, since a message without a result is simply dropped when the app's delegate does
// not answer it.
template <class... A>
void passOnVoid(const ProxyDelegate& self, Sel sel, A... args) {
  if (const Id original = answeringOriginal(self, sel)) {
    platform::msgSend<void>(original, sel, args...);
  }
}

// Sends a message to each listener of the snapshot that adopts `protocolName` and answers it.
template <class... A>
void tellListeners(const ProxyDelegate& self, const char* protocolName, Sel sel, A... args) {
  const platform::Protocol* protocol = platform::objc_getProtocol(protocolName);
  for (const auto& listener : self.delegates().allListeners()) {
    // Both checks are needed: adopting the protocol does not mean answering the message, as its
    // methods can be optional, and a listener that merely has a method of that name is not told.
    // An unknown protocol tells nobody.
    if (protocol && platform::class_conformsToProtocol(listener->isa(), protocol) &&
        listener->respondsToSelector(sel)) {
      platform::msgSend<void>(listener, sel, args...);
    }
  }
}

// Scroll messages: the app's delegate first, then the listeners.
template <class... A>
void scrollObserved(const ProxyDelegate& self, Sel sel, A... args) {
  // The arguments are used twice, here and for the listeners, so they are passed as they are and
  // not moved. The listeners see the view after the app's delegate has reacted.
  passOnVoid(self, sel, args...);
  tellListeners(self, "UIScrollViewDelegate", sel, args...);
}
// Map and navigation messages: the listeners first, then the app's delegate.
template <class... A>
void observedListenersFirst(const ProxyDelegate& self, const char* protocolName, Sel sel,
                            A... args) {
  // The listeners are told before the app's delegate can change the map or web view in its own
  // handler.
  tellListeners(self, protocolName, sel, args...);
  passOnVoid(self, sel, args...);
}

// The scroll and navigation messages that take the view (and for navigations the navigation)
// and are only passed on.
constexpr std::array<const char*, 8> kScrollViewOnlyMessages = {
    "scrollViewDidScroll:",
    "scrollViewWillBeginDragging:",
    "scrollViewWillBeginDecelerating:",
    "scrollViewDidEndScrollingAnimation:",
    "scrollViewDidZoom:",
    "scrollViewDidScrollToTop:",
    "scrollViewDidChangeAdjustedContentInset:",
    "webViewWebContentProcessDidTerminate:"};
constexpr std::array<const char*, 3> kNavigationMessages = {
    "webView:didStartProvisionalNavigation:",
    "webView:didReceiveServerRedirectForProvisionalNavigation:", "webView:didCommitNavigation:"};
constexpr std::array<const char*, 2> kNavigationFailures = {
    "webView:didFailNavigation:withError:", "webView:didFailProvisionalNavigation:withError:"};
constexpr std::array<const char*, 2> kDownloadMessages = {
    "webView:navigationResponse:didBecomeDownload:", "webView:navigationAction:didBecomeDownload:"};

// Registers messages that no listener gets. As the class implements them, its inherited
// respondsToSelector: says yes to them even when the app's delegate does not answer, so those with
// a result need a sensible fallback.
void addPassedOnMessages(platform::ClassBuilder<ProxyDelegate>& builder) {
  for (const char* name : kScrollViewOnlyMessages) {
    const Sel sel = Sel::named(name);
    // The selector is captured by value, because the handler is called long after this loop has
    // ended.
    builder.method(name, [sel](ProxyDelegate& self, const Id& view) { passOnVoid(self, sel, view); });
  }
  for (const char* name : kNavigationMessages) {
    const Sel sel = Sel::named(name);
    builder.method(name, [sel](ProxyDelegate& self, const Id& webView, const Id& navigation) {
      passOnVoid(self, sel, webView, navigation);
    });
  }
  for (const char* name : kNavigationFailures) {
    const Sel sel = Sel::named(name);
    builder.method(name, [sel](ProxyDelegate& self, const Id& webView, const Id& navigation,
                               const platform::NSError& error) {
      passOnVoid(self, sel, webView, navigation, error);
    });
  }
  for (const char* name : kDownloadMessages) {
    const Sel sel = Sel::named(name);
    builder.method(name, [sel](ProxyDelegate& self, const Id& webView, const Id& subject,
                               const Id& download) {
      passOnVoid(self, sel, webView, subject, download);
    });
  }
  builder.method("scrollViewWillEndDragging:withVelocity:targetContentOffset:",
                 [](ProxyDelegate& self, const Id& view, platform::CGPoint velocity,
                    platform::CGPoint* targetContentOffset) {
                   // The offset pointer is handed on unchanged, so a target that the app's
                   // delegate writes through it reaches the scroll view.
                   passOnVoid(self,
                              QVX_SEL("scrollViewWillEndDragging:withVelocity:targetContentOffset:"),
                              view, velocity, targetContentOffset);
                 });
  builder.method("scrollViewWillBeginZooming:withView:",
                 [](ProxyDelegate& self, const Id& view, const Id& zoomed) {
                   passOnVoid(self, QVX_SEL("scrollViewWillBeginZooming:withView:"), view, zoomed);
                 });
  builder.method("scrollViewDidEndZooming:withView:atScale:",
                 [](ProxyDelegate& self, const Id& view, const Id& zoomed, double scale) {
                   passOnVoid(self, QVX_SEL("scrollViewDidEndZooming:withView:atScale:"), view,
                              zoomed, scale);
                 });
  builder.method("viewForZoomingInScrollView:", [](ProxyDelegate& self, const Id& view) {
    // A null view means that nothing is zoomed, the same as a delegate without this method.
    return passOn<Id>(self, QVX_SEL("viewForZoomingInScrollView:"), nullptr, view);
  });
  builder.method("scrollViewShouldScrollToTop:", [](ProxyDelegate& self, const Id& view) {
    // True is what UIKit assumes when a delegate lacks this method, so a tap on the status bar
    // still scrolls to the top.
    return passOn<bool>(self, QVX_SEL("scrollViewShouldScrollToTop:"), true, view);
  });
}

// Registers the messages that listeners can receive too. Its selectors must stay apart from those
// of addPassedOnMessages, so that each message has one handler and one order of delivery.
void addObservedMessages(platform::ClassBuilder<ProxyDelegate>& builder) {
  builder.method("scrollViewDidEndDragging:willDecelerate:",
                 [](ProxyDelegate& self, const Id& view, bool willDecelerate) {
                   scrollObserved(self, QVX_SEL("scrollViewDidEndDragging:willDecelerate:"), view,
                                  willDecelerate);
                 });
  builder.method("scrollViewDidEndDecelerating:", [](ProxyDelegate& self, const Id& view) {
    scrollObserved(self, QVX_SEL("scrollViewDidEndDecelerating:"), view);
  });
  builder.method("mapView:regionDidChangeAnimated:",
                 [](ProxyDelegate& self, const Id& map, bool animated) {
                   observedListenersFirst(self, "MKMapViewDelegate",
                                          QVX_SEL("mapView:regionDidChangeAnimated:"), map,
                                          animated);
                 });
  builder.method("mapViewDidChangeVisibleRegion:", [](ProxyDelegate& self, const Id& map) {
    observedListenersFirst(self, "MKMapViewDelegate", QVX_SEL("mapViewDidChangeVisibleRegion:"),
                           map);
  });
  builder.method("mapViewDidFinishLoadingMap:", [](ProxyDelegate& self, const Id& map) {
    observedListenersFirst(self, "MKMapViewDelegate", QVX_SEL("mapViewDidFinishLoadingMap:"),
                           map);
  });
  builder.method("mapViewDidFinishRenderingMap:fullyRendered:",
                 [](ProxyDelegate& self, const Id& map, bool fullyRendered) {
                   observedListenersFirst(self, "MKMapViewDelegate",
                                          QVX_SEL("mapViewDidFinishRenderingMap:fullyRendered:"),
                                          map, fullyRendered);
                 });
  builder.method("webView:didFinishNavigation:",
                 [](ProxyDelegate& self, const Id& webView, const Id& navigation) {
                   observedListenersFirst(self, "WKNavigationDelegate",
                                          QVX_SEL("webView:didFinishNavigation:"), webView,
                                          navigation);
                 });
}

// Questions with a completion handler: the app's delegate answers through a handler that passes
// its answer on unchanged; without one the handler gets the default at once.
void addDecisionMessages(platform::ClassBuilder<ProxyDelegate>& builder) {
  using platform::WKNavigationActionPolicy;
  builder.method(
      "webView:decidePolicyForNavigationAction:decisionHandler:",
      [](ProxyDelegate& self, const Id& webView, const Id& action,
         const platform::WKNavigationActionDecisionHandler& handler) {
        const Sel sel = QVX_SEL("webView:decidePolicyForNavigationAction:decisionHandler:");
        if (const Id original = answeringOriginal(self, sel)) {
          // The relay holds its own copy of the handler, so the app's delegate may answer after
          // this method has returned. It also tolerates an empty handler, in which case the
          // delegate is asked but its answer goes nowhere.
          platform::WKNavigationActionDecisionHandler relay =
              [handler](WKNavigationActionPolicy policy) {
                if (handler) handler(policy);
              };
          platform::msgSend<void>(original, sel, webView, action, relay);
        } else if (handler) {
          // WebKit waits for an answer, so without a delegate the proxy must give one itself or
          // the navigation would hang.
          handler(WKNavigationActionPolicy::allow);
        }
      });
  builder.method(
      "webView:decidePolicyForNavigationAction:preferences:decisionHandler:",
      [](ProxyDelegate& self, const Id& webView, const Id& action, const Id& preferences,
         const platform::WKNavigationActionPreferencesDecisionHandler& handler) {
        const Sel sel =
            QVX_SEL("webView:decidePolicyForNavigationAction:preferences:decisionHandler:");
        const Sel plain = QVX_SEL("webView:decidePolicyForNavigationAction:decisionHandler:");
        // Null when the object is not a WKWebpagePreferences; that null is then what the handler
        // gets below.
        const auto given = std::dynamic_pointer_cast<platform::WKWebpagePreferences>(preferences);
        // Three cases in order: the delegate answers this longer form, only the form without
        // preferences, or neither. The proxy implements the longer form itself, so WebKit calls
        // it, and a delegate with just the plain form would never be asked without the second
        // case.
        if (const Id original = answeringOriginal(self, sel)) {
          platform::WKNavigationActionPreferencesDecisionHandler relay =
              [handler](WKNavigationActionPolicy policy,
                        std::shared_ptr<platform::WKWebpagePreferences> chosen) {
                if (handler) handler(policy, std::move(chosen));
              };
          platform::msgSend<void>(original, sel, webView, action, preferences, relay);
        } else if (const Id plainOriginal = answeringOriginal(self, plain)) {
          // The plain form returns a policy only, so the relay adds the preferences WebKit
          // offered. If the delegate answers cancel, the handler gets cancel and the given
          // preferences.
          platform::WKNavigationActionDecisionHandler relay =
              [handler, given](WKNavigationActionPolicy policy) {
                if (handler) handler(policy, given);
              };
          platform::msgSend<void>(plainOriginal, plain, webView, action, relay);
        } else if (handler) {
          handler(WKNavigationActionPolicy::allow, given);
        }
      });
  builder.method(
      "webView:decidePolicyForNavigationResponse:decisionHandler:",
      [](ProxyDelegate& self, const Id& webView, const Id& response,
         const platform::WKNavigationResponseDecisionHandler& handler) {
        const Sel sel = QVX_SEL("webView:decidePolicyForNavigationResponse:decisionHandler:");
        if (const Id original = answeringOriginal(self, sel)) {
          platform::WKNavigationResponseDecisionHandler relay =
              [handler](platform::WKNavigationResponsePolicy policy) {
                if (handler) handler(policy);
              };
          platform::msgSend<void>(original, sel, webView, response, relay);
        } else if (handler) {
          // As for actions, a response nobody decides on is allowed.
          handler(platform::WKNavigationResponsePolicy::allow);
        }
      });
  builder.method(
      "webView:didReceiveAuthenticationChallenge:completionHandler:",
      [](ProxyDelegate& self, const Id& webView,
         const platform::NSURLAuthenticationChallengeRef& challenge,
         const platform::NSURLSessionChallengeCompletion& handler) {
        const Sel sel = QVX_SEL("webView:didReceiveAuthenticationChallenge:completionHandler:");
        if (const Id original = answeringOriginal(self, sel)) {
          platform::NSURLSessionChallengeCompletion relay =
              [handler](platform::NSURLSessionAuthChallengeDisposition disposition,
                        platform::NSURLCredentialRef credential) {
                if (handler) handler(disposition, std::move(credential));
              };
          platform::msgSend<void>(original, sel, webView, challenge, relay);
        } else if (handler) {
          // Leaves the challenge to the system's usual handling, with no credential, as if no
          // delegate had taken it up.
          handler(platform::NSURLSessionAuthChallengeDisposition::performDefaultHandling, nullptr);
        }
      });
  builder.method(
      "webView:authenticationChallenge:shouldAllowDeprecatedTLS:",
      [](ProxyDelegate& self, const Id& webView,
         const platform::NSURLAuthenticationChallengeRef& challenge,
         const platform::WKDeprecatedTLSDecisionHandler& handler) {
        const Sel sel = QVX_SEL("webView:authenticationChallenge:shouldAllowDeprecatedTLS:");
        if (const Id original = answeringOriginal(self, sel)) {
          platform::WKDeprecatedTLSDecisionHandler relay = [handler](bool allow) {
            if (handler) handler(allow);
          };
          platform::msgSend<void>(original, sel, webView, challenge, relay);
        } else if (handler) {
          // Unlike the policy defaults above, this one refuses: deprecated TLS is used only when
          // the app's delegate says so.
          handler(false);
        }
      });
}

}  // namespace proxy_delegate_impl

QVX_DEFINE_CLASS(ProxyDelegateBase, "QuorvaneSessionReplay.ProxyDelegateBase", platform::NSObject) {
  using namespace proxy_delegate_impl;
  // Three names for one stored delegate: a change through setOriginalDelegate: shows in all of
  // them.
  builder.method("originalScrollViewDelegate",
                 [](ProxyDelegateBase& self) { return self.originalDelegate(); });
  builder.method("originalMapViewDelegate",
                 [](ProxyDelegateBase& self) { return self.originalDelegate(); });
  builder.method("originalNavigationDelegate",
                 [](ProxyDelegateBase& self) { return self.originalDelegate(); });
  // The runtime asks for this before it can build an invocation. The delegate's own signature
  // comes first, then one from the known protocols, then the superclass's answer. For a
  // UITableViewDelegate message that the delegate lacks, the protocol's signature lets the call
  // reach forwardInvocation:, where it is dropped, instead of ending as an unrecognised selector.
  builder.method("methodSignatureForSelector:", [](ProxyDelegateBase& self, Sel sel) -> Id {
    if (const Id original = answeringOriginal(self, sel)) {
      return platform::msgSend<Id>(original, QVX_SEL("methodSignatureForSelector:"), sel);
    }
    if (Id declared = declaredSignature(sel)) return declared;
    return platform::superSend<Id>(self, QVX_SEL("methodSignatureForSelector:"), sel);
  });
  builder.method("forwardInvocation:", [](ProxyDelegateBase& self, const Id& invocationObject) {
    const auto invocation = std::dynamic_pointer_cast<platform::NSInvocation>(invocationObject);
    // Null when the argument is empty or is not an invocation; there is nothing to send then.
    if (!invocation) return;
    // Without a delegate that answers, the message is dropped and its result stays zero.
    if (const Id original = answeringOriginal(self, invocation->selector())) {
      invocation->invokeWithTarget(original);
    }
  });
  builder.method("originalDelegate",
                 [](ProxyDelegateBase& self) { return self.originalDelegate(); });
  builder.method("setOriginalDelegate:", [](ProxyDelegateBase& self, const Id& delegate) {
    self.setOriginalDelegate(delegate);
  });
}

QVX_DEFINE_CLASS(ProxyDelegate, "QuorvaneSessionReplay.ProxyDelegate", ProxyDelegateBase) {
  using namespace proxy_delegate_impl;
  // The three protocols match the names tellListeners is called with. Table and collection view
  // messages are not implemented here and reach the app's delegate by forwarding alone.
  builder.protocol("UIScrollViewDelegate");
  builder.protocol("WKNavigationDelegate");
  builder.protocol("MKMapViewDelegate");
  // Yes when either the app's delegate or this class answers the selector, so views also send the
  // messages that only listeners want.
  builder.method("respondsToSelector:", [](ProxyDelegate& self, Sel sel) {
    auto& answering = proxiesAnswering();
    // A delegate that asks its proxy back while the proxy asks it: NO, and no loop.
    if (std::find(answering.begin(), answering.end(), &self) != answering.end()) return false;
    // Example: proxy P enters itself and asks delegate D; D passes the question back to P, which
    // finds itself in the list and says NO; D then answers for itself, and P goes on from that
    // answer.
    answering.push_back(&self);
    // Takes the entry out on each way out, exceptions included. Nested questions finish in reverse
    // order, so the last entry is this proxy's own.
    struct Pop {
      std::vector<const ProxyDelegate*>& list;
      ~Pop() { list.pop_back(); }
    } pop{answering};
    if (answeringOriginal(self, sel)) return true;
    return platform::superSend<bool>(self, QVX_SEL("respondsToSelector:"), sel);
  });
  // Asked only for selectors this class does not implement, and before a signature is wanted.
  // Returning the delegate sends it the message directly, without an invocation; the base class's
  // signature and invocation steps then serve mainly messages that the delegate does not answer.
  builder.method("forwardingTargetForSelector:", [](ProxyDelegate& self, Sel sel) -> Id {
    if (Id original = answeringOriginal(self, sel)) return original;
    return platform::superSend<Id>(self, QVX_SEL("forwardingTargetForSelector:"), sel);
  });
  addObservedMessages(builder);
  addPassedOnMessages(builder);
  addDecisionMessages(builder);
}

std::shared_ptr<ProxyDelegate> ProxyDelegate::make() {
  return platform::create<ProxyDelegate>();
}

std::shared_ptr<ProxyDelegate> ProxyDelegate::proxyDelegate(const platform::Id& view) {
  // Null for no view, for a view without a proxy and for an associated object of another type.
  if (!view) return nullptr;
  return std::dynamic_pointer_cast<ProxyDelegate>(
      platform::objc_getAssociatedObject(view, &proxy_delegate_impl::kProxyDelegateKey));
}

void ProxyDelegate::setProxyDelegate(const platform::Id& view,
                                     const std::shared_ptr<ProxyDelegate>& proxy) {
  if (!view) return;
  // The view retains the proxy. UIKit and WebKit views hold their delegates weakly, so without
  // this the proxy could vanish while it is in use. A new proxy replaces the earlier one, and a
  // null proxy removes the association.
  platform::objc_setAssociatedObject(view, &proxy_delegate_impl::kProxyDelegateKey, proxy,
                                     platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

}  // namespace qvx::replay
