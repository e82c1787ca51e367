/*
 * Reads bundle folders into Bundle objects and keeps a process-wide registry of the main bundle
 * and the registered frameworks. main() caches its bundle until the sandbox generation changes or
 * reloadMain() drops it. bundleForImage() matches an image's file name against the framework
 * folders and falls back to main(). Bundles are shared, so a caller keeps a valid one after the
 * registry has let it go.
 */
#include "platform/foundation/system/bundle.h"

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/property_list_serialization.h"

namespace platform {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Bundle> main;
  // The sandbox generation under which `main` was read.
  std::uint64_t mainGeneration = 0;
  std::vector<std::shared_ptr<Bundle>> frameworks;
};

Registry& registry() {
  static Registry& r = *new Registry;  // never destroyed
  return r;
}

// stat follows symbolic links, so a link to a folder counts as one; isFile() does the same for
// files.
bool isFolder(const std::string& hostPath) {
  struct stat info {};
  return !hostPath.empty() && ::stat(hostPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& hostPath) {
  struct stat info {};
  return ::stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

Bundle::Bundle(std::string path, Value info) : path_(std::move(path)), info_(std::move(info)) {}

std::shared_ptr<Bundle> Bundle::load(const std::string& hostPath) {
  if (!isFolder(hostPath)) return nullptr;
  Value info;
  const std::string plist = hostPath + "/Info.plist";
  if (isFile(plist)) {
    auto read = PropertyListSerialization::propertyListWithContentsOfFile(plist);
    // A property list that cannot be read or is not a dictionary leaves `info` empty; the bundle
    // is still made.
    if (read.ok() && read->isDict()) info = std::move(read).value();
  }
  return std::shared_ptr<Bundle>(new Bundle(hostPath, std::move(info)));
}

std::shared_ptr<Bundle> Bundle::main() {
  // Read before the bundle path: if a set-up comes in between, the older number is stored and the
  // next call loads again.
  const std::uint64_t generation = AppSandbox::generation();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.main || r.mainGeneration != generation) {
    r.main = load(AppSandbox::bundlePath());
    // The folder may have been removed since the set-up; an empty bundle keeps the result from
    // being null.
    if (!r.main) r.main = std::shared_ptr<Bundle>(new Bundle(AppSandbox::bundlePath(), Value()));
    r.mainGeneration = generation;
  }
  return r.main;
}

void Bundle::reloadMain() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.main.reset();
}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
  return load(AppSandbox::resolve(path));
}

std::vector<std::shared_ptr<Bundle>> Bundle::allFrameworks() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // A copy, so bundleForImage() can walk it without the lock.
  return r.frameworks;
}

std::shared_ptr<Bundle> Bundle::registerFramework(const std::string& hostPath) {
  std::error_code ec;
  const std::string normal =
      AppSandbox::normalPath(std::filesystem::absolute(hostPath, ec).string());
  auto bundle = load(normal);
  if (!bundle) return nullptr;
  // From now on AppSandbox::resolve() leaves paths inside this folder as they are.
  AppSandbox::addReadableFolder(normal);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.frameworks.push_back(bundle);
  return bundle;
}

void Bundle::removeAllFrameworks() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.frameworks.clear();
}

std::shared_ptr<Bundle> Bundle::bundleForImage(const char* imagePath) {
  if (imagePath == nullptr) return main();
  std::string name = imagePath;
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  // "lib" and ".so" take six characters, so a longer name leaves at least one: "/x/libFoo.so"
  // gives "Foo" and looks for "Foo.framework".
  if (name.size() > 6 && name.compare(0, 3, "lib") == 0 && name.compare(name.size() - 3, 3, ".so") == 0) {
    name = name.substr(3, name.size() - 6);
  }
  if (!name.empty()) {
    const std::string folder = name + ".framework";
    for (const auto& framework : allFrameworks()) {
      const std::string& path = framework->bundlePath();
      const auto slash = path.find_last_of('/');
      // Compares the whole last path component. Registered paths are normal and so have no
      // trailing slash to hide it.
      if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, folder) == 0) {
        return framework;
      }
    }
  }
  return main();
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return info_["CFBundleIdentifier"].asString();
}

Value Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  return info_[key];
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& type) const {
  if (name.empty()) return std::nullopt;
  std::string file = name;
  // "icon" with "png" or ".png" gives "icon.png".
  if (!type.empty()) file += type.front() == '.' ? type : "." + type;
  // A slash in the name or type is refused, so only files directly in the bundle folder are found.
  if (file.find('/') != std::string::npos) return std::nullopt;
  const std::string path = path_ + "/" + file;
  if (!isFile(path)) return std::nullopt;
  return path;
}

}  // namespace platform
