#include "platform/foundation/system/url.h"

#include <sys/stat.h>

#include <string_view>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/text.h"

namespace platform {
namespace {

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isAllowedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@/";
  return kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

URL::URL(std::string path, bool isDirectory)
    : path_(withoutTrailingSlashes(std::move(path))), isDirectory_(isDirectory) {}

URL URL::fileURLWithPath(const std::string& path) {
  if (path.empty()) return URL();
  const std::string absolute = path.front() == '/' ? path : "/" + path;
  bool directory = absolute.back() == '/';
  if (!directory) {
    struct stat info {};
    const std::string host = AppSandbox::resolve(absolute);
    directory = ::stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  return URL(absolute, directory);
}

URL URL::fileURLWithPath(const std::string& path, bool isDirectory) {
  if (path.empty()) return URL(std::string(), isDirectory);
  return URL(path.front() == '/' ? path : "/" + path, isDirectory);
}

URL URL::appending(const std::string& component, DirectoryHint hint) const {
  std::string joined = path_;
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  std::string tail = component;
  while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
  joined += tail;
  const bool directory =
      hint == DirectoryHint::isDirectory ||
      (hint == DirectoryHint::inferFromPath && !tail.empty() && tail.back() == '/');
  return URL(joined, directory);
}

URL URL::appendingPathComponent(const std::string& component) const {
  return appending(component, DirectoryHint::inferFromPath);
}

URL URL::appendingPathComponent(const std::string& component, bool isDirectory) const {
  return appending(component,
                   isDirectory ? DirectoryHint::isDirectory : DirectoryHint::notDirectory);
}

URL URL::deletingLastPathComponent() const {
  const auto slash = path_.rfind('/');
  if (slash == std::string::npos || path_ == "/") return URL(path_, true);
  return URL(slash == 0 ? "/" : path_.substr(0, slash), true);
}

std::string URL::lastPathComponent() const {
  return std::string(platform::lastPathComponent(path_));
}

std::string URL::pathExtension() const {
  const std::string last = lastPathComponent();
  const auto dot = last.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot + 1);
}

std::string URL::absoluteString() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (const char ch : path_) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAllowedInPath(c)) {
      text.push_back(ch);
    } else {
      text.push_back('%');
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 0x0F]);
    }
  }
  if (isDirectory_ && path_ != "/") text.push_back('/');
  return text;
}

}  // namespace platform
