/*
 * Wires an instrumentor to its collaborators so that tests can drive it without a network. The
 * constructor fills in the configuration, makes the trace context builder from it, hands
 * everything over in one services struct and then registers the instrumentor, the task delegate
 * and the metrics swizzler, the last two each built on the one before. Tests act through the
 * instrumentor or the request helpers and read the outcome from the shared members: events from
 * the pipeline, lines from the logger, entries from the registry.
 */
#pragma once

// An instrumentor over fakes: a recording logger and communication manager, a capture switch, the
// event-pipeline switch with a version 4 configuration, and the real registry, filter and trace
// context builder. It is also the registry's instrumentor, so the hooks reach it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/WebRequests/metrics_swizzler.h"
#include "agent/ios-core/WebRequests/trace_context_builder.h"
#include "agent/ios-core/WebRequests/url_session_swizzler.h"
#include "agent/ios-core/WebRequests/web_request_event_context.h"
#include "agent/ios-core/WebRequests/web_request_filter.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "agent/ios-core/WebRequests/web_request_registry.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/Events/event_fixtures.h"
#include "tests/agent/core/Events/fake_configuration.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {

// Accepts whatever it is given. Only web request events are kept, in order of arrival; schedule()
// answers true but drops its event, so a test cannot find it here.
class RecordingWebRequestPipeline final : public CommunicationManagerProtocol {
 public:
  bool canScheduleEvents() const override { return true; }
  bool schedule(std::shared_ptr<BeaconEventBuildable>) override { return true; }
  void start() override {}
  void stop() override {}
  void scheduleWebRequestEvent(std::shared_ptr<const WebRequestEvent> event,
                               std::shared_ptr<const WebRequestEventContext> context) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(event), std::move(context)});
  }
  struct Scheduled {
    std::shared_ptr<const WebRequestEvent> event;
    std::shared_ptr<const WebRequestEventContext> context;
  };
  // Returns a copy made under the lock, so a test can walk the list while other threads still add
  // to it. The copied pointers keep the events alive after clear().
  std::vector<Scheduled> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Scheduled> events_;
};

// Tagging must leave requests to this address alone, or the agent would monitor its own traffic.
inline constexpr const char* kBeaconURL = "https://beacon.test/mbeacon";

class InstrumentorFixture : public ::testing::Test {
 protected:
  InstrumentorFixture() {
    // These values have to be in place before the builder is made, because it is given the
    // configuration and is then told of the version 4 part by hand. Tests that need the event
    // pipeline off clear gen3 later.
    config->gen3 = true;
    config->v4 = BeaconResponseV4();
    config->v4->appConfig = AppConfigV4::defaultConfig();
    config->v4->environmentConfig = EnvironmentConfig();
    config->v4->environmentConfig->tracestateKeyPrefix = "pfx";
    builder = TraceContextBuilder::make("app-id", *config, *sessions->config, logger);
    builder->configurationDidChange(*config->v4);
    WebRequestInstrumentorServices services;
    services.webRequestRegistry = registry;
    services.communicationManager = pipeline;
    services.logger = logger;
    services.webRequestFilter = std::make_shared<WebRequestFilter>(
        std::vector<platform::ValueDict>{{{"Url Name", platform::Value("filtered\\.test")}}},
        logger);
    services.configStore = sessions;
    services.configManager = config;
    services.gen3Config = config;
    services.traceContextBuilder = builder;
    services.proxySignificantEvent = significant;
    services.beaconURL = [] { return std::string(kBeaconURL); };
    // The same time source as the registry's, so times taken by either can be compared.
    services.now = [] { return platform::Date::now().timeIntervalSince1970(); };
    services.urlSessionSwizzler = makeURLSessionSwizzler(logger);
    instrumentor = WebRequestInstrumentor::make(std::move(services));
    SingletonScopeContainer::registerInstance<WebRequestInstrumentor>(instrumentor);
    taskDelegate = QuorvaneSessionTaskDelegate::make(logger, instrumentor);
    SingletonScopeContainer::registerInstance<QuorvaneSessionTaskDelegate>(taskDelegate);
    metricsSwizzler = std::make_shared<MetricsSwizzler>(logger, taskDelegate);
    SingletonScopeContainer::registerInstance<MetricsSwizzler>(metricsSwizzler);
    // Counts up before it answers, so the first tag is "tag-1" and the next "tag-2"; tests rely on
    // these numbers. The lambda holds a plain this and must not be called once the fixture is
    // gone.
    instrumentor->set2ndGenHeaderProvider([this]() -> std::optional<std::string> {
      return "tag-" + std::to_string(++tagsMade);
    });
  }

  void setCapturing(bool on) { sessions->config->setIsCapturing(on); }

  // Goes through requestWithURL, the path on which installed hooks tag a new request. The cast
  // gives null if the object made is not a mutable request.
  static std::shared_ptr<platform::NSMutableURLRequestObject> mutableRequest(const std::string& url) {
    auto made = platform::NSURLRequestObject::requestWithURL(
        platform::NSMutableURLRequestObject::staticClass(), platform::URL::string(url));
    return std::dynamic_pointer_cast<platform::NSMutableURLRequestObject>(made);
  }
  static std::shared_ptr<platform::NSURLRequestObject> immutableRequest(const std::string& url) {
    auto made = platform::NSURLRequestObject::requestWithURL(
        platform::NSURLRequestObject::staticClass(), platform::URL::string(url));
    return std::dynamic_pointer_cast<platform::NSURLRequestObject>(made);
  }

  // Stands first so that it is built before the members below and destroyed after them.
  platform::ScopedManualClock clock;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<RecordingWebRequestPipeline> pipeline =
      std::make_shared<RecordingWebRequestPipeline>();
  std::shared_ptr<FakeSessionStore> sessions = std::make_shared<FakeSessionStore>();
  std::shared_ptr<FakeConfiguration> config = std::make_shared<FakeConfiguration>();
  std::shared_ptr<WebRequestRegistry> registry = std::make_shared<WebRequestRegistry>(
      [] { return platform::Date::now().timeIntervalSince1970(); });
  std::shared_ptr<ProxySignificantEvent> significant = std::make_shared<ProxySignificantEvent>();
  std::shared_ptr<TraceContextBuilder> builder;
  std::shared_ptr<WebRequestInstrumentor> instrumentor;
  std::shared_ptr<QuorvaneSessionTaskDelegate> taskDelegate;
  std::shared_ptr<MetricsSwizzler> metricsSwizzler;
  std::atomic<int> tagsMade{0};  // the provider runs on the threads that build requests
};

}  // namespace qvx
