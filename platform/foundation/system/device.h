#pragma once

#include <mutex>
#include <string>

namespace platform {

// Size of the main screen in points, and points-to-pixels scale.
struct ScreenFacts {
  double widthPoints = 390.0;
  double heightPoints = 844.0;
  double scale = 3.0;
  bool operator==(const ScreenFacts&) const = default;
};

// The facts of the simulated device the app runs on, an Apple TV with tvOS 17.2. Every fact may
// be set (tests, the demo);
// reads and writes may come from any thread. The device's root folder belongs to the app
// sandbox (AppSandbox::deviceRoot()); the hardware identifiers are the kernel's named variables
// "hw.machine" and "hw.model".
class Device {
 public:
  static Device& current();

  std::string rootPath() const;

  std::string systemName() const;     // "tvOS"
  std::string systemVersion() const;  // "17.2"
  std::string buildVersion() const;   // "21K365"
  std::string model() const;          // "Apple TV"
  std::string machine() const;        // kernel "hw.machine"
  ScreenFacts screen() const;
  bool isSimulator() const;
  // An iOS app running on a Mac.
  bool isiOSAppOnMac() const;

  void setSystemName(std::string value);
  void setSystemVersion(std::string value);
  void setBuildVersion(std::string value);
  void setModel(std::string value);
  void setMachine(const std::string& value);
  void setScreen(ScreenFacts value);
  void setSimulator(bool value);
  void setiOSAppOnMac(bool value);

  // All facts back to their defaults (the kernel's named variables included).
  void reset();

 private:
  Device() = default;

  mutable std::mutex mutex_;
  std::string systemName_ = "tvOS";
  std::string systemVersion_ = "17.2";
  std::string buildVersion_ = "21K365";
  std::string model_ = "Apple TV";
  ScreenFacts screen_;
  bool simulator_ = false;
  bool iOSAppOnMac_ = false;
};

}  // namespace platform
