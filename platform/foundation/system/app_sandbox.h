#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Where the simulated device and the running app live on the host.
struct SandboxLayout {
  std::string deviceRoot;  // the device's "/"
  std::string home;        // the app's home folder (its data container)
  std::string bundle;      // the app's bundle folder (Info.plist and resources)
};

// The app sandbox of the simulated device.
//
// Paths the app uses are resolved by resolve(): a path inside the device root, the app's home, its
// bundle or a registered framework bundle is a host path and is used as it is; any other absolute
// path is a path of the device and lies below the device root ("/bin/bash" is
// "<deviceRoot>/bin/bash"); a relative path is taken from the app's current folder, the device's
// "/". An app may change files only inside its home folder (mayWrite()); the file APIs of this
// folder refuse everything else with EPERM, so nothing outside the home folder is ever written.
//
// Until set up, the first use sets up a fresh device below $QVX_TEST_TMP (or /tmp).
class AppSandbox {
 public:
  // Uses `layout` (made absolute and normal), creating the folders: the device root, the bundle
  // folder and in the home "Documents", "Library/Caches", "Library/Application Support",
  // "Library/Preferences" and "tmp". Answers false (with a message) when a folder cannot be made;
  // the previous layout then stays.
  // The device root must not lie inside the home folder.
  static bool setUp(const SandboxLayout& layout, std::string* error = nullptr);
  // The same with the device root "<homePath>.device" beside the home folder: the app's own
  // set-up. On the main thread it then runs the load entries of the libraries linked into the
  // process (platform/kernel/library_load.h), as the system loads an app's libraries.
  static bool setUp(const std::string& homePath, const std::string& bundlePath,
                    std::string* error = nullptr);

  // A new device in a new folder D below $QVX_TEST_TMP, or /tmp when unset: root D, home
  // "D/var/mobile/Containers/Data/Application/<appName>", bundle
  // "D/var/containers/Bundle/Application/<appName>/<appName>.app". Throws std::runtime_error when
  // the folders cannot be made. The process removes D when it exits normally.
  static SandboxLayout setUpFresh(const std::string& appName = "App");

  static SandboxLayout layout();
  static std::string deviceRoot();
  static std::string homeDirectory();
  static std::string bundlePath();
  static std::string documentsDirectory();
  static std::string cachesDirectory();              // Library/Caches
  static std::string applicationSupportDirectory();  // Library/Application Support
  static std::string preferencesDirectory();         // Library/Preferences
  // The app's own "tmp", with a trailing "/".
  static std::string temporaryDirectory();

  // Changes with every set-up; state derived from the layout (main bundle, user defaults) is read
  // again when it changes.
  static std::uint64_t generation();

  // The host path for a path of the app; empty for an empty path.
  static std::string resolve(std::string_view path);
  // Whether the app may create, change or remove the item at `hostPath` (a resolved path).
  static bool mayWrite(std::string_view hostPath);
  // Makes a folder outside the root readable as it is (framework bundles registered by tests).
  static void addReadableFolder(const std::string& hostPath);

  // Lexically normal absolute form: no ".", "..", doubled or trailing "/".
  static std::string normalPath(std::string_view path);
  // `path` equals `folder` or lies below it (both normal).
  static bool isWithin(std::string_view path, std::string_view folder);
};

}  // namespace platform
