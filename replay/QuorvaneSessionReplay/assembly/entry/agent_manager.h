#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"
#include "platform/uikit/cg_geometry.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

class MaskingConfiguration;

// What a start reads of its configuration; the agent's configuration properties answer it.
class StartConfiguration {
 public:
  virtual ~StartConfiguration() = default;
  virtual bool hasMandatoryProperties() = 0;
  virtual std::string beaconUrl() = 0;
  virtual std::string applicationId() = 0;
};

// The entry class of the replay framework. The agent does not link the framework: it finds this
// class by its run-time name ("QuorvaneSessionReplay.AgentManager") and calls two class methods by
// selector, "startOnSuccess:onError:" to start the framework and
// "handleZazozaVozivNotificationWithType:data:" to hand it a notification and receive the replay
// state of the session. The app uses the same class for custom events, screenshots, an immediate
// upload, the masking configuration and its lock, the transmission mode and the UI-change capture
// of cross-platform apps.
//
// Every operation is a class operation (also registered with the runtime under its selector) and
// keeps no state of its own: everything it starts or configures lives in the replay services,
// made on first use by the replay Assembly.
class AgentManager : public platform::NSObject {
  QVX_OBJECT(AgentManager)

 public:
  using SuccessBlock = std::function<void()>;
  using ErrorBlock = std::function<void(const platform::NSError&)>;

  static constexpr const char* kRuntimeName = "QuorvaneSessionReplay.AgentManager";
  // The agent version handed to the upload connection.
  static constexpr const char* kAgentVersion = "8.305.3";
  // The server id the upload connection starts with.
  static constexpr std::int64_t kInitialServerId = 1;
  // The name of the event of an explicit screenshot.
  static constexpr const char* kCustomScreenshotEventName = "Custom Screenshot";

  // ---- start ("startOnSuccess:onError:", "startOnSuccess:onError:manager:",
  // "startWithBeaconUrl:applicationId:onSuccess:onError:") ----
  // Runs synchronously on the caller's thread and calls exactly one of the callbacks (when given)
  // before it returns. Without a configuration the agent's configuration properties are used.
  static void startOnSuccess(SuccessBlock onSuccess, ErrorBlock onError);
  static void startOnSuccess(SuccessBlock onSuccess, ErrorBlock onError,
                             const std::shared_ptr<StartConfiguration>& manager);
  // Starts without looking at the mandatory properties.
  static void startWithBeaconUrl(const std::string& beaconUrl, const std::string& applicationId,
                                 SuccessBlock onSuccess, ErrorBlock onError);

  // ---- notifications ("handleZazozaVozivNotificationWithType:data:") ----
  // The reply: {"sr": text} for a new session or a status update that carries its parts, the
  // empty dictionary for everything else (an unknown name, a payload that cannot be parsed).
  static platform::ValueDict handleZazozaVozivNotification(const std::string& type,
                                                           const platform::ValueDict& data);

  // ---- app operations ----
  // Queues one upload cycle on the worker now; the periodic timer is left alone.
  static void uploadData();
  // Switches UI-change capture of cross-platform apps; on the main queue when called elsewhere.
  static void setUIChangeCaptureEnabled(bool enabled);
  // Custom events with a partial capture of the view (or rectangle) or a full-screen capture.
  // These two drop the capture logic's error ("withView:takeScreenshot:", "withFrame:").
  static void trackCustomEventWithView(const std::string& name,
                                       const std::shared_ptr<platform::UIView>& view,
                                       bool takeScreenshot);
  static void trackCustomEventWithFrame(const std::string& name, const platform::CGRect& frame);
  // These two throw it (a ReplayError; "view:error:", "frame:error:").
  static void trackCustomEvent(const std::string& name,
                               const std::shared_ptr<platform::UIView>& view);
  static void trackCustomEvent(const std::string& name, const platform::CGRect& frame);
  // Captures the key window for a custom event "Custom Screenshot"; main thread only.
  static void takeScreenshot();

  // ---- masking configuration and transmission mode ----
  // Replace the current masking configuration while it is open (and lock the new one); throw
  // MaskingConfigurationError.maskingConfigurationLocked otherwise.
  static void setMaskingConfiguration(std::shared_ptr<MaskingConfiguration> configuration);
  static void setLockedMaskingConfiguration(std::shared_ptr<MaskingConfiguration> configuration);
  static void lockMaskingConfiguration();
  static std::shared_ptr<MaskingConfiguration> getMaskingConfiguration();
  // Stores a known transmission mode (0 or 1) in the tracking configuration; any other value is
  // refused with one WARNING line and the mode in force stays.
  static void setTransmissionMode(std::int16_t rawValue);
};

}  // namespace qvx::replay
