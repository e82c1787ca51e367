#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/ios-core/WebRequests/manual_web_request_instrumentation.h"
#include "agent/ios-core/WebRequests/trace_context_building.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "agent/ios-core/WebRequests/web_request_event_context.h"
#include "platform/foundation/url/url_request_objects.h"
#include "tests/agent/classic/action_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {

// The event pipeline's entry and communication manager, keeping the web request events.
class RecordingWebRequestPipeline final : public BeaconEventLegacyAPI, public CommunicationManager {
 public:
  void sendErrorEventObjc(const std::optional<std::string>&, int64_t) override {}
  void sendErrorEventObjc(const std::optional<std::string>&, const platform::NSException&) override {
  }
  void sendErrorEventObjc(const std::optional<std::string>&, const platform::NSError&) override {}
  bool canScheduleEvents() const override { return canSchedule; }
  void sendWebRequestEventObjc(std::shared_ptr<const WebRequestEvent> event,
                               std::shared_ptr<const WebRequestEventContext> context) override {
    std::lock_guard guard(mutex);
    events.push_back(*event);
    contexts.push_back(std::move(context));
  }
  std::vector<WebRequestEvent> eventsCopy() {
    std::lock_guard guard(mutex);
    return events;
  }

  std::atomic<bool> canSchedule{false};
  std::mutex mutex;
  std::vector<WebRequestEvent> events;
  std::vector<std::shared_ptr<const WebRequestEventContext>> contexts;
};

// Builds fixed trace headers.
class FixedTraceBuilder final : public TraceContextBuilding {
 public:
  bool isHeaderValid(const std::string& traceparent) override {
    return traceparent.rfind("00-", 0) == 0;
  }
  TraceContext makeTrace(const std::optional<std::string>& traceparent,
                         const std::optional<std::string>&) override {
    return {traceparent.value_or("00-new-01"), "qv=1"};
  }
};

// The agent running and capturing, an application id, the beacon URL, no URL filters, and the
// event pipeline's entry recorded (events not taken until a test says so).
class WebRequestTest : public ActionTest {
 protected:
  static constexpr const char* kBeaconURL = "https://beacon.example.com/mbeacon";

  void SetUp() override {
    ActionTest::SetUp();
    qvx_auto_tagging_detail::clearFilterCache();
    setProperties({{"QVXURLFilters", platform::Value(platform::ValueArray{})},
                   {"QVXBeaconURL", platform::Value(kBeaconURL)}});
    installController();
    controller_->settings.appId = "my_app";
    SingletonScopeContainer::registerInstance<TraceContextBuilding>(
        std::make_shared<FixedTraceBuilder>());
    SingletonScopeContainer::registerInstance<BeaconEventLegacyAPI>(events_);
    SingletonScopeContainer::registerInstance<CommunicationManager>(events_);
  }

  static void setFilters(const std::vector<std::string>& patterns) {
    platform::ValueArray list;
    for (const auto& p : patterns) list.emplace_back(p);
    setProperties({{"QVXURLFilters", platform::Value(list)}});
  }

  static platform::URL url(const std::string& text) { return *platform::URL::string(text); }

  // A request made through NSURLRequest's class creator (tagged when the tagging hooks are in).
  static platform::Id request(const std::string& text) {
    return platform::NSURLRequestObject::requestWithURL(
        platform::NSURLRequestObject::staticClass(), url(text));
  }

  static std::optional<std::string> tagOf(const platform::Id& request) {
    const auto object = std::dynamic_pointer_cast<platform::NSURLRequestObject>(request);
    return object ? object->valueForHTTPHeaderField("x-quorvane") : std::nullopt;
  }

  // Field `index` (from 0) of a request tag.
  static std::string tagField(const std::string& tag, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = tag.find('_', start) + 1;
    return tag.substr(start, tag.find('_', start) - start);
  }

  // Field `index` counted from the end (0: the request id, 2: the parent tag id); the test peer
  // shows header values percent-decoded, so the application id may hold "_" there.
  static std::string tagFieldFromEnd(const std::string& tag, std::size_t index) {
    std::size_t end = tag.size();
    for (std::size_t i = 0; i < index; ++i) end = tag.rfind('_', end - 1);
    const std::size_t start = tag.rfind('_', end - 1) + 1;
    return tag.substr(start, end - start);
  }

  template <class T>
  static std::optional<T> annotation(const platform::Id& object, const char& key) {
    return request_annotations::get<T>(object, key);
  }

  std::shared_ptr<RecordingWebRequestPipeline> events_ =
      std::make_shared<RecordingWebRequestPipeline>();
};

// A 200 answer with the body.
inline ScriptedAnswer answer(std::string body) {
  ScriptedAnswer a;
  a.body = std::move(body);
  return a;
}

// A manual request timer that records what it is asked.
class RecordingManualTimer final : public ManualWebRequestInstrumentation {
 public:
  bool startRequestTiming() override {
    ++starts;
    return true;
  }
  void stopRequestTimingObjc(const std::optional<std::string>& statusCode, std::int64_t bytesSent,
                             std::int64_t bytesReceived) override {
    stops.push_back(statusCode.value_or("(none)") + " " + std::to_string(bytesSent) + " " +
                    std::to_string(bytesReceived));
  }
  int starts = 0;
  std::vector<std::string> stops;
};

}  // namespace qvx::testing
