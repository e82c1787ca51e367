/*
 * Holds one process-wide sandbox layout and translates the app's paths into host paths with it.
 * Readers go through withLayout(), which sets up a fresh device when none exists; setUp() checks a
 * layout, makes its folders and only then installs it under the exclusive lock. Each install
 * raises a generation number that tells other code its derived state is out of date. Devices made
 * by setUpFresh() are also listed for removal at exit.
 */
#include "platform/foundation/system/app_sandbox.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "platform/foundation/threads/thread.h"
#include "platform/kernel/library_load.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct State {
  std::shared_mutex mutex;
  bool ready = false;
  SandboxLayout layout;
  std::vector<std::string> readable;
  // Zero only before the first set-up; generation() sets a device up first, so its callers see 1
  // or more.
  std::uint64_t generation = 0;
};

State& state() {
  static State& s = *new State;  // never destroyed: used until the process ends
  return s;
}

// The device folders this process made with setUpFresh: tests and benchmarks make one or more
// each, and the process removes them when it exits normally. A forked child inherits the list but
// not the folders: it leaves them to the process that made them.
struct FreshDevices {
  std::mutex mutex;
  // Atomic because removeFreshDevices() reads it without holding the mutex.
  std::atomic<pid_t> owner{0};
  std::vector<std::string> roots;
};

FreshDevices& freshDevices() {
  static FreshDevices& devices = *new FreshDevices;  // never destroyed: read at exit
  return devices;
}

void removeFreshDevices() {
  auto& devices = freshDevices();
  // Checked before the lock: a child forked while another thread held it must not wait for it.
  if (devices.owner.load() != ::getpid()) return;
  std::lock_guard lock(devices.mutex);
  for (const auto& root : devices.roots) {
    std::error_code ec;
    // An error stays in ec, so one folder that cannot be removed does not stop the others.
    fs::remove_all(root, ec);
  }
  devices.roots.clear();
}

void rememberFreshDevice(const std::string& root) {
  // The static initialiser registers the exit handler once; a forked child inherits that
  // registration.
  static const bool registered = [] { return std::atexit(removeFreshDevices) == 0; }();
  (void)registered;
  auto& devices = freshDevices();
  std::lock_guard lock(devices.mutex);
  // True on the first call in a process, also in a forked child. The child drops the inherited
  // roots and claims the list, so at exit it removes only devices it made itself.
  if (devices.owner.load() != ::getpid()) {
    devices.owner.store(::getpid());
    devices.roots.clear();
  }
  devices.roots.push_back(root);
}

constexpr const char* kHomeFolders[] = {
    "Documents", "Library/Caches", "Library/Application Support", "Library/Preferences", "tmp"};

// Folders that already exist are accepted. The home needs no entry of its own, since it is created
// as the parent of its subfolders. It stops at the first failure and leaves what was made so far.
bool makeFolders(const SandboxLayout& layout, std::string* error) {
  std::vector<std::string> folders{layout.deviceRoot, layout.bundle};
  for (const char* sub : kHomeFolders) folders.push_back(layout.home + "/" + sub);
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
      if (error) *error = "cannot create folder \"" + folder + "\": " + ec.message();
      return false;
    }
  }
  return true;
}

// The caller must hold the mutex exclusively. The readable folders are not touched, so they
// outlast a new layout.
void install(State& s, SandboxLayout layout) {
  s.layout = std::move(layout);
  s.ready = true;
  ++s.generation;
}

// Reads under a shared lock, setting up a fresh device first when nothing is set up yet.
template <class F>
auto withLayout(F&& read) {
  // `read` runs under the shared lock and its result is returned by value, so nothing refers to
  // the state after unlocking. It must not call the layout accessors, which would lock the same
  // mutex again.
  auto& s = state();
  {
    std::shared_lock lock(s.mutex);
    if (s.ready) return read(s);
  }
  {
    static std::mutex firstUse;
    std::lock_guard once(firstUse);
    bool ready = false;
    {
      std::shared_lock lock(s.mutex);
      ready = s.ready;
    }
    // No lock on s.mutex may be held here, because setUp() takes it exclusively. setUpFresh() ends
    // by calling layout(), which comes back into this template but finds `ready` set and returns
    // at the first check.
    if (!ready) AppSandbox::setUpFresh();
  }
  std::shared_lock lock(s.mutex);
  return read(s);
}

}  // namespace

std::string AppSandbox::normalPath(std::string_view path) {
  if (path.empty()) return {};
  // Works on the text alone and follows no links: "/a/b/../c//" becomes "/a/c/", then "/a/c". A
  // lone "/" is kept.
  std::string text = fs::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool AppSandbox::isWithin(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  // The character after the prefix must be a "/": "/a/bc" starts with "/a/b", but the next
  // character is "c", so it is not within. The folder "/" already ends in its slash and needs its
  // own case.
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

bool AppSandbox::setUp(const SandboxLayout& requested, std::string* error) {
  SandboxLayout layout;
  std::error_code ec;
  const auto absolute = [&](const std::string& p) {
    // An empty entry stays empty, so that the check below refuses it.
    return p.empty() ? std::string() : normalPath(fs::absolute(p, ec).string());
  };
  layout.deviceRoot = absolute(requested.deviceRoot);
  layout.home = absolute(requested.home);
  layout.bundle = absolute(requested.bundle);
  // With "/" as the device root, resolve() would find any path inside it and return host paths
  // unchanged.
  if (layout.deviceRoot.empty() || layout.home.empty() || layout.bundle.empty() ||
      layout.deviceRoot == "/") {
    if (error) *error = "the device root, home and bundle folders must be given (root not \"/\")";
    return false;
  }
  // mayWrite() allows whatever lies below the home, so a root in there would make the whole device
  // writable.
  if (isWithin(layout.deviceRoot, layout.home)) {
    if (error) *error = "the device root must not lie inside the app's home folder";
    return false;
  }
  // Done before the lock is taken, so readers do not wait for the disk.
  if (!makeFolders(layout, error)) return false;
  auto& s = state();
  std::unique_lock lock(s.mutex);
  install(s, std::move(layout));
  return true;
}

// For the home "/x/app" the root is "/x/app.device", which isWithin() does not count as inside the
// home because "." follows the prefix. The load entries run after the inner setUp() has released
// the mutex, so they can use the sandbox.
bool AppSandbox::setUp(const std::string& homePath, const std::string& bundlePath,
                       std::string* error) {
  std::error_code ec;
  const std::string home = normalPath(fs::absolute(homePath, ec).string());
  if (!setUp(SandboxLayout{home.empty() ? std::string() : home + ".device", home, bundlePath},
             error)) {
    return false;
  }
  // The app's sandbox is in place: the libraries it links start now, on the main thread.
  if (Thread::isMainThread()) runLibraryLoadEntries();
  return true;
}

SandboxLayout AppSandbox::setUpFresh(const std::string& appName) {
  const char* base = std::getenv("QVX_TEST_TMP");
  std::string parent = (base != nullptr && base[0] != '\0') ? base : "/tmp";
  std::error_code ec;
  fs::create_directories(parent, ec);
  std::string pattern = parent + "/qvx-device-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `pattern` is the real folder from
  // here on.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a device folder below " + parent);
  }
  // Listed before setUp(), so the folder is also removed at exit when setUp() fails and this
  // throws.
  rememberFreshDevice(pattern);
  SandboxLayout layout;
  layout.deviceRoot = pattern;
  layout.home = pattern + "/var/mobile/Containers/Data/Application/" + appName;
  layout.bundle =
      pattern + "/var/containers/Bundle/Application/" + appName + "/" + appName + ".app";
  std::string error;
  if (!setUp(layout, &error)) throw std::runtime_error(error);
  return AppSandbox::layout();
}

SandboxLayout AppSandbox::layout() {
  return withLayout([](State& s) { return s.layout; });
}
std::string AppSandbox::deviceRoot() {
  return withLayout([](State& s) { return s.layout.deviceRoot; });
}
std::string AppSandbox::homeDirectory() {
  return withLayout([](State& s) { return s.layout.home; });
}
std::string AppSandbox::bundlePath() {
  return withLayout([](State& s) { return s.layout.bundle; });
}
std::string AppSandbox::documentsDirectory() {
  return homeDirectory() + "/Documents";
}
std::string AppSandbox::cachesDirectory() {
  return homeDirectory() + "/Library/Caches";
}
std::string AppSandbox::applicationSupportDirectory() {
  return homeDirectory() + "/Library/Application Support";
}
std::string AppSandbox::preferencesDirectory() {
  return homeDirectory() + "/Library/Preferences";
}
std::string AppSandbox::temporaryDirectory() {
  return homeDirectory() + "/tmp/";
}

std::uint64_t AppSandbox::generation() {
  return withLayout([](State& s) { return s.generation; });
}

std::string AppSandbox::resolve(std::string_view path) {
  if (path.empty()) return {};
  std::string devicePath;
  devicePath.reserve(path.size() + 1);
  if (path.front() != '/') devicePath.push_back('/');
  devicePath.append(path);
  // Must come before the prefix checks: ".." parts could otherwise lead out of a folder whose name
  // the text starts with. With the root "/tmp/d", "../etc/hosts" becomes "/etc/hosts" and then
  // "/tmp/d/etc/hosts".
  devicePath = normalPath(devicePath);
  return withLayout([&](State& s) {
    const auto& l = s.layout;
    if (isWithin(devicePath, l.deviceRoot) || isWithin(devicePath, l.home) ||
        isWithin(devicePath, l.bundle)) {
      return devicePath;
    }
    for (const auto& folder : s.readable) {
      if (isWithin(devicePath, folder)) return devicePath;
    }
    // The device's "/" maps to the root itself, which avoids a trailing slash.
    return devicePath == "/" ? l.deviceRoot : l.deviceRoot + devicePath;
  });
}

bool AppSandbox::mayWrite(std::string_view hostPath) {
  const std::string normal = normalPath(hostPath);
  return withLayout([&](State& s) {
    // The length test leaves out the home folder itself: only items below it may be changed.
    return normal.size() > s.layout.home.size() && isWithin(normal, s.layout.home);
  });
}

void AppSandbox::addReadableFolder(const std::string& hostPath) {
  std::error_code ec;
  const std::string normal = normalPath(fs::absolute(hostPath, ec).string());
  if (normal.empty()) return;
  // Makes sure a device is set up. It has to precede the exclusive lock, since withLayout() locks
  // the same mutex.
  withLayout([](State&) { return 0; });
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.readable.push_back(normal);
}

}  // namespace platform
