// The delegate proxy of scroll, map and web views: transparent to the app, forwarding every
// message, defaults for the questions without an answer, and the views' hooks that put it in
// place. Checks that install the hooks run in a process of their own.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "platform/mapkit/mk_map_view.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"
#include "platform/webkit/wk_web_view.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/delegate_owner_views.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"
#include "replay/QuorvaneSessionReplay/capture/scroll_map_logic.h"
#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace delegate_proxy_test {

using hook_process::calls;
using hook_process::runInHookProcess;
using hook_process::takeCalls;
using platform::Class;
using platform::ClassBuilder;
using platform::Id;
using platform::Object;
using platform::Sel;
using qvx::testing::RecordingLegacyLogger;

// ---- fixture delegates
// -----------------------------------------------------------------------------

// The app's delegate of all three kinds: records the observed messages as "app".
Class* appDelegateClass() {
  // Registered on the first call and reused after that. It answers NO to
  // scrollViewShouldScrollToTop:, the opposite of what the proxy says on its own, so a test can
  // tell whose answer it got. It leaves out tableView:heightForRowAtIndexPath:, which the tests
  // use as a question this delegate cannot answer.
  static Class* cls =
      ClassBuilder<>("ProxyTestAppDelegate", platform::NSObject::staticClass())
          .method("scrollViewDidEndDecelerating:",
                  [](Object&, const Id&) { calls().push_back("app"); })
          .method("scrollViewShouldScrollToTop:", [](Object&, const Id&) { return false; })
          .method("mapView:regionDidChangeAnimated:",
                  [](Object&, const Id&, bool) { calls().push_back("app"); })
          .method("webView:didFinishNavigation:",
                  [](Object&, const Id&, const Id&) { calls().push_back("app"); })
          .method("tableView:didSelectRowAtIndexPath:",
                  [](Object&, const Id&, const Id&) { calls().push_back("select"); })
          .registerClass();
  return cls;
}
// Makes a new object on each call. The proxy holds the app's delegate weakly, so a test must keep
// the result in a local for as long as it should answer.
Id appDelegate() { return platform::create<platform::NSObject>(appDelegateClass()); }

// A listener of the proxy of each kind: records "listener".
Class* listenerClass() {
  // Implements the same three observed messages as the app's delegate but writes another word, so
  // calls() shows who heard a message and in what order.
  static Class* cls =
      ClassBuilder<>("ProxyTestListener", platform::NSObject::staticClass())
          .protocol("UIScrollViewDelegate")
          .protocol("MKMapViewDelegate")
          .protocol("WKNavigationDelegate")
          .method("scrollViewDidEndDecelerating:",
                  [](Object&, const Id&) { calls().push_back("listener"); })
          .method("mapView:regionDidChangeAnimated:",
                  [](Object&, const Id&, bool) { calls().push_back("listener"); })
          .method("webView:didFinishNavigation:",
                  [](Object&, const Id&, const Id&) { calls().push_back("listener"); })
          .registerClass();
  return cls;
}

// A scroll view, table or picker table of the given runtime name (made once).
Class* scrollClassNamed(const std::string& name, Class* super = platform::UIScrollView::staticClass()) {
  // An existing class of that name is returned as it is, and `super` is then ignored. A new one
  // differs from its superclass in name alone, which is what the hooks' choice of views is tested
  // on.
  if (Class* existing = platform::objc_getClass(name.c_str())) return existing;
  return ClassBuilder<>(name, super).registerClass();
}

// The empty set leaves nothing out: every kind of hook is installed.
void installReplayHooks() { Assembly::shared().swizzleInstrumentor()->instrument({}); }

// ---- the three view kinds, as a table
// --------------------------------------------------------------

struct OwnerKind {
  const char* name;
  std::function<std::shared_ptr<platform::UIView>(bool fromCoder)> make;
  std::function<void(platform::UIView&, const Id&)> setDelegate;
  // The delegate as the app sees it, read through the getter that the hooks wrap.
  std::function<Id(platform::UIView&)> delegate;
  // What the view really holds, read past that getter. With the hooks in place this is the proxy
  // while `delegate` gives the app's object.
  std::function<Id(platform::UIView&)> stored;
  std::function<void(platform::UIView&)> fire;  // one observed message through the driver
  // Who hears the observed message first when the app's delegate and a listener are both there. It
  // differs by kind: the app first for scroll, the listener first for map and web.
  std::vector<std::string> order;
};

std::vector<OwnerKind> ownerKinds() {
  // One coder serves all three kinds; each make function keeps its own reference, so the table
  // stays usable after this function returns.
  const Id coder = platform::create<platform::NSCoder>();
  return {
      {"scroll",
       [coder](bool fromCoder) -> std::shared_ptr<platform::UIView> {
         if (fromCoder) {
           return std::dynamic_pointer_cast<platform::UIView>(platform::msgSend<Id>(
               platform::alloc<platform::UIScrollView>(), QVX_SEL("initWithCoder:"), coder));
         }
         return platform::UIScrollView::make();
       },
       [](platform::UIView& v, const Id& d) { dynamic_cast<platform::UIScrollView&>(v).setDelegate(d); },
       [](platform::UIView& v) { return dynamic_cast<platform::UIScrollView&>(v).delegate(); },
       [](platform::UIView& v) { return dynamic_cast<platform::UIScrollView&>(v).storedDelegate(); },
       [](platform::UIView& v) { dynamic_cast<platform::UIScrollView&>(v).simulateDeceleration({0, 9}); },
       {"app", "listener"}},
      {"map",
       [coder](bool fromCoder) -> std::shared_ptr<platform::UIView> {
         return fromCoder ? platform::MKMapView::makeWithCoder(coder) : platform::MKMapView::make();
       },
       [](platform::UIView& v, const Id& d) { dynamic_cast<platform::MKMapView&>(v).setDelegate(d); },
       [](platform::UIView& v) { return dynamic_cast<platform::MKMapView&>(v).delegate(); },
       [](platform::UIView& v) { return dynamic_cast<platform::MKMapView&>(v).storedDelegate(); },
       [](platform::UIView& v) { dynamic_cast<platform::MKMapView&>(v).simulateRegionChange(false); },
       {"listener", "app"}},
      {"web",
       [coder](bool fromCoder) -> std::shared_ptr<platform::UIView> {
         return fromCoder ? platform::WKWebView::makeWithCoder(coder) : platform::WKWebView::make();
       },
       [](platform::UIView& v, const Id& d) {
         dynamic_cast<platform::WKWebView&>(v).setNavigationDelegate(d);
       },
       [](platform::UIView& v) { return dynamic_cast<platform::WKWebView&>(v).navigationDelegate(); },
       [](platform::UIView& v) {
         return dynamic_cast<platform::WKWebView&>(v).storedNavigationDelegate();
       },
       [](platform::UIView& v) {
         // Runs a whole load, which ends in webView:didFinishNavigation:, the message both
         // fixtures record. Neither fixture decides policies, so the proxy's default must allow
         // the load for it to get that far.
         dynamic_cast<platform::WKWebView&>(v).simulateLoad(*platform::URL::string("https://a.example/"));
       },
       {"listener", "app"}},
  };
}

TEST(DelegateProxyHooksTest, TheAppSeesItsOwnDelegateWhileTheProxyStaysInPlace) {
  runInHookProcess([](RecordingLegacyLogger&) {
    installReplayHooks();
    for (const auto& kind : ownerKinds()) {
      for (const bool fromCoder : {false, true}) {
        SCOPED_TRACE(std::string(kind.name) + (fromCoder ? " from a coder" : " from a frame"));
        const auto view = kind.make(fromCoder);
        ASSERT_TRUE(view);
        // Looked up before any delegate was set: the initialisers alone have put the proxy in
        // place.
        const auto proxy = ProxyDelegate::proxyDelegate(view);
        ASSERT_TRUE(proxy);
        EXPECT_EQ(kind.stored(*view), proxy);
        EXPECT_TRUE(viewCaptureLogic(*view));
        // The app has set no delegate, so it reads null and does not get to see the proxy.
        EXPECT_EQ(kind.delegate(*view), nullptr);

        const Id app = appDelegate();
        kind.setDelegate(*view, app);
        EXPECT_EQ(kind.delegate(*view), app);
        EXPECT_EQ(kind.stored(*view), proxy);

        // Any proxy, this view's or another's, is refused.
        kind.setDelegate(*view, proxy);
        kind.setDelegate(*view, ProxyDelegate::make());
        // Still the app's object. Had the view's own proxy been accepted, it would be forwarding
        // to itself.
        EXPECT_EQ(kind.delegate(*view), app);
        EXPECT_EQ(kind.stored(*view), proxy);

        // The app's delegate hears the observed message, in its place among the listeners.
        const Id listener = platform::create<platform::NSObject>(listenerClass());
        proxy->delegates().addListener(listener);
        takeCalls();
        kind.fire(*view);
        EXPECT_EQ(takeCalls(), kind.order);

        // Clearing the app's delegate empties the proxy's original and leaves the proxy on the
        // view, so listeners go on hearing events.
        kind.setDelegate(*view, nullptr);
        EXPECT_EQ(kind.delegate(*view), nullptr);
        EXPECT_EQ(kind.stored(*view), proxy);
        kind.fire(*view);
        EXPECT_EQ(takeCalls(), std::vector<std::string>{"listener"});
      }
    }
  });
}

TEST(DelegateProxyHooksTest, PlatformDelegatesAndExcludedViewsAreLeftAlone) {
  runInHookProcess([](RecordingLegacyLogger&) {
    installReplayHooks();
    const auto table = platform::UITableView::staticClass();
    // Each view is skipped for its class name alone, since the classes add nothing to their
    // superclass: the app's object is stored directly, and neither a proxy nor a capture logic is
    // attached.
    for (const auto& [name, super] : std::vector<std::pair<std::string, Class*>>{
             {"UIPickerTableView", table},
             {"UIFieldEditor", platform::UIScrollView::staticClass()},
             {"UIWebOverflowScrollView", platform::UIScrollView::staticClass()},
             {"UIKTestScroll", platform::UIScrollView::staticClass()}}) {
      SCOPED_TRACE(name);
      const auto view = platform::UIScrollView::make({}, scrollClassNamed(name, super));
      const Id app = appDelegate();
      view->setDelegate(app);
      EXPECT_EQ(view->storedDelegate(), app);
      EXPECT_EQ(view->delegate(), app);
      EXPECT_FALSE(ProxyDelegate::proxyDelegate(view));
      EXPECT_FALSE(viewCaptureLogic(*view));
    }
    const auto map =
        platform::MKMapView::make({}, scrollClassNamed("UIKTestMap", platform::MKMapView::staticClass()));
    const Id mapApp = appDelegate();
    map->setDelegate(mapApp);
    EXPECT_EQ(map->storedDelegate(), mapApp);
    EXPECT_FALSE(ProxyDelegate::proxyDelegate(map));

    // The web view's forwarder on a plain scroll view becomes the real delegate; reads answer the
    // app's delegate the proxy held, and scroll ends no longer reach the listeners.
    const auto plain = platform::UIScrollView::make();
    // Must stay alive through the reads below, as the proxy has just a weak hold on it.
    const Id app = appDelegate();
    plain->setDelegate(app);
    const Id listener = platform::create<platform::NSObject>(listenerClass());
    ProxyDelegate::proxyDelegate(plain)->delegates().addListener(listener);
    const auto forwarder = platform::WKScrollViewDelegateForwarder::make();
    plain->setDelegate(forwarder);
    EXPECT_EQ(plain->storedDelegate(), forwarder);
    EXPECT_EQ(plain->delegate(), app);
    takeCalls();
    plain->simulateDeceleration({0, 5});
    // Empty means that the app's delegate was not called either: the forwarder got the message in
    // place of the proxy.
    EXPECT_TRUE(takeCalls().empty());

    // A name that only begins with the forwarder's is wrapped like any other.
    const auto other = platform::UIScrollView::make();
    const auto lookalike = platform::WKScrollViewDelegateForwarder::make(
        scrollClassNamed("WKScrollViewDelegateForwarderX",
                         platform::WKScrollViewDelegateForwarder::staticClass()));
    other->setDelegate(lookalike);
    // Being a subclass of the forwarder's class does not count either: the full name decides.
    EXPECT_EQ(other->storedDelegate(), ProxyDelegate::proxyDelegate(other));
    EXPECT_EQ(other->delegate(), lookalike);

    // On the web view's own scroll view the forwarder is wrapped.
    const auto web = platform::WKWebView::make();
    const auto scroll = web->scrollView();
    ASSERT_TRUE(ProxyDelegate::proxyDelegate(scroll));
    EXPECT_EQ(scroll->storedDelegate(), ProxyDelegate::proxyDelegate(scroll));
    // The app-side read gives the forwarder, which the web view set itself, while the stored
    // delegate is the proxy.
    EXPECT_EQ(typeName(*scroll->delegate()), "WKScrollViewDelegateForwarder");
    // The web view and its inner scroll view each have a logic of their own kind.
    EXPECT_TRUE(std::dynamic_pointer_cast<ScrollLogic>(viewCaptureLogic(*scroll)));
    EXPECT_TRUE(std::dynamic_pointer_cast<WebViewLogic>(viewCaptureLogic(*web)));
  });
}

TEST(DelegateProxyHooksTest, AViewMadeBeforeTheHooksGetsItsProxyOnItsFirstDelegateRead) {
  runInHookProcess([](RecordingLegacyLogger&) {
    // Both views are made, and one gets its delegate, before the hooks exist, so no hooked
    // initialiser or setter could attach a proxy.
    const auto early = platform::UIScrollView::make();
    const Id app = appDelegate();
    early->setDelegate(app);
    const auto bare = platform::UIScrollView::make();
    installReplayHooks();
    // The order of these two checks matters: installing changes nothing on existing views, and the
    // first hooked read on the next line is what wraps the delegate.
    EXPECT_EQ(early->storedDelegate(), app);
    EXPECT_EQ(early->delegate(), app);
    const auto proxy = ProxyDelegate::proxyDelegate(early);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(early->storedDelegate(), proxy);
    EXPECT_TRUE(std::dynamic_pointer_cast<ScrollLogic>(viewCaptureLogic(*early)));
    // Without a delegate there is nothing to wrap yet.
    EXPECT_EQ(bare->delegate(), nullptr);
    EXPECT_FALSE(ProxyDelegate::proxyDelegate(bare));
  });
}

TEST(DelegateProxyHooksTest, BothLibrariesHookedATableSelectionReachesTheAppOnce) {
  runInHookProcess([](RecordingLegacyLogger& logger) {
    // The boot order: the agent's post-flight hooks, then the replay's.
    qvx::QVXInternalActionManager::installExcludingControls({}, {});
    installReplayHooks();
    const auto table =
        platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass());
    const Id app = appDelegate();
    table->setDelegate(app);
    EXPECT_EQ(table->delegate(), app);
    EXPECT_EQ(table->storedDelegate(), ProxyDelegate::proxyDelegate(table));

    logger.clear();
    takeCalls();
    table->simulateSelectRow(platform::NSIndexPath::make(0, 0));
    // Two layers of hooks lie between the table and the app. One entry shows that the message is
    // passed on once and not by each layer.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"select"});
    // The agent's own hook ran as well, and once: the replay proxy does not hide the selection
    // from it.
    EXPECT_EQ(logger.count("tableView_QVX:didSelectRowAtIndexPath: for"), 1u);

    // The scroll logic is still the proxy's listener and hears the scroll ends.
    const auto proxy = ProxyDelegate::proxyDelegate(table);
    ASSERT_TRUE(proxy);
    const auto listeners = proxy->delegates().allListeners();
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(listeners[0], viewCaptureLogic(*table));
    const Id listener = platform::create<platform::NSObject>(listenerClass());
    proxy->delegates().addListener(listener);
    // Neither fixture implements a drag message, so the two entries come from the deceleration
    // alone.
    table->simulateDrag({0, 30}, true);
    table->simulateDeceleration({0, 60});
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"app", "listener"}));
  });
}

// ---- the proxy alone
// -------------------------------------------------------------------------------

class DelegateProxyTest : public ::testing::Test {
 protected:
  // These tests run in the common test process, where calls() outlives a test, so leftovers would
  // show up in the next one.
  void TearDown() override { calls().clear(); }
  // New for each test, without an original delegate until the test sets one. The view is just the
  // sender argument the messages need.
  std::shared_ptr<ProxyDelegate> proxy_ = ProxyDelegate::make();
  Id view_ = platform::UIScrollView::make();
};

TEST_F(DelegateProxyTest, WithoutTheAppsDelegateOptionalMessagesGiveZeroAndOthersRaise) {
  {
    // The only strong reference, so the end of the block destroys the delegate without the proxy
    // being told.
    const Id app = appDelegate();
    proxy_->setOriginalDelegate(app);
    EXPECT_FALSE(platform::msgSend<bool>(proxy_, QVX_SEL("scrollViewShouldScrollToTop:"), view_));
  }  // the app's delegate is released; the proxy held it weakly
  EXPECT_EQ(proxy_->originalDelegate(), nullptr);
  // The same question gave NO a moment ago from the app's delegate; now the proxy answers YES,
  // UIKit's default for it. The other questions below get null or 0.
  EXPECT_TRUE(platform::msgSend<bool>(proxy_, QVX_SEL("scrollViewShouldScrollToTop:"), view_));
  EXPECT_EQ(platform::msgSend<Id>(proxy_, QVX_SEL("viewForZoomingInScrollView:"), view_), nullptr);
  EXPECT_EQ(platform::msgSend<double>(proxy_, QVX_SEL("tableView:heightForRowAtIndexPath:"),
                                      view_, Id()),
            0.0);
  EXPECT_EQ(platform::msgSend<Id>(proxy_, QVX_SEL("tableView:cellForRowAtIndexPath:"), view_, Id()),
            nullptr);
  // Passes by not throwing: a void message has nothing to answer.
  platform::msgSend<void>(proxy_, QVX_SEL("webView:didCommitNavigation:"), view_, Id());
  // A selector that is no delegate message still raises, so a wrong call does not vanish in the
  // proxy.
  EXPECT_THROW(platform::msgSend<void>(proxy_, QVX_SEL("reloadEverything:"), view_),
               platform::NSException);
}

TEST_F(DelegateProxyTest, TheAppsDelegateAnswersThroughTheProxy) {
  const Id app = appDelegate();
  proxy_->setOriginalDelegate(app);
  // Messages the proxy does not implement reach the app's delegate.
  platform::msgSend<void>(proxy_, QVX_SEL("tableView:didSelectRowAtIndexPath:"), view_, Id());
  EXPECT_EQ(calls(), std::vector<std::string>{"select"});
  EXPECT_TRUE(proxy_->respondsToSelector(QVX_SEL("tableView:didSelectRowAtIndexPath:")));
  // Sending this message gives 0.0, as the test before shows, yet the proxy says NO to it: for
  // messages it does not implement, the answer follows the app's delegate. A table that asks first
  // can so keep its own row height.
  EXPECT_FALSE(proxy_->respondsToSelector(QVX_SEL("tableView:heightForRowAtIndexPath:")));
  // Messages it implements itself it answers whatever the app's delegate does.
  EXPECT_TRUE(proxy_->respondsToSelector(QVX_SEL("scrollViewDidScroll:")));
}

TEST_F(DelegateProxyTest, EveryQueryIsAnsweredTruthfullyAndAQueryBackGetsNo) {
  const Id app = appDelegate();
  proxy_->setOriginalDelegate(app);
  const Sel select = QVX_SEL("tableView:didSelectRowAtIndexPath:");
  int yes = 0;
  // Many queries in a row, because the proxy has to notice when it is asked back in the middle of
  // one; a mark left behind would turn a later YES into NO.
  for (int i = 0; i < 5000; ++i) yes += proxy_->respondsToSelector(select) ? 1 : 0;
  EXPECT_EQ(yes, 5000);

  // A delegate that asks its proxy back while answering.
  static std::weak_ptr<ProxyDelegate> asked;
  // Static, as is the pointer before it, so the method body can use both without a capture. The
  // pointer is weak and does not keep the proxy alive.
  static std::vector<bool> answers;
  Class* curious = ClassBuilder<>("ProxyTestCuriousDelegate", platform::NSObject::staticClass())
                       .method("respondsToSelector:",
                               [](Object&, Sel sel) {
                                 if (auto proxy = asked.lock()) {
                                   answers.push_back(proxy->respondsToSelector(sel));
                                 }
                                 return true;
                               })
                       .registerClass();
  const Id delegate = platform::create<platform::NSObject>(curious);
  proxy_->setOriginalDelegate(delegate);
  // Set after setOriginalDelegate(), so a query made while the delegate is being set would add no
  // answer. From here each query to the delegate asks the proxy about the same selector again.
  asked = proxy_;
  EXPECT_TRUE(proxy_->respondsToSelector(QVX_SEL("tableView:heightForRowAtIndexPath:")));
  // One question back, answered NO, while the outer query still gets the delegate's YES. Passing
  // the inner one on as well would recurse without end.
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(DelegateProxyTest, QuestionsWithoutAnAnswerGetTheDefaultsOnce) {
  using platform::WKNavigationActionPolicy;
  const Id action = platform::WKNavigationAction::make(*platform::URL::string("https://a.example/"));
  std::vector<std::string> answers;
  // No original delegate is set, so the proxy must call each handler itself; a web view would
  // otherwise wait for a decision that does not come.
  platform::msgSend<void>(
      proxy_, QVX_SEL("webView:decidePolicyForNavigationAction:decisionHandler:"), view_, action,
      platform::WKNavigationActionDecisionHandler([&](WKNavigationActionPolicy policy) {
        answers.push_back("action " + std::to_string(static_cast<int>(policy)));
      }));
  platform::msgSend<void>(
      proxy_, QVX_SEL("webView:decidePolicyForNavigationResponse:decisionHandler:"), view_,
      Id(platform::WKNavigationResponse::make()),
      platform::WKNavigationResponseDecisionHandler([&](platform::WKNavigationResponsePolicy policy) {
        answers.push_back("response " + std::to_string(static_cast<int>(policy)));
      }));
  const auto challenge = std::make_shared<const platform::NSURLAuthenticationChallenge>();
  platform::msgSend<void>(
      proxy_, QVX_SEL("webView:didReceiveAuthenticationChallenge:completionHandler:"), view_,
      platform::NSURLAuthenticationChallengeRef(challenge),
      platform::NSURLSessionChallengeCompletion(
          [&](platform::NSURLSessionAuthChallengeDisposition disposition,
              platform::NSURLCredentialRef credential) {
            answers.push_back("challenge " + std::to_string(static_cast<int>(disposition)) +
                              (credential ? " credential" : " none"));
          }));
  platform::msgSend<void>(
      proxy_, QVX_SEL("webView:authenticationChallenge:shouldAllowDeprecatedTLS:"), view_,
      platform::NSURLAuthenticationChallengeRef(challenge),
      platform::WKDeprecatedTLSDecisionHandler(
          [&](bool allow) { answers.push_back(allow ? "tls YES" : "tls NO"); }));
  // One entry for each question, in order, already there when the sends have returned. 1 is allow
  // for both policies and default handling for the challenge, which comes without a credential;
  // deprecated TLS is refused.
  EXPECT_EQ(answers, (std::vector<std::string>{"action 1", "response 1", "challenge 1 none",
                                               "tls NO"}));
}

TEST_F(DelegateProxyTest, ThePreferencesFormFallsBackToThePlainQuestionWithTheGivenPreferences) {
  using platform::WKNavigationActionPolicy;
  // Implements just the form without preferences, so an answer of cancel to the longer form must
  // come through the proxy's fallback.
  Class* plainOnly =
      ClassBuilder<>("ProxyTestPlainPolicyDelegate", platform::NSObject::staticClass())
          .method("webView:decidePolicyForNavigationAction:decisionHandler:",
                  [](Object&, const Id&, const Id&,
                     const platform::WKNavigationActionDecisionHandler& handler) {
                    handler(WKNavigationActionPolicy::cancel);
                  })
          .registerClass();
  const Id app = platform::create<platform::NSObject>(plainOnly);
  const auto web = platform::WKWebView::make();
  const auto preferences = platform::WKWebpagePreferences::make();
  int handled = 0;
  // Sends the longer question and checks three things: the policy, that the handler gets the very
  // preferences object passed in, and that it ran once before the send returned.
  const auto ask = [&](std::optional<WKNavigationActionPolicy> expected) {
    handled = 0;
    platform::msgSend<void>(
        proxy_, QVX_SEL("webView:decidePolicyForNavigationAction:preferences:decisionHandler:"),
        Id(web), Id(platform::WKNavigationAction::make({})), Id(preferences),
        platform::WKNavigationActionPreferencesDecisionHandler(
            [&](WKNavigationActionPolicy policy,
                std::shared_ptr<platform::WKWebpagePreferences> chosen) {
              ++handled;
              EXPECT_EQ(policy, expected);
              EXPECT_EQ(chosen, preferences);
            }));
    EXPECT_EQ(handled, 1);
  };
  proxy_->setOriginalDelegate(app);
  ask(WKNavigationActionPolicy::cancel);  // the app's plain answer
  proxy_->setOriginalDelegate(nullptr);
  ask(WKNavigationActionPolicy::allow);  // the default

  // Through the web view's load driver: the app's cancel stops the load, decided once.
  web->setNavigationDelegate(proxy_);
  // The hooks are not installed in this process, so the view has just taken the proxy as a plain
  // delegate, which the hooked setter would refuse.
  proxy_->setOriginalDelegate(app);
  const auto outcome = web->simulateLoad(*platform::URL::string("https://a.example/"));
  // The fallback asks a second delegate method but gives the platform a single answer.
  EXPECT_EQ(outcome.decisionHandlerCalls, 1);
  EXPECT_EQ(outcome.policy, WKNavigationActionPolicy::cancel);
  EXPECT_FALSE(outcome.finished);

  // An app's delegate answering twice: the platform refuses the second answer.
  Class* twice =
      ClassBuilder<>("ProxyTestTwiceDelegate", platform::NSObject::staticClass())
          .method("webView:decidePolicyForNavigationAction:decisionHandler:",
                  [](Object&, const Id&, const Id&,
                     const platform::WKNavigationActionDecisionHandler& handler) {
                    handler(WKNavigationActionPolicy::allow);
                    handler(WKNavigationActionPolicy::allow);
                  })
          .registerClass();
  const Id careless = platform::create<platform::NSObject>(twice);
  proxy_->setOriginalDelegate(careless);
  try {
    // The first answer is accepted and the second raises. The exception passes through the proxy
    // to this call, so the proxy does not swallow the surplus answer.
    web->simulateLoad(*platform::URL::string("https://a.example/"));
    ADD_FAILURE() << "a second answer was taken";
  } catch (const platform::NSException& exception) {
    EXPECT_EQ(exception.name(), platform::NSInternalInconsistencyException);
  }
}

}  // namespace delegate_proxy_test
}  // namespace qvx::replay
