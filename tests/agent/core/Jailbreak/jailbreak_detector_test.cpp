/*
 * Exercises JailbreakDetector at two levels. The fixture tests give it the real file, write,
 * library and fork probes and then change the simulated device: they plant a file, add a loaded
 * image or raise the simulator flag. The last test replaces the probes with recorders that share
 * one Journal, so the order of the questions and the point where they stop can be read from its
 * entries. The simulated device is state outside the fixture, which is why SetUp and TearDown put
 * it back around each test.
 */
#include "agent/ios-core/Jailbreak/jailbreak_detector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/device.h"
#include "platform/kernel/loaded_images.h"

namespace qvx {
namespace {

// Detection on the simulated device, with the probes the composition root uses.
class JailbreakDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("JailbreakApp");
    platform::Device::current().reset();
  }
  void TearDown() override {
    // SetUp does not drop added images, so this has to. A library left loaded by one test would
    // still be a hit in the next one of the same process.
    platform::removeAddedImages();
    platform::Device::current().reset();
  }

  static JailbreakDetector makeDetector() {
    return JailbreakDetector(
        std::make_shared<DeviceSimulatorCheck>(platform::UIDevice::current()),
        std::make_shared<FileManagerExistsChecker>(platform::FileManager::defaultManager()),
        std::make_shared<FileWriter>(), std::make_shared<DylibChecker>(),
        std::make_shared<ForkChecker>());
  }

  // Puts a file at a path of the device.
  static void placeOnDevice(const std::string& devicePath) {
    // The strings are joined before they become a path. devicePath is absolute, and joining two
    // paths with "/" would discard the device root and write to the host.
    const std::filesystem::path host = platform::AppSandbox::deviceRoot() + devicePath;
    // For "/private/var/lib/apt/" the parent is the apt folder itself, so this call already
    // creates the entry to be found; opening the name with its trailing slash then writes nothing.
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "x";
  }
};

TEST_F(JailbreakDetectorTest, ACleanDeviceIsNotJailbroken) {
  ASSERT_TRUE(std::filesystem::exists("/bin/bash"));  // on the host, not on the device
  EXPECT_FALSE(makeDetector().isDeviceJailBroken());
  // The write probe left nothing behind, on the device or in the host's current folder.
  EXPECT_FALSE(std::filesystem::exists(platform::AppSandbox::deviceRoot() + "/Jailbreak test"));
  EXPECT_FALSE(std::filesystem::exists("Jailbreak test"));
}

TEST_F(JailbreakDetectorTest, AProbeFileOnTheDeviceIsFound) {
  for (const char* path : {"/Applications/Cydia.app", "/bin/bash", "/private/var/lib/apt/",
                           "/System/Library/LaunchDaemons/com.saurik.Cydia.Startup.plist"}) {
    // Starting afresh for each path keeps the file of the previous round from causing this round's
    // hit.
    platform::AppSandbox::setUpFresh("JailbreakApp");
    placeOnDevice(path);
    EXPECT_TRUE(makeDetector().isDeviceJailBroken()) << path;
  }
}

TEST_F(JailbreakDetectorTest, ALoadedHookingLibraryIsFoundWhateverItsLetterCase) {
  platform::addLoadedImage("/usr/lib/FRIDAGADGET.dylib");
  EXPECT_TRUE(makeDetector().isDeviceJailBroken());
}

TEST_F(JailbreakDetectorTest, ASimulatorIsNeverJailbroken) {
  placeOnDevice("/bin/bash");
  platform::addLoadedImage("/usr/lib/libhooker.dylib");
  // The planted file alone is a hit in AProbeFileOnTheDeviceIsFound, so a false answer here has to
  // come from the simulator flag.
  platform::Device::current().setSimulator(true);
  EXPECT_FALSE(makeDetector().isDeviceJailBroken());
}

// Probes that record what they are asked.
struct Journal {
  std::vector<std::string> entries;
};

class RecordingFiles final : public FileExistsChecker {
 public:
  RecordingFiles(Journal& journal, std::string present) : journal_(journal), present_(present) {}
  bool fileExists(const std::string& path) const override {
    journal_.entries.push_back(path);
    return path == present_;
  }

 private:
  Journal& journal_;
  std::string present_;
};

// One object fills four of the detector's five roles and never reports a hit. isSimulator leaves
// no entry, so the journal counts only file, write, image and fork probes.
class RecordingProbes final : public UIDeviceIsSimulatorProtocol,
                              public FileWriterProtocol,
                              public DylibCheckerProtocol,
                              public ForkCheckerProtocol {
 public:
  explicit RecordingProbes(Journal& journal) : journal_(journal) {}
  bool isSimulator() const override { return false; }
  bool write(std::string_view, const std::string&) override {
    journal_.entries.push_back("write");
    return false;
  }
  bool loadedDylibsContainSuspiciousLib(const std::vector<std::string>& fragments) const override {
    journal_.entries.push_back("images " + std::to_string(fragments.size()));
    return false;
  }
  bool canCreateFork() const override {
    journal_.entries.push_back("fork");
    return false;
  }

 private:
  Journal& journal_;
};

TEST_F(JailbreakDetectorTest, ProbesRunInOrderAndStopAtTheFirstHit) {
  // Declared before the probes and detectors because the recorders keep a reference to it, so it
  // must be destroyed after them.
  Journal journal;
  auto probes = std::make_shared<RecordingProbes>(journal);
  JailbreakDetector found(probes, std::make_shared<RecordingFiles>(journal, "/bin/bash"), probes,
                          probes, probes);
  EXPECT_TRUE(found.isDeviceJailBroken());
  // Nine misses, then the fifteenth system path hits: 24 entries, none of them from the write,
  // image or fork probes.
  ASSERT_EQ(journal.entries.size(), 9u + 15u);  // all app paths, system paths up to "/bin/bash"
  EXPECT_EQ(journal.entries.front(), "/Applications/Cydia.app");
  EXPECT_EQ(journal.entries[9], "/Library/MobileSubstrate/DynamicLibraries/LiveClock.plist");
  EXPECT_EQ(journal.entries.back(), "/bin/bash");

  journal.entries.clear();
  JailbreakDetector clean(probes, std::make_shared<RecordingFiles>(journal, ""), probes, probes,
                          probes);
  EXPECT_FALSE(clean.isDeviceJailBroken());
  // 28 entries: one system path more than before, since "/bin/bash" is fifteenth of sixteen, then
  // the three other probes once each.
  ASSERT_EQ(journal.entries.size(), 9u + 16u + 3u);
  EXPECT_EQ(std::vector<std::string>(journal.entries.end() - 3, journal.entries.end()),
            (std::vector<std::string>{"write", "images 26", "fork"}));
}

}  // namespace
}  // namespace qvx
