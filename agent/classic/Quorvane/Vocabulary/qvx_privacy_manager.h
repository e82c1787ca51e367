#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// Data collection levels.
enum QVXDataCollectionLevel : int32_t {
  QVXDataCollectionOff = 0,
  QVXDataCollectionPerformance = 1,
  QVXDataCollectionUserBehavior = 2,
};

// The user's effective privacy state. Without opt-in mode (the configuration property
// QVXUserOptIn off) the agent collects everything and the stored choices are ignored; in opt-in
// mode the stored choices decide. The mode is read at every call. No lock of its own.
class QVXPrivacyManager {
 public:
  using OptInMode = std::function<bool()>;
  using ChangeNotifier = std::function<void()>;

  // `notifyChanged` is called after the level or the crash choice was stored.
  QVXPrivacyManager(std::shared_ptr<QVXRuntimeProperties> runtimeProperties, OptInMode isUserOptIn,
                    ChangeNotifier notifyChanged);
  // Over the shared runtime properties, the property manager's QVXUserOptIn and the core module's
  // privacy manager.
  static std::shared_ptr<QVXPrivacyManager> sharedInstance();

  const std::shared_ptr<QVXRuntimeProperties>& runtimeProperties() const {
    return runtimeProperties_;
  }

  int32_t dataCollectionLevel() const;
  bool allowsPerformanceDataCollection() const;
  bool allowsUserBehaviorDataCollection() const;
  bool crashReportingOptedIn() const;
  bool crashedSessionReplayOptedIn() const;
  // None when no choice is stored (opt-in mode only).
  std::optional<bool> screenRecordOptedIn() const;

  void setDataCollectionLevel(int32_t level);
  // These three store only in opt-in mode.
  void setCrashReportingOptedIn(bool optedIn);
  void setCrashedSessionReplayOptedIn(bool optedIn);
  void setScreenRecordOptedIn(std::optional<bool> optedIn);

 private:
  std::shared_ptr<QVXRuntimeProperties> runtimeProperties_;
  OptInMode isUserOptIn_;
  ChangeNotifier notifyChanged_;
};

// The privacy options as the app sees them.
class QVXUserPrivacyOptions {
 public:
  virtual ~QVXUserPrivacyOptions() = default;
  virtual bool crashReportingOptedIn() const = 0;
  virtual bool crashReplayOptedIn() const = 0;
  virtual std::optional<bool> screenRecordOptedIn() const = 0;
  virtual int32_t dataCollectionLevel() const = 0;
};

// A plain value behind QVXUserPrivacyOptions.
class QVXUserOptionsInternal final : public QVXUserPrivacyOptions {
 public:
  QVXUserOptionsInternal(bool crashReporting, bool crashReplay, std::optional<bool> screenRecord,
                         int32_t level)
      : crashReportingOptedIn_(crashReporting),
        crashReplayOptedIn_(crashReplay),
        screenRecordOptedIn_(screenRecord),
        dataCollectionLevel_(level) {}

  bool crashReportingOptedIn() const override { return crashReportingOptedIn_; }
  bool crashReplayOptedIn() const override { return crashReplayOptedIn_; }
  std::optional<bool> screenRecordOptedIn() const override { return screenRecordOptedIn_; }
  int32_t dataCollectionLevel() const override { return dataCollectionLevel_; }
  void setCrashReportingOptedIn(bool v) { crashReportingOptedIn_ = v; }
  void setCrashReplayOptedIn(bool v) { crashReplayOptedIn_ = v; }
  void setScreenRecordOptedIn(std::optional<bool> v) { screenRecordOptedIn_ = v; }
  void setDataCollectionLevel(int32_t v) { dataCollectionLevel_ = v; }

 private:
  bool crashReportingOptedIn_;
  bool crashReplayOptedIn_;
  std::optional<bool> screenRecordOptedIn_;
  int32_t dataCollectionLevel_;
};

class QVXUserOptionsBuilder {
 public:
  // The privacy manager's current state (the shared manager when none is given).
  static std::shared_ptr<QVXUserOptionsInternal> currentOptions(
      const QVXPrivacyManager* manager = nullptr);
  // A copy of any options object.
  static std::shared_ptr<QVXUserOptionsInternal> completeOptionsFrom(
      const QVXUserPrivacyOptions& options);
  // {"crashReportingOptedIn", "crashReplayOptedIn", "screenRecordOptedIn" (null when no choice),
  //  "dataCollectionLevel"}.
  static platform::ValueDict optionsAsDictionary(const QVXUserPrivacyOptions& options);
};

}  // namespace qvx
