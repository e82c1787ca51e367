/*
 * Decides whether the device is jailbroken by running a chain of probes that goes from plain path
 * lookups to a trial write, a scan of loaded images and a fork attempt. The detector owns the
 * order and the lists, while the injected checkers do the work, so each probe can be replaced
 * separately. The first positive answer ends the chain, and no result is kept between calls.
 */
#include "agent/ios-core/Jailbreak/jailbreak_detector.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <utility>

#include "platform/kernel/loaded_images.h"
#include "platform/kernel/process_control.h"

namespace qvx {

namespace {

// Whether `text` contains `fragment`, letter case ignored.
bool containsIgnoringCase(std::string_view text, std::string_view fragment) {
  const auto found =
      std::search(text.begin(), text.end(), fragment.begin(), fragment.end(), [](char a, char b) {
        // The casts matter because std::tolower is undefined for negative values, which a plain
        // char can hold for non-ASCII bytes in a path.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      });
  // An empty fragment is found at the start of any non-empty text, so one empty list entry would
  // flag every image that has a path.
  return found != text.end();
}

}  // namespace

// The array size is also written in the header, so both change together. A size larger than the
// list would leave null pointers, which the detector would then turn into std::string.
const std::array<const char*, 9> JailbreakDetector::suspiciousAppsPaths = {
    "/Applications/Cydia.app",   "/Applications/blackra1n.app",     "/Applications/FakeCarrier.app",
    "/Applications/Icy.app",     "/Applications/IntelliScreen.app", "/Applications/MxTube.app",
    "/Applications/RockApp.app", "/Applications/SBSettings.app",    "/Applications/WinterBoard.app",
};

const std::array<const char*, 16> JailbreakDetector::suspiciousSystemPaths = {
    "/Library/MobileSubstrate/DynamicLibraries/LiveClock.plist",
    "/Library/MobileSubstrate/DynamicLibraries/Veency.plist",
    "/private/var/lib/apt",
    "/private/var/lib/apt/",
    "/private/var/lib/cydia",
    "/private/var/mobile/Library/SBSettings/Themes",
    "/private/var/stash",
    "/private/var/tmp/cydia.log",
    "/System/Library/LaunchDaemons/com.ikey.bbot.plist",
    "/System/Library/LaunchDaemons/com.saurik.Cydia.Startup.plist",
    "/usr/bin/sshd",
    "/usr/libexec/sftp-server",
    "/usr/sbin/sshd",
    "/etc/apt",
    "/bin/bash",
    "/Library/MobileSubstrate/MobileSubstrate.dylib",
};

// Entries match anywhere in an image path, folders included, and in any letter case: "frida" also
// matches "FridaGadget". A short or common word added here therefore widens detection a lot.
const std::vector<std::string>& JailbreakDetector::suspiciousLibraries() {
  // Built once on first use and never deleted, so the reference stays valid even while other
  // statics are destroyed at exit.
  static const auto* const libraries = new std::vector<std::string>{
      "systemhook.dylib",
      "SubstrateLoader.dylib",
      "SSLKillSwitch2.dylib",
      "SSLKillSwitch.dylib",
      "MobileSubstrate.dylib",
      "TweakInject.dylib",
      "CydiaSubstrate",
      "cynject",
      "CustomWidgetIcons",
      "PreferenceLoader",
      "RocketBootstrap",
      "WeeLoader",
      "/.file",
      "libhooker",
      "SubstrateInserter",
      "SubstrateBootstrap",
      "ABypass",
      "FlyJB",
      "Substitute",
      "Cephei",
      "Electra",
      "AppSyncUnified-FrontBoard.dylib",
      "Shadow",
      "FridaGadget",
      "frida",
      "libcycript",
  };
  return *libraries;
}

bool FileWriter::write(std::string_view content, const std::string& toFile) {
  const auto& fileManager = platform::FileManager::defaultManager();
  if (!fileManager->writeString(toFile, content, true)) return false;
  // The result of the removal is ignored: the answer is about whether the write worked.
  fileManager->removeItemAtPath(toFile);
  return true;
}

bool DylibChecker::loadedDylibsContainSuspiciousLib(
    const std::vector<std::string>& fragments) const {
  for (const platform::LoadedImage& image : platform::loadedImages()) {
    for (const std::string& fragment : fragments) {
      if (containsIgnoringCase(image.path, fragment)) return true;
    }
  }
  return false;
}

bool ForkChecker::canCreateFork() const {
  const pid_t child = platform::forkProcess();
  // A negative id means the fork was refused, the expected answer inside a sandbox.
  if (child < 0) return false;
  // A platform that allowed it: this is never a child of ours (the platform does not run one),
  // and a parent ends the new process at once.
  if (child > 0) platform::killProcess(child, SIGTERM);
  // Zero also counts as permission but is kept away from the kill, since POSIX kill takes pid 0 as
  // the caller's whole process group.
  return true;
}

JailbreakDetector::JailbreakDetector(std::shared_ptr<UIDeviceIsSimulatorProtocol> device,
                                     std::shared_ptr<FileExistsChecker> fileChecker,
                                     std::shared_ptr<FileWriterProtocol> fileWriter,
                                     std::shared_ptr<DylibCheckerProtocol> dylibChecker,
                                     std::shared_ptr<ForkCheckerProtocol> forkChecker)
    : device_(std::move(device)),
      fileChecker_(std::move(fileChecker)),
      fileWriter_(std::move(fileWriter)),
      dylibChecker_(std::move(dylibChecker)),
      forkChecker_(std::move(forkChecker)) {}

bool JailbreakDetector::isDeviceJailBroken() {
  // A simulator is answered before any probe, so nothing is written or forked there.
  if (device_->isSimulator()) return false;
  for (const char* path : suspiciousAppsPaths) {
    if (fileChecker_->fileExists(path)) return true;
  }
  for (const char* path : suspiciousSystemPaths) {
    if (fileChecker_->fileExists(path)) return true;
  }
  // Here success is the suspicious outcome; a refused write moves on to the next probe.
  if (fileWriter_->write("Jailbreak test", "Jailbreak test")) return true;
  if (dylibChecker_->loadedDylibsContainSuspiciousLib(suspiciousLibraries())) return true;
  // Last because it may start a process; its answer becomes the final one.
  return forkChecker_->canCreateFork();
}

}  // namespace qvx
