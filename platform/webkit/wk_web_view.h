#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_session.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/uikit/ui_scroll_views.h"
#include "platform/uikit/ui_view.h"

namespace platform {

enum class WKNavigationActionPolicy : std::int64_t { cancel = 0, allow = 1 };
enum class WKNavigationResponsePolicy : std::int64_t { cancel = 0, allow = 1 };

class WKWebpagePreferences;

// The completion handlers of the navigation delegate's questions.
using WKNavigationActionDecisionHandler = std::function<void(WKNavigationActionPolicy)>;
using WKNavigationActionPreferencesDecisionHandler =
    std::function<void(WKNavigationActionPolicy, std::shared_ptr<WKWebpagePreferences>)>;
using WKNavigationResponseDecisionHandler = std::function<void(WKNavigationResponsePolicy)>;
// webView:authenticationChallenge:shouldAllowDeprecatedTLS:
using WKDeprecatedTLSDecisionHandler = std::function<void(bool)>;

// The settings of a new web view.
class WKWebViewConfiguration : public NSObject {
  QVX_OBJECT(WKWebViewConfiguration)
 public:
  static std::shared_ptr<WKWebViewConfiguration> make() {
    return create<WKWebViewConfiguration>();
  }

 protected:
  WKWebViewConfiguration() = default;
};

// One load of a web view.
class WKNavigation : public NSObject {
  QVX_OBJECT(WKNavigation)
 public:
  static std::shared_ptr<WKNavigation> make() { return create<WKNavigation>(); }

 protected:
  WKNavigation() = default;
};

// What a load asks for: the address.
class WKNavigationAction : public NSObject {
  QVX_OBJECT(WKNavigationAction)
 public:
  static std::shared_ptr<WKNavigationAction> make(URL url);
  const URL& url() const { return url_; }

 protected:
  WKNavigationAction() = default;

 private:
  URL url_;
};

// The answer a load received.
class WKNavigationResponse : public NSObject {
  QVX_OBJECT(WKNavigationResponse)
 public:
  static std::shared_ptr<WKNavigationResponse> make() { return create<WKNavigationResponse>(); }

 protected:
  WKNavigationResponse() = default;
};

// The preferences a policy decision may set for the page.
class WKWebpagePreferences : public NSObject {
  QVX_OBJECT(WKWebpagePreferences)
 public:
  static std::shared_ptr<WKWebpagePreferences> make() { return create<WKWebpagePreferences>(); }
  bool allowsContentJavaScript = true;

 protected:
  WKWebpagePreferences() = default;
};

// The web view's own scroll view (class "WKScrollView"), with its own setDelegate: and delegate.
class WKScrollView : public UIScrollView {
  QVX_OBJECT(WKScrollView)
 protected:
  WKScrollView() = default;
};

// The delegate a web view gives its scroll view (class "WKScrollViewDelegateForwarder").
class WKScrollViewDelegateForwarder : public NSObject {
  QVX_OBJECT(WKScrollViewDelegateForwarder)
 public:
  static std::shared_ptr<WKScrollViewDelegateForwarder> make(Class* cls = nullptr) {
    return create<WKScrollViewDelegateForwarder>(cls);
  }

 protected:
  WKScrollViewDelegateForwarder() = default;
};

// What one load did: how often the policy decision handler ran and the policy it chose.
struct WKLoadOutcome {
  int decisionHandlerCalls = 0;
  std::optional<WKNavigationActionPolicy> policy;
  bool finished = false;
};

// A web view (class "WKWebView"). Runtime methods: initWithFrame:configuration:, initWithCoder:,
// navigationDelegate, setNavigationDelegate: (held weakly). Its scroll view is a "WKScrollView"
// whose delegate is a "WKScrollViewDelegateForwarder" the web view keeps.
class WKWebView : public UIView {
  QVX_OBJECT(WKWebView)
 public:
  static std::shared_ptr<WKWebView> make(CGRect frame = {},
                                         std::shared_ptr<WKWebViewConfiguration> configuration = {},
                                         Class* cls = nullptr);
  // alloc + initWithCoder:.
  static std::shared_ptr<WKWebView> makeWithCoder(const Id& coder, Class* cls = nullptr);

  Id navigationDelegate() const { return send<Id>(QVX_SEL("navigationDelegate")); }
  void setNavigationDelegate(const Id& delegate) {
    send<void>(QVX_SEL("setNavigationDelegate:"), delegate);
  }
  // The stored slot, which the load driver messages.
  Id storedNavigationDelegate() const { return navigationDelegate_.lock(); }

  bool isLoading() const { return loading_; }
  void setLoading(bool loading) { loading_ = loading; }
  // The address of the page shown, none before the first load.
  const std::optional<URL>& url() const { return url_; }
  void setURL(std::optional<URL> url) { url_ = std::move(url); }
  std::shared_ptr<WKScrollView> scrollView() const { return scrollView_; }

  // Loads `url` as the platform does, asking the stored delegate respondsToSelector: before each
  // send: the policy decision (the form with preferences when the delegate answers it, else the
  // plain form, else allow); cancel stops the load. Then webView:didStartProvisionalNavigation:,
  // webView:didCommitNavigation:, and webView:didFinishNavigation: (isLoading false, the address
  // set) or, with `failWith`, webView:didFailNavigation:withError:. A decision handler called a
  // second time raises NSInternalInconsistencyException; one never called leaves the load
  // undecided (nothing further happens).
  WKLoadOutcome simulateLoad(const URL& url, std::optional<NSError> failWith = std::nullopt);

 protected:
  WKWebView() = default;

 private:
  void setUpScrollView();

  Weak<Object> navigationDelegate_;
  bool loading_ = false;
  std::optional<URL> url_;
  std::shared_ptr<WKScrollView> scrollView_;
  std::shared_ptr<WKScrollViewDelegateForwarder> forwarder_;
};

}  // namespace platform
