#pragma once

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/Swizzle/swizzling_protocol.h"

namespace platform {
class ProcessInfo;
}

namespace qvx {

class AppStartUserActionHandling;
struct AppStartupPhases;
class DataPrivacyManagerInternalProtocol;
class LoggerProtocol;
class StartupEventScheduler;
class TimelineProtocol;
class ViewContextInternalProtocol;

class StartupTypeCalculatorProtocol {
 public:
  virtual ~StartupTypeCalculatorProtocol() = default;
  virtual bool isColdStart() = 0;
  virtual bool isWarmStart() = 0;
  virtual bool isHotStart() = 0;
};

// Times every launch from its milestones and classes it cold, warm or hot; the start of the last
// cold or warm launch is kept in the user defaults ("lastAppStartTime") to tell a relaunch in the
// same boot from one after a reboot. Everything runs on the main thread.
class StartupMeasurements final : public StartUpMeasurementsProtocol, public StartupTypeCalculatorProtocol {
 public:
  enum class AppStatus { background, foreground };
  static constexpr const char* kLastAppStartTimeKey = "lastAppStartTime";

  // Installs one class's hook table: the method-exchange engine (SwizzlingProtocol::swizzleMe) in
  // the agent.
  using Swizzle = std::function<void(platform::Class*, const std::vector<SwizzledMethod>&,
                                     const std::vector<SwizzledMethod>&)>;

  // The method pairs installed at creation.
  static std::vector<SwizzledMethod> applicationOriginalSelectors();
  static std::vector<SwizzledMethod> applicationNewSelectors();
  static std::vector<SwizzledMethod> viewControllerOriginalSelectors();
  static std::vector<SwizzledMethod> viewControllerNewSelectors();

  // Reads the process start, subscribes to the app's notifications and installs the hooks.
  static std::shared_ptr<StartupMeasurements> make(
      platform::ProcessInfo& processInfo, double maxFirstStageDuration,
      std::shared_ptr<StartupEventScheduler> scheduler,
      std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager,
      std::shared_ptr<ViewContextInternalProtocol> viewContext,
      std::shared_ptr<AppStartUserActionHandling> appStartHandler, Swizzle swizzle,
      std::shared_ptr<TimelineProtocol> timeline, std::shared_ptr<LoggerProtocol> logger);
  ~StartupMeasurements() override;

  void logLoadTime(double loadTime) override;
  void initApplication(double initTime) override;
  void viewWillAppear() override;

  bool isColdStart() override;
  bool isWarmStart() override;
  bool isHotStart() override;

  void mainApplicationWillEnterForeground();
  void mainApplicationDidEnterBackground();
  void mainApplicationDidBecomeActive();
  void mainApplicationdidFinishLaunching();

  double processStartTime() const { return processStartTime_; }
  double loadTime() const { return loadTime_; }
  bool isPrewarmed() const { return isPrewarmed_; }
  AppStatus appStatus() const { return appStatus_; }

 private:
  StartupMeasurements() = default;
  void fetchProcessStartTime();
  void suscribeToLifecycleNotifications();
  void swizzleUIKitClasses();
  void logStartupDuration();
  void logPhaseDurations();
  AppStartupPhases phases() const;
  double now() const;
  double lastAppStart() const;

  double loadTime_ = 0;
  double uiApplicationInitTime_ = 0;
  double viewWillAppearTime_ = 0;
  double willEnterForegroundTime_ = 0;
  double didFinishLaunchingTime_ = 0;
  AppStatus appStatus_ = AppStatus::background;
  bool isPrewarmed_ = false;
  double didBecomeActiveTime_ = 0;
  double processStartTime_ = 0;
  platform::ProcessInfo* processInfo_ = nullptr;
  double maxFirstStageDuration_ = 60;
  std::shared_ptr<StartupEventScheduler> scheduler_;
  std::shared_ptr<ViewContextInternalProtocol> viewContext_;
  std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager_;
  std::shared_ptr<AppStartUserActionHandling> appStartHandler_;
  Swizzle swizzle_;
  std::shared_ptr<TimelineProtocol> timeline_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
