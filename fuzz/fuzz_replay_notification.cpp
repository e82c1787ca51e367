// The agent's notifications to the replay framework, carrying the server's settings: JSON text of
// the dictionary the notification parser takes ({"notification": name, "data": {...}}). The
// parser may only throw a ReplayError. A parsed record then goes through the notification
// observer to the real configuration controller (tracking configuration and the retention kept
// in the user defaults), the server-id observer (the upload URL) and the sampling, as the entry
// class hands it over; the sampling draw comes from the input's length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/security/secure_random.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/control/configuration/server_id_observer.h"
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notification_parser.h"
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notifications_observer.h"
#include "replay/QuorvaneSessionReplay/control/notifications/session_state_calculator.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace {

using namespace qvx::replay;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Hands each configuration on to the controller and keeps the last one.
class KeptConfiguration final : public ConfigurationChangesListener {
 public:
  explicit KeptConfiguration(std::shared_ptr<ConfigurationController> controller)
      : controller_(std::move(controller)) {}
  void configurationDidChange(const ConfigurationNotificationData& configuration) override {
    controller_->configurationDidChange(configuration);
    last = configuration;
  }
  std::optional<ConfigurationNotificationData> last;

 private:
  std::shared_ptr<ConfigurationController> controller_;
};

class ReplayStateCheck final : public SessionReplayStateNotifier {
 public:
  void notifySessionReplayState(bool, const std::optional<std::string>& algorithm) override {
    if (algorithm && *algorithm != "uichanges" && *algorithm != "event") {
      fail("recording algorithm passed on: " + *algorithm);
    }
  }
};

// The listeners of the observer, made once for the process.
struct Receiver {
  Receiver() { connectionFactory->configure("http://127.0.0.1:9/mb", 1, "app", "8.349.1"); }
  std::shared_ptr<ConfigurationController> controller =
      std::make_shared<ConfigurationController>(nullptr);
  std::shared_ptr<KeptConfiguration> configuration =
      std::make_shared<KeptConfiguration>(controller);
  std::shared_ptr<ConnectionFactory> connectionFactory = std::make_shared<ConnectionFactory>();
  MANotificationsObserver observer{nullptr,
                                   configuration,
                                   nullptr,
                                   std::make_shared<ServerIdObserver>(nullptr, connectionFactory),
                                   nullptr,
                                   std::make_shared<SessionStateCalculator>(),
                                   std::make_shared<ReplayStateCheck>(),
                                   nullptr};
};

Receiver& receiver() {
  static Receiver* const made = [] {
    platform::AppSandbox::setUpFresh("ReplayNotificationFuzz");
    // The agent's level, as an app sets it (off here): held-back lines would pile up.
    initLogging();
    return new Receiver;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Receiver& r = receiver();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
  if (!parsed || !parsed->isDict()) return 0;
  const platform::ValueDict& notification = *parsed->dictPtr();

  MANotificationData record;
  try {
    record = MANotificationParser().parse(&notification);
  } catch (const ReplayError&) {
    return 0;
  }
  const platform::Value* name = parsed->find("notification");
  const auto type = name && name->isString() ? notificationType(*name->stringPtr()) : std::nullopt;
  if (!type) return 0;

  r.configuration->last.reset();
  platform::ScopedSecureRandomSource draw({size});
  const platform::ValueDict reply = r.observer.handle(record, *type);

  if (!reply.empty()) {
    const auto code = reply.find("sr");
    if (reply.size() != 1 || code == reply.end() || !code->second.isString() ||
        code->second.stringPtr()->find_first_not_of("01crkf23") != std::string::npos) {
      fail("reply to the agent: " + *platform::JSONSerialization::dataWithJSONObject(reply));
    }
  }
  if (const auto& applied = r.configuration->last) {
    const auto tracking = r.controller->trackingConfiguration();
    if (tracking->maxBeaconSizeBytes() < 1024) fail("beacon size below 1 KB");
    if (tracking->longRetentionTime() != applied->longRetentionTime) fail("retention not kept");
    // A new launch starts from the retention kept in the user defaults, in whole minutes.
    const ConfigurationController relaunched(nullptr);
    if (relaunched.trackingConfiguration()->longRetentionTime() !=
        Time::Minutes(applied->longRetentionTime.minutes())) {
      fail("retention not read back after a launch");
    }
  }
  if (record.serverIdNotificationData) {
    const std::string srvid =
        "&srvid=" + std::to_string(record.serverIdNotificationData->serverId) + "&";
    const auto url = r.connectionFactory->beaconUrl();
    if (!url || url->query().value_or("").find(srvid) == std::string::npos) {
      fail("upload URL without " + srvid);
    }
  }
  return 0;
}
