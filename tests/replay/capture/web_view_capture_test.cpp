// Web view capture: the logic behind a web view's delegate proxy, driven through the web view's
// load driver, with the manual clock for file pages.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/uikit.h"
#include "platform/webkit/wk_web_view.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"
#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "tests/replay/capture/capture_logic_fixture.h"

namespace qvx::replay {
namespace {

using capture_logic_fixture::CaptureLogicTest;
using platform::CGRectMake;
using platform::URL;

// Page loads run from the web view through its navigation delegate, the proxy, to logic_, which
// hands its captures to the recording tracker.
class WebViewCaptureTest : public CaptureLogicTest {
 public:
  void SetUp() override {
    CaptureLogicTest::SetUp();
    webView_ = platform::WKWebView::make(CGRectMake(0, 100, 390, 600));
    root_->view()->addSubview(webView_);
    logic_ = WebViewLogic::make(tracker_, sessions_, gate_);
    logic_->setWebView(webView_);
    // The proxy is the delegate and passes callbacks on to its listeners, so the logic must be
    // among them before a page loads.
    proxy_->delegates().addListener(logic_);
    webView_->setNavigationDelegate(proxy_);
  }

  // The text must be a well-formed address, as the optional is dereferenced unchecked.
  static URL page(const std::string& text) { return *URL::string(text); }
  void rootAppeared() { logic_->didAppear(makeViewControllerMetadata(*root_)); }
  // Moves the clock and runs the main queue's due work.
  void advance(double seconds) {
    clock_->advance(seconds);
    // Advancing the clock makes delayed work due, but it runs when the queue is drained, so the
    // order of the two calls matters.
    platform::drainMainQueue();
  }

  std::shared_ptr<platform::WKWebView> webView_;
  std::shared_ptr<WebViewLogic> logic_;
  std::shared_ptr<ProxyDelegate> proxy_ = ProxyDelegate::make();
};

// The picture is of the full screen until the controller that holds the web view has appeared, and
// of the web view alone from then on.
TEST_F(WebViewCaptureTest, APageBeforeItsScreenAppearedIsFullscreenAfterwardsPartial) {
  const auto outcome = webView_->simulateLoad(page("https://shop.example.com/cart"));
  EXPECT_EQ(outcome.decisionHandlerCalls, 1);  // the proxy answers the default, allow
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_TRUE(tracker_->captures[0].fullscreen);
  const auto event = std::dynamic_pointer_cast<WebViewLoadEvent>(tracker_->captures[0].event);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->loadedURL(), "https://shop.example.com/cart");
  EXPECT_EQ(logged("Tracking webView loaded event in WKWebView"), 1u);

  // Another controller appearing changes nothing.
  logic_->didAppear(makeViewControllerMetadata(*screen_fixture::controller("OtherScreen")));
  webView_->simulateLoad(page("https://shop.example.com/pay"));
  ASSERT_EQ(tracker_->captures.size(), 2u);
  EXPECT_TRUE(tracker_->captures[1].fullscreen);

  rootAppeared();
  webView_->simulateLoad(page("https://shop.example.com/done"));
  ASSERT_EQ(tracker_->captures.size(), 3u);
  EXPECT_FALSE(tracker_->captures[2].fullscreen);
  EXPECT_EQ(tracker_->captures[2].view, webView_);
  EXPECT_FALSE(tracker_->captures[2].region);
  EXPECT_FALSE(tracker_->captures[2].drawsViewHierarchy);
}

TEST_F(WebViewCaptureTest, AStillLoadingOrAddresslessViewRecordsNothing) {
  // The callback is sent straight to the proxy because simulateLoad would give the view an address
  // and finish the load, and the two halves of this test each need one of these missing.
  const platform::Id navigation = platform::WKNavigation::make();
  // No page yet: no address.
  platform::msgSend<void>(proxy_, QVX_SEL("webView:didFinishNavigation:"), platform::Id(webView_),
                          navigation);
  webView_->setURL(page("https://example.com/"));
  webView_->setLoading(true);
  platform::msgSend<void>(proxy_, QVX_SEL("webView:didFinishNavigation:"), platform::Id(webView_),
                          navigation);
  EXPECT_TRUE(tracker_->captures.empty());
  // The gate was not even asked, so both cases are turned away before it.
  EXPECT_TRUE(gate_->evaluated.empty());
  EXPECT_EQ(logged("Tracking webView"), 0u);
}

// The waits add up to 0.05 + 0.049 = 0.099 seconds, still too early, and the last 0.001 reaches
// the tenth. The root appears in between, which makes the capture partial.
TEST_F(WebViewCaptureTest, AFilePageIsCapturedATenthOfASecondLaterAsTheScreenIsThen) {
  webView_->simulateLoad(URL::fileURLWithPath("/app/help/index.html"));
  EXPECT_TRUE(tracker_->captures.empty());
  advance(0.05);
  rootAppeared();  // read when the capture runs, not when the page finished
  advance(0.049);
  EXPECT_TRUE(tracker_->captures.empty());
  advance(0.001);
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_FALSE(tracker_->captures[0].fullscreen);
  const auto event = std::dynamic_pointer_cast<WebViewLoadEvent>(tracker_->captures[0].event);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->loadedURL(), "file:///app/help/index.html");
}

// The second web view shares the proxy, so its callback reaches a logic set up for webView_. The
// load is still captured, but in fullscreen, because the shown flag has been reset although the
// root had appeared.
TEST_F(WebViewCaptureTest, ACallbackForAnotherWebViewResetsTheShownFlag) {
  rootAppeared();
  ASSERT_TRUE(logic_->isVCAlreadyShown());
  auto other = platform::WKWebView::make(CGRectMake(0, 0, 100, 100));
  root_->view()->addSubview(other);
  other->setNavigationDelegate(proxy_);
  other->simulateLoad(page("https://example.com/other"));
  EXPECT_FALSE(logic_->isVCAlreadyShown());
  ASSERT_EQ(tracker_->captures.size(), 1u);
  EXPECT_TRUE(tracker_->captures[0].fullscreen);
}

TEST_F(WebViewCaptureTest, ADeniedTriggerOrNoSessionRecordsNothing) {
  gate_->denied = {ReplayEventTrigger::webViewLoad};
  webView_->simulateLoad(page("https://example.com/a"));
  // The gate is opened again so that the second load can fail for the missing session alone.
  gate_->denied.clear();
  sessions_->clearCurrentSession();
  webView_->simulateLoad(page("https://example.com/b"));
  EXPECT_TRUE(tracker_->captures.empty());
  // The one evaluation belongs to the first load. Without a session the second load does not get
  // as far as the gate.
  EXPECT_EQ(gate_->evaluated.size(), 1u);
  EXPECT_EQ(logged("Tracking webView"), 0u);
}

}  // namespace
}  // namespace qvx::replay
