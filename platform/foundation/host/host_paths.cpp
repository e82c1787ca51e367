/*
 * Expands "~", resolves and joins paths, and reads the process's environment. The home folder
 * comes from HOME or, failing that, from the user database. Results are copied into strings, so
 * none points into memory owned by the C library.
 */
#include "platform/foundation/host/host_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace platform {
namespace {

std::optional<std::string> homeOfUser(const std::string& user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = user.empty()
                     ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                     : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // An unknown user is no error for these calls: they return 0 and leave `found` null. The
  // folder's text lies in `buffer`, so it is copied before that is freed.
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

// With HOME set to "/home/u/", "~/x" gives "/home/u/x". A "~name" whose user is unknown comes back
// unchanged.
std::string expandTildeInPath(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  const std::size_t slash = path.find('/');
  const std::string user(path.substr(1, slash == std::string_view::npos ? path.size() - 1
                                                                          : slash - 1));
  std::optional<std::string> home;
  if (user.empty()) {
    home = hostEnvironmentValue("HOME");
    // An empty HOME counts as unset.
    if (!home || home->empty()) home = homeOfUser("");
  } else {
    home = homeOfUser(user);
  }
  if (!home) return std::string(path);
  std::string result = *home;
  if (slash != std::string_view::npos) {
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    // With a home of "/", "~/x" becomes "/x" and not "//x".
    if (result == "/") result.clear();
    result += path.substr(slash);
  }
  return result;
}

std::optional<std::string> realPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  // realpath() allocated the text with malloc() because it was given no buffer.
  std::free(resolved);
  return result;
}

std::string appendingPathComponent(std::string_view base, std::string_view component) {
  std::string result(base);
  // An empty base gets no slash, which would turn a relative component into an absolute path.
  if (!result.empty() && result.back() != '/') result.push_back('/');
  result += component;
  return result;
}

std::string hostTemporaryDirectory() {
  std::string dir = hostEnvironmentValue("TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp/";
  // The ending slash lets a name be appended directly.
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

std::optional<std::string> hostEnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::map<std::string, std::string> hostEnvironment() {
  std::map<std::string, std::string> result;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first "=", so "A=b=c" gives the value "b=c". If a name occurs twice, emplace()
    // keeps the first.
    result.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return result;
}

}  // namespace platform
