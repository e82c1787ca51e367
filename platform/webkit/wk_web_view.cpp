/*
 * Registers the web view classes and their delegate protocols with the runtime, and plays a page
 * load without fetching anything. An initialiser gives the web view its scroll view and that
 * view's delegate; simulateLoad then puts the policy question to the navigation delegate and, when
 * the answer is allow, sends the start, commit and finish or fail messages. The decision handlers
 * share one counter with the load, which is how the answer gets back to it. The load goes on only
 * if the answer arrives before the delegate's method returns.
 */
#include "platform/webkit/wk_web_view.h"

#include <utility>

#include "platform/runtime/protocol.h"

namespace platform {

namespace {

constexpr const char* kWebKitImagePath = "/System/Library/Frameworks/WebKit.framework/WebKit";

// The second strings are Objective-C type encodings with argument offsets. In v40@0:8@16@24@?32
// the method returns void and takes 40 bytes of arguments: self at 0, the selector at 8, objects
// at 16 and 24, and a block (@?) at 32. A changed signature needs its offsets and total changed
// too.
void registerWebKitProtocols() {
  ProtocolBuilder("WKNavigationDelegate")
      .optional("webView:decidePolicyForNavigationAction:decisionHandler:", "v40@0:8@16@24@?32")
      .optional("webView:decidePolicyForNavigationAction:preferences:decisionHandler:",
                "v48@0:8@16@24@32@?40")
      .optional("webView:decidePolicyForNavigationResponse:decisionHandler:", "v40@0:8@16@24@?32")
      .optional("webView:didStartProvisionalNavigation:", "v32@0:8@16@24")
      .optional("webView:didReceiveServerRedirectForProvisionalNavigation:", "v32@0:8@16@24")
      .optional("webView:didFailProvisionalNavigation:withError:", "v40@0:8@16@24@32")
      .optional("webView:didCommitNavigation:", "v32@0:8@16@24")
      .optional("webView:didFinishNavigation:", "v32@0:8@16@24")
      .optional("webView:didFailNavigation:withError:", "v40@0:8@16@24@32")
      .optional("webView:didReceiveAuthenticationChallenge:completionHandler:",
                "v40@0:8@16@24@?32")
      .optional("webViewWebContentProcessDidTerminate:", "v24@0:8@16")
      .optional("webView:authenticationChallenge:shouldAllowDeprecatedTLS:", "v40@0:8@16@24@?32")
      .optional("webView:navigationAction:didBecomeDownload:", "v40@0:8@16@24@32")
      .optional("webView:navigationResponse:didBecomeDownload:", "v40@0:8@16@24@32")
      .registerProtocol();
  ProtocolBuilder("WKUIDelegate")
      .optional("webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:",
                "@48@0:8@16@24@32@40")
      .optional("webViewDidClose:", "v24@0:8@16")
      .optional("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:",
                "v48@0:8@16@24@32@?40")
      .registerProtocol();
}

// Sends `sel` with `args` to `target` when it answers respondsToSelector:.
template <class... A>
void tellIfAnswered(const Id& target, Sel sel, A&&... args) {
  if (target && target->respondsToSelector(sel)) {
    msgSend<void>(target, sel, std::forward<A>(args)...);
  }
}

// Counts the calls of a decision handler; the second raises, as the platform does.
struct DecisionCount {
  int calls = 0;
  std::optional<WKNavigationActionPolicy> policy;

  void record(WKNavigationActionPolicy chosen) {
    // The count goes up before the test: the first call makes it 1 and stores its policy, the
    // second makes it 2 and raises.
    if (++calls > 1) {
      NSException::raise(NSInternalInconsistencyException,
                         "Completion handler passed to -[WKWebView "
                         "webView:decidePolicyForNavigationAction:decisionHandler:] was called "
                         "more than once");
    }
    policy = chosen;
  }
};

}  // namespace

QVX_DEFINE_CLASS(WKWebViewConfiguration, "WKWebViewConfiguration", NSObject) {
  builder.image(kWebKitImagePath);
}
QVX_DEFINE_CLASS(WKNavigation, "WKNavigation", NSObject) { builder.image(kWebKitImagePath); }
QVX_DEFINE_CLASS(WKNavigationAction, "WKNavigationAction", NSObject) {
  builder.image(kWebKitImagePath);
}
QVX_DEFINE_CLASS(WKNavigationResponse, "WKNavigationResponse", NSObject) {
  builder.image(kWebKitImagePath);
}
QVX_DEFINE_CLASS(WKWebpagePreferences, "WKWebpagePreferences", NSObject) {
  builder.image(kWebKitImagePath);
}
QVX_DEFINE_CLASS(WKScrollViewDelegateForwarder, "WKScrollViewDelegateForwarder", NSObject) {
  builder.image(kWebKitImagePath);
}

std::shared_ptr<WKNavigationAction> WKNavigationAction::make(URL url) {
  auto action = create<WKNavigationAction>();
  action->url_ = std::move(url);
  return action;
}

QVX_DEFINE_CLASS(WKScrollView, "WKScrollView", UIScrollView) {
  builder.image(kWebKitImagePath);
  builder.method("setDelegate:",
                 [](WKScrollView& self, const Id& delegate) { self.storeDelegate(delegate); });
  builder.method("delegate", [](WKScrollView& self) { return self.storedDelegate(); });
}

QVX_DEFINE_CLASS(WKWebView, "WKWebView", UIView) {
  builder.image(kWebKitImagePath);
  builder.load([](Class*) { registerWebKitProtocols(); });
  builder.method("initWithFrame:configuration:",
                 [](WKWebView& self, CGRect frame, const Id&) -> Id {
                   // The frame has to be set before the scroll view is built, because
                   // setUpScrollView sizes it from bounds().
                   Id made = superSend<Id>(self, QVX_SEL("initWithFrame:"), frame);
                   self.setUpScrollView();
                   return made;
                 });
  builder.method("initWithCoder:", [](WKWebView& self, const Id& coder) -> Id {
    Id made = superSend<Id>(self, QVX_SEL("initWithCoder:"), coder);
    self.setUpScrollView();
    return made;
  });
  // Both accessors work on the same slot. simulateLoad reads that slot directly, so replacing this
  // getter at runtime does not change who receives the load's messages.
  builder.method("navigationDelegate",
                 [](WKWebView& self) { return self.storedNavigationDelegate(); });
  builder.method("setNavigationDelegate:",
                 [](WKWebView& self, const Id& delegate) { self.navigationDelegate_ = delegate; });
}

std::shared_ptr<WKWebView> WKWebView::make(CGRect frame,
                                           std::shared_ptr<WKWebViewConfiguration> configuration,
                                           Class* cls) {
  if (!configuration) configuration = WKWebViewConfiguration::make();
  // Sending the initialiser through the runtime lets a subclass's override run; the cast gives
  // null if the object it returns is not a WKWebView.
  return std::dynamic_pointer_cast<WKWebView>(
      msgSend<Id>(alloc<WKWebView>(cls), QVX_SEL("initWithFrame:configuration:"), frame,
                  std::static_pointer_cast<Object>(configuration)));
}

std::shared_ptr<WKWebView> WKWebView::makeWithCoder(const Id& coder, Class* cls) {
  return std::dynamic_pointer_cast<WKWebView>(
      msgSend<Id>(alloc<WKWebView>(cls), QVX_SEL("initWithCoder:"), coder));
}

void WKWebView::setUpScrollView() {
  // If more than one initialiser arrives here, the first scroll view and forwarder are kept.
  if (scrollView_) return;
  scrollView_ = UIView::make<WKScrollView>(WKScrollView::staticClass(), bounds());
  forwarder_ = WKScrollViewDelegateForwarder::make();
  scrollView_->setDelegate(forwarder_);
  addSubview(scrollView_);
}

WKLoadOutcome WKWebView::simulateLoad(const URL& url, std::optional<NSError> failWith) {
  WKLoadOutcome outcome;
  const Id webView = self();
  const Id action = WKNavigationAction::make(url);
  // Shared because a delegate may keep the handler and call it after this method returns. Such a
  // late call still counts, but the outcome has been copied by then and the load does not resume.
  auto count = std::make_shared<DecisionCount>();
  const Id delegate = storedNavigationDelegate();
  const Sel withPreferences =
      QVX_SEL("webView:decidePolicyForNavigationAction:preferences:decisionHandler:");
  const Sel plain = QVX_SEL("webView:decidePolicyForNavigationAction:decisionHandler:");
  if (delegate && delegate->respondsToSelector(withPreferences)) {
    WKNavigationActionPreferencesDecisionHandler handler =
        [count](WKNavigationActionPolicy policy, std::shared_ptr<WKWebpagePreferences>) {
          count->record(policy);
        };
    msgSend<void>(delegate, withPreferences, webView, action,
                  std::static_pointer_cast<Object>(WKWebpagePreferences::make()), handler);
  } else if (delegate && delegate->respondsToSelector(plain)) {
    WKNavigationActionDecisionHandler handler = [count](WKNavigationActionPolicy policy) {
      count->record(policy);
    };
    msgSend<void>(delegate, plain, webView, action, handler);
  } else {
    // With nobody to ask, the default answer is recorded like a handler call, so the outcome
    // reports 1 call and allow.
    count->record(WKNavigationActionPolicy::allow);
  }
  outcome.decisionHandlerCalls = count->calls;
  outcome.policy = count->policy;
  // An empty optional also differs from allow, so an unanswered question ends here just as cancel
  // does, before this method touches the address or the loading flag.
  if (count->policy != WKNavigationActionPolicy::allow) return outcome;

  const Id navigation = WKNavigation::make();
  loading_ = true;
  // The stored delegate is read afresh at each step: a delegate may change it while loading.
  tellIfAnswered(storedNavigationDelegate(), QVX_SEL("webView:didStartProvisionalNavigation:"),
                 webView, navigation);
  // Set between the two messages: a delegate still sees the previous address at the start message
  // and the new one at commit. A later failure leaves the new address in place.
  url_ = url;
  tellIfAnswered(storedNavigationDelegate(), QVX_SEL("webView:didCommitNavigation:"), webView,
                 navigation);
  // Cleared before the last message, so a delegate that asks isLoading from its finish or fail
  // method gets false.
  loading_ = false;
  if (failWith) {
    tellIfAnswered(storedNavigationDelegate(), QVX_SEL("webView:didFailNavigation:withError:"),
                   webView, navigation, *failWith);
    return outcome;
  }
  tellIfAnswered(storedNavigationDelegate(), QVX_SEL("webView:didFinishNavigation:"), webView,
                 navigation);
  outcome.finished = true;
  return outcome;
}

}  // namespace platform
