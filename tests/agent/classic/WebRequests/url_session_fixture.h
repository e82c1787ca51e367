#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/WebRequests/qvx_local_session_connection_instrumentation.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/UserActions/user_action_interface.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/url/url_session.h"
#include "platform/foundation/url/url_session_delegate.h"
#include "tests/agent/classic/WebRequests/web_request_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {

// Counts the web request starts the user actions are told of.
class CountingSignificantEvents final : public SignificantEventListener {
 public:
  void didTrigger(SignificantEvent event) override {
    if (event == SignificantEvent::webRequestStarted) ++webRequestStarts;
  }
  std::atomic<int> webRequestStarts{0};
};

// The URL session hooks over a test peer: request tagging and the session hooks installed, the
// connection hooks too unless a test asks otherwise, the user actions' start signal counted.
class URLSessionTest : public WebRequestTest {
 protected:
  void SetUp() override {
    WebRequestTest::SetUp();
    auto proxy = std::make_shared<ProxySignificantEvent>();
    proxy->addListener(starts_);
    SingletonScopeContainer::registerInstance<UserActionInterface>(
        UserActionInterface::make(proxy, nullptr, Assembly::shared().getLogger()));
  }
  void TearDown() override {
    for (const auto& s : sessions_) s->invalidateAndCancel();
    peer_->stop();
    WebRequestTest::TearDown();
  }

  // The system version first (the connection hooks read it per task), then the hooks.
  void install(const std::string& systemVersion = "17.2", bool connectionHooks = true) {
    platform::Device::current().setSystemVersion(systemVersion);
    QVXURLRequestTagging::install();
    QVXURLSessionInstrumentation::install();
    if (connectionHooks) QVXLocalSessionConnectionInstrumentation::install();
  }

  std::shared_ptr<platform::NSURLSession> session(
      platform::Id delegate = nullptr, std::shared_ptr<platform::OperationQueue> queue = nullptr,
      platform::NSURLSessionConfiguration configuration =
          platform::NSURLSessionConfiguration::defaultSessionConfiguration()) {
    auto s = delegate || queue
                 ? platform::NSURLSession::sessionWithConfiguration(configuration, delegate, queue)
                 : platform::NSURLSession::sessionWithConfiguration(configuration);
    sessions_.push_back(s);
    return s;
  }

  std::string peerURL(const std::string& path) const { return peer_->baseURL() + path; }
  platform::Id taggedRequest(const std::string& path) const {
    return WebRequestTest::request(peerURL(path));
  }

  std::vector<std::shared_ptr<QVXMeasurement>> reports() { return db_->insertedCopy(); }

  // Waits (real time) for the session's tasks and delegate work to end.
  static void finish(const std::shared_ptr<platform::NSURLSession>& s) {
    ASSERT_TRUE(s->waitUntilTasksEndedForTesting(10));
  }

  std::shared_ptr<CountingSignificantEvents> starts_ =
      std::make_shared<CountingSignificantEvents>();
  std::unique_ptr<TestPeer> peer_ = TestPeer::http();
  std::vector<std::shared_ptr<platform::NSURLSession>> sessions_;
};

}  // namespace qvx::testing
