#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace platform {

class Class;

// A folder with an "Info.plist" (XML or binary) and resources. On this device the resources lie
// directly in the bundle folder, and names are case-sensitive.
class Bundle {
 public:
  // The app's bundle: the sandbox's bundle folder, read at first use after each sandbox set-up.
  static std::shared_ptr<Bundle> main();
  // Reads the main bundle again (after a test has changed its files).
  static void reloadMain();

  // The bundle at `path` (an app path, see AppSandbox); null when it is not a folder.
  static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

  // The framework bundles loaded into the process, in the order they were registered.
  static std::vector<std::shared_ptr<Bundle>> allFrameworks();
  // Loads the framework bundle at `hostPath` (a folder anywhere on the host; it becomes readable
  // to the app). Null when it is not a folder.
  static std::shared_ptr<Bundle> registerFramework(const std::string& hostPath);
  static void removeAllFrameworks();

  // The bundle a class comes from: the registered framework named by the class's image
  // ("<folder>/libName.so", ".../Name.framework/Name" or "Name" name the framework folder
  // "Name.framework"), else the main bundle. Defined with the object runtime.
  static std::shared_ptr<Bundle> bundleForClass(const Class* cls);
  // The same for an image path (none: the main bundle).
  static std::shared_ptr<Bundle> bundleForImage(const char* imagePath);

  const std::string& bundlePath() const { return path_; }
  const std::string& resourcePath() const { return path_; }
  // "CFBundleIdentifier" of the information dictionary.
  std::optional<std::string> bundleIdentifier() const;
  // The contents of Info.plist: a dictionary, or none when the file is missing or unreadable.
  const Value& infoDictionary() const { return info_; }
  // The entry of the information dictionary, or none.
  Value objectForInfoDictionaryKey(const std::string& key) const;

  // Path of the resource file "<name>.<type>" (type may be empty, or start with "."), or none
  // when no such file exists.
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) const;

 private:
  Bundle(std::string path, Value info);
  static std::shared_ptr<Bundle> load(const std::string& hostPath);

  std::string path_;
  Value info_;
};

}  // namespace platform
