#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"

namespace qvx {

class QVXSessionInfo;

// The start-up configuration: a custom certificate file, when the start was asked for, and the
// block told the outcome (the default logs it and posts "QVXAgentStartupCompletedNotification").
class QVXAgentBootConfig : public std::enable_shared_from_this<QVXAgentBootConfig> {
 public:
  using FinishHandler = std::function<void(int32_t status)>;
  // No certificate, start time now on the agent clock, the default finish handler.
  static std::shared_ptr<QVXAgentBootConfig> make();

  std::optional<std::string> customCertPath;
  platform::Date startTime;
  FinishHandler finishHandler;

 private:
  QVXAgentBootConfig() = default;
};

// 0 not started (also after a shutdown), 1 starting, 2 started.
class QVXAgentBootState {
 public:
  int32_t bootState() const { return bootState_.load(); }
  void setBootState(int32_t state) { bootState_.store(state); }
  void reset() { bootState_.store(0); }

 private:
  std::atomic<int32_t> bootState_{0};
};

// A session record and when it was stored: an entry of the web-request session table.
struct QVXTimestampedSession {
  std::shared_ptr<QVXSessionInfo> session;
  platform::Date timestamp;
};

// Turns a start request into a running agent and takes it down again. Boot, post-flight and
// shutdown are lists of named steps run in order.
class QVXAgentBootController {
 public:
  // Entries of the web-request session table live this long.

  // The library's load hook: a fresh boot state and a new boot lock. Does not start the agent.
  static void load();
  static std::shared_ptr<QVXAgentBootState> getState();
  static void resetDispatchTokens();
  static int32_t bootAgent(const std::shared_ptr<QVXAgentBootConfig>& config);
  static int32_t postflight(const std::shared_ptr<QVXAgentBootConfig>& config, bool runAsync);
  static int32_t postflight(const std::shared_ptr<QVXAgentBootConfig>& config, bool runAsync,
                            bool isWebRequestsInstrumentationV2Enabled);
  static int32_t shutdown();
  // At least four version parts, the second 349.
  static bool isAgentVersionsCompatibleWithReplay(const std::vector<std::string>& replayVersion);
  static bool shouldGateReplayForCrossPlatformWithFlavor(const std::string& flavor,
                                                         bool gen3Enabled,
                                                         bool startupWithStelkEnabled);
  static void addCoreWebRequestCallbacks();
  // The replay launch the boot prepares: through the opt-in, flavour and version gates to the
  // replay channel's launch.
  static void launchReplayAgent(const std::shared_ptr<QVXAgentBootConfig>& config);
  // The names of the boot, post-flight and shutdown steps, in the order they run.
  static std::vector<std::string> bootStepNames();
  static std::vector<std::string> postflightStepNames();
  static std::vector<std::string> shutdownStepNames();
};

// The crash report of the previous run handed to the classic crash path.
class QVXCrashReporting {
 public:
  static void process();
};

// Debug switches copied from the configuration at every boot: QVXSessionStoreVersion (declared
// with the session record) and QVXDisableBeaconSanitizing.
extern std::atomic<int32_t> debug_disable_beacon_response_sanitize;

inline constexpr const char* kQVXAgentStartupCompletedNotification =
    "QVXAgentStartupCompletedNotification";

}  // namespace qvx
