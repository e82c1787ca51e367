#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "~" and "~/..." become the home folder ($HOME, else the user database); "~user" and
// "~user/..." that user's home. A path that names no known user, or does not start with "~", is
// given back unchanged.
std::string expandTildeInPath(std::string_view path);

// The absolute path with every symbolic link, "." and ".." resolved; nothing when the path does
// not exist.
std::optional<std::string> realPath(const std::string& path);

// `base` and `component` joined by one "/" (none added after a trailing "/" or to an empty base).
std::string appendingPathComponent(std::string_view base, std::string_view component);

// $TMPDIR when set and not empty, else the system default "/tmp/"; always ends in "/".
std::string hostTemporaryDirectory();

// One variable of the process environment; nothing when it is not set.
std::optional<std::string> hostEnvironmentValue(const std::string& name);
// The whole process environment.
std::map<std::string, std::string> hostEnvironment();

}  // namespace platform
