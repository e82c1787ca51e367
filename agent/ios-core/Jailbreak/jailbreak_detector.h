#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/system/file_manager.h"
#include "platform/uikit/ui_device.h"

namespace qvx {

class UIDeviceIsSimulatorProtocol {
 public:
  virtual ~UIDeviceIsSimulatorProtocol() = default;
  virtual bool isSimulator() const = 0;
};

class FileExistsChecker {
 public:
  virtual ~FileExistsChecker() = default;
  virtual bool fileExists(const std::string& path) const = 0;
};

class FileWriterProtocol {
 public:
  virtual ~FileWriterProtocol() = default;
  // Writes `content` as UTF-8, atomically; true when it was written.
  virtual bool write(std::string_view content, const std::string& toFile) = 0;
};

class DylibCheckerProtocol {
 public:
  virtual ~DylibCheckerProtocol() = default;
  virtual bool loadedDylibsContainSuspiciousLib(
      const std::vector<std::string>& fragments) const = 0;
};

class ForkCheckerProtocol {
 public:
  virtual ~ForkCheckerProtocol() = default;
  virtual bool canCreateFork() const = 0;
};

class JailbreakDetectorProtocol {
 public:
  virtual ~JailbreakDetectorProtocol() = default;
  // Runs every probe again; callers keep the answer.
  virtual bool isDeviceJailBroken() = 0;
};

// The platform device as the detector asks it.
class DeviceSimulatorCheck final : public UIDeviceIsSimulatorProtocol {
 public:
  explicit DeviceSimulatorCheck(std::shared_ptr<platform::UIDevice> device)
      : device_(std::move(device)) {}
  bool isSimulator() const override { return device_->isSimulator(); }

 private:
  std::shared_ptr<platform::UIDevice> device_;
};

// The file manager's file-exists test. Paths are paths of the device: "/bin/bash" is looked for
// below the simulated device's root, never on the host.
class FileManagerExistsChecker final : public FileExistsChecker {
 public:
  explicit FileManagerExistsChecker(std::shared_ptr<platform::FileManager> fileManager)
      : fileManager_(std::move(fileManager)) {}
  bool fileExists(const std::string& path) const override {
    return fileManager_->fileExistsAtPath(path);
  }

 private:
  std::shared_ptr<platform::FileManager> fileManager_;
};

// Writes through the platform's file manager, which lets an app write only inside its home folder.
// A file it did write is removed at once: the probe leaves nothing behind.
class FileWriter final : public FileWriterProtocol {
 public:
  bool write(std::string_view content, const std::string& toFile) override;
};

// Looks at the images the platform reports as loaded into the process.
struct DylibChecker final : DylibCheckerProtocol {
  bool loadedDylibsContainSuspiciousLib(const std::vector<std::string>& fragments) const override;
};

// Asks the platform whether the process may create a child process. The platform refuses as an
// app sandbox does; the agent never forks the host process.
struct ForkChecker final : ForkCheckerProtocol {
  bool canCreateFork() const override;
};

// Whether the device has been opened up (jailbroken). Telemetry only: nothing behaves differently
// on such a device.
class JailbreakDetector final : public JailbreakDetectorProtocol {
 public:
  static const std::array<const char*, 9> suspiciousAppsPaths;
  static const std::array<const char*, 16> suspiciousSystemPaths;
  static const std::vector<std::string>& suspiciousLibraries();

  JailbreakDetector(std::shared_ptr<UIDeviceIsSimulatorProtocol> device,
                    std::shared_ptr<FileExistsChecker> fileChecker,
                    std::shared_ptr<FileWriterProtocol> fileWriter,
                    std::shared_ptr<DylibCheckerProtocol> dylibChecker,
                    std::shared_ptr<ForkCheckerProtocol> forkChecker);

  bool isDeviceJailBroken() override;

 private:
  std::shared_ptr<UIDeviceIsSimulatorProtocol> device_;
  std::shared_ptr<FileExistsChecker> fileChecker_;
  std::shared_ptr<FileWriterProtocol> fileWriter_;
  std::shared_ptr<DylibCheckerProtocol> dylibChecker_;
  std::shared_ptr<ForkCheckerProtocol> forkChecker_;
};

}  // namespace qvx
