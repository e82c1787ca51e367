#include "examples/demo-app/hybrid_page_demo.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/hybrid_bridge.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/date.h"
#include "platform/runtime/message_send.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;
using platform::Value;
using platform::ValueDict;

constexpr const char* kInstanceIdKey = "user_action.instance_id";

// The page's subscriber: keeps every configuration it is told.
class PageSubscriber final : public qvx::HybridConfigurationSubscriber {
 public:
  void notifyWithConfiguration(const ValueDict& configuration) override {
    std::lock_guard guard(lock_);
    received_.push_back(configuration);
  }
  std::vector<ValueDict> received() const {
    std::lock_guard guard(lock_);
    return received_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<ValueDict> received_;
};

void printConfiguration(const ValueDict& configuration) {
  for (const auto& [key, value] : configuration) {
    printLine("    " + key + " = " + value.description());
  }
}

// Pumps until the subscriber holds `count` configurations, at most 5 s.
bool waitForConfigurations(const PageSubscriber& subscriber, std::size_t count) {
  return platform::RunLoop::main().runUntil(
      [&] { return subscriber.received().size() >= count; }, 5.0);
}

// The first event the peer received for which `match` holds.
template <class Match>
std::optional<nlohmann::json> receivedEvent(const qvx::testing::TestPeer& peer, Match match) {
  for (const auto& request : peer.requests()) {
    if (!request.isEventRequest || request.method != "POST" || !request.inflatedEventBody) continue;
    const auto body = nlohmann::json::parse(*request.inflatedEventBody, nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].contains("events")) continue;
    for (const auto& event : body["data"]["events"]) {
      if (match(event)) return event;
    }
  }
  return std::nullopt;
}

std::string text(const nlohmann::json& event, const char* key) {
  if (!event.contains(key)) return "(none)";
  return event[key].is_string() ? event[key].get<std::string>() : event[key].dump();
}

bool setLevel(int32_t level) {
  bool done = false;
  qvx::Quorvane::setDataCollectionLevel(level, [&done](bool) { done = true; });
  return platform::RunLoop::main().runUntil([&] { return done; }, 5.0);
}

}  // namespace

bool runHybridPage(const qvx::testing::TestPeer& peer) {
  auto subscriber = std::make_shared<PageSubscriber>();
  qvx::HybridBridge::addConfigurationSubscriber(subscriber);
  if (!waitForConfigurations(*subscriber, 1)) {
    printLine("  no configuration arrived");
    return false;
  }
  printLine("  configuration (" + std::to_string(subscriber->received().back().size()) + " keys):");
  printConfiguration(subscriber->received().back());

  const std::size_t before = subscriber->received().size();
  if (!setLevel(1) || !waitForConfigurations(*subscriber, before + 1)) {
    printLine("  no configuration arrived after lowering privacy");
    return false;
  }
  printLine("  after lowering privacy to performance:");
  printConfiguration(subscriber->received().back());
  setLevel(2);  // the rest of the page runs with user behaviour again

  qvx::HybridBridge::startView(ValueDict{{"view.name", Value("Web checkout")}});
  const auto nowMs = [] {
    return static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() * 1000);
  };
  qvx::HybridBridge::forwardEvent(ValueDict{
      {"start_time", Value(nowMs())},
      {"characteristics.has_user_interaction", Value(true)},
      {"interaction.type", Value("touch")},
      {"ui_element.detected_name", Value("Place order")},
      {"ui_element.responder.detected_name", Value("Place order")},
  });
  const std::int64_t requestStart = nowMs();
  qvx::HybridBridge::notifyWebRequestStarted();
  // The page's own request ends and is forwarded as its event, so the action can complete.
  qvx::HybridBridge::forwardEvent(ValueDict{
      {"start_time", Value(requestStart)},
      {"duration", Value(nowMs() - requestStart)},
      {"characteristics.has_request", Value(true)},
      {"url.full", Value("https://shop.example/api/order")},
      {"http.request.method", Value("POST")},
      {"http.response.status_code", Value(std::int64_t{200})},
  });
  printLine("  started \"Web checkout\", forwarded a tap on \"Place order\", reported a request "
            "start and forwarded the request's event");

  const auto isTap = [](const nlohmann::json& e) {
    return e.value("interaction.type", "") == "touch" &&
           e.value("ui_element.detected_name", "") == "Place order";
  };
  const auto tapId = [&]() -> std::string {
    const auto tap = receivedEvent(peer, isTap);
    return tap ? tap->value(kInstanceIdKey, "") : std::string();
  };
  const auto isAction = [&](const nlohmann::json& e) {
    const std::string id = tapId();
    return !id.empty() && e.value("characteristics.has_user_action", false) &&
           e.value(kInstanceIdKey, "") == id;
  };
  const auto manager = qvx::Assembly::shared().getCommunicationManager();
  bool arrived = false;
  for (int attempt = 0; attempt < 50 && !arrived; ++attempt) {
    platform::msgSend(manager, QVX_SEL("flush"));
    arrived = platform::RunLoop::main().runUntil(
        [&] { return receivedEvent(peer, isTap) && receivedEvent(peer, isAction); }, 0.2);
  }
  const auto tap = receivedEvent(peer, isTap);
  const auto action = receivedEvent(peer, isAction);
  if (tap) {
    printLine("tap event: view " + text(*tap, "view.name") + ", " + kInstanceIdKey + " " +
              text(*tap, kInstanceIdKey));
  } else {
    printLine("  no tap event arrived within 10 s");
  }
  if (action) {
    printLine("user action event: view " + text(*action, "view.name") + ", " + kInstanceIdKey +
              " " + text(*action, kInstanceIdKey) + ", requests " +
              text(*action, "user_action.requests.count"));
  } else {
    printLine("  no user action event with the tap's id arrived within 10 s");
  }
  return tap && action;
}

}  // namespace demo
