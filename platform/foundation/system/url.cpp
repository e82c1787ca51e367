#include "platform/foundation/system/url.h"

#include <sys/stat.h>

#include <string_view>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/text.h"

namespace platform {
namespace {

// The size check keeps the root: "///" becomes "/", not an empty path.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// '%', '?' and '#' are left out, so in a component being encoded a literal percent becomes %25 and
// the other two cannot start a query or fragment.
bool isAllowedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kMarks = "-._~!$&'()*+,;=:@/";
  return kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

// '%' is left out because URL::string handles it first and requires two hex digits after it.
bool isURLCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=";
  return kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecodedURLText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A malformed escape is copied as it stands: "%41" becomes 'A' (4 * 16 + 1 = 65), while "%4"
    // stays "%4".
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<URL> URL::string(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || hexDigit(text[i + 1]) < 0 || hexDigit(text[i + 2]) < 0) {
        return std::nullopt;
      }
    } else if (!isURLCharacter(c)) {
      return std::nullopt;
    }
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // A scheme starts with a letter; digits, '+', '-' and '.' may only follow. It is stored in
    // lower case, so later comparisons with "file" need no case folding, while url.text keeps the
    // caller's spelling.
    if (!letter && !(i > 0 && other)) return std::nullopt;
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  Parts url;
  url.text = std::string(text);
  url.scheme = scheme;
  std::string_view rest = text.substr(colon + 1);
  // The fragment is cut off before the query is looked for, since a '?' after '#' belongs to the
  // fragment: "a:b#c?d" has the fragment "c?d" and no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    url.query = std::string(rest.substr(mark + 1));
    rest = rest.substr(0, mark);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    url.authority = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view hostPort = url.authority;
    // User information ends at the last '@' and must go first, or the colon in "user:word@host:80"
    // would be taken for the one before the port.
    if (const auto at = hostPort.rfind('@'); at != std::string_view::npos) {
      hostPort.remove_prefix(at + 1);
    }
    std::string_view portText;
    // A bracketed host contains colons itself, so the port is looked for only after the bracket:
    // "[::1]:8080" gives the host "::1" and port 8080.
    if (!hostPort.empty() && hostPort.front() == '[') {
      const auto close = hostPort.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      url.host = std::string(hostPort.substr(1, close - 1));
      const std::string_view after = hostPort.substr(close + 1);
      if (!after.empty() && after.front() != ':') return std::nullopt;
      if (!after.empty()) portText = after.substr(1);
    } else {
      const auto portColon = hostPort.find(':');
      url.host = percentDecodedURLText(hostPort.substr(0, portColon));
      if (portColon != std::string_view::npos) portText = hostPort.substr(portColon + 1);
      if (url.host.find_first_of("[]") != std::string::npos) return std::nullopt;
    }
    if (!portText.empty()) {
      // Five digits give at most 99999, so the sum below cannot overflow an int. An empty port, as
      // in "host:", is accepted and leaves the port unset.
      if (portText.size() > 5) return std::nullopt;
      int port = 0;
      for (const char c : portText) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port > 65535) return std::nullopt;
      url.port = port;
    }
  }
  // For "/a%20b/" encodedPath stays as written, path becomes "/a b" and isDirectory is true.
  url.encodedPath = std::string(rest);
  url.path = withoutTrailingSlashes(percentDecodedURLText(rest));
  url.isDirectory = !rest.empty() && rest.back() == '/';
  return URL(std::move(url));
}

URL::URL(Parts parts) : parts_(std::make_shared<const Parts>(std::move(parts))) {}

URL::URL(std::string path, bool isDirectory) {
  Parts parts;
  parts.path = withoutTrailingSlashes(std::move(path));
  parts.isDirectory = isDirectory;
  parts_ = std::make_shared<const Parts>(std::move(parts));
}

const URL::Parts& URL::emptyParts() {
  static const Parts& empty = *new const Parts();  // never destroyed: URLs are read on any thread
  return empty;
}

URL URL::fileURLWithPath(const std::string& path) {
  if (path.empty()) return URL();
  const std::string absolute = path.front() == '/' ? path : "/" + path;
  bool directory = absolute.back() == '/';
  // Without a trailing slash the file system decides: the app's path is resolved to a host path
  // first, and an item that cannot be read by stat counts as no directory.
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
  const Parts& self = p();
  std::string joined = self.path;
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  std::string tail = component;
  while (!tail.empty() && tail.front() == '/') tail.erase(tail.begin());
  joined += tail;
  // The inferred answer depends only on a trailing slash in the component; the file system is not
  // consulted.
  const bool directory =
      hint == DirectoryHint::isDirectory ||
      (hint == DirectoryHint::inferFromPath && !tail.empty() && tail.back() == '/');
  if (!self.text.empty() && self.scheme != "file") {
    // A URL read from text: the encoded component goes at the end of the path, before the query.
    std::string path = self.encodedPath;
    if (path.empty() || path.back() != '/') path.push_back('/');
    for (const char ch : tail) {
      // The byte must be unsigned before the shift, or one above 0x7F could give a negative index
      // into kHex.
      const auto c = static_cast<unsigned char>(ch);
      if (isAllowedInPath(c) && ch != '?' && ch != '#') {
        path.push_back(ch);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        path += {'%', kHex[c >> 4], kHex[c & 0x0F]};
      }
    }
    if (directory && path.back() != '/') path.push_back('/');
    std::string text = self.scheme + ":";
    if (!self.authority.empty() || self.text.find("//") == self.scheme.size() + 1) {
      text += "//" + self.authority;
    }
    text += path;
    if (self.query) text += "?" + *self.query;
    if (self.fragment) text += "#" + *self.fragment;
    // The rebuilt text is parsed anew so that all parts agree with it; if it does not parse, the
    // URL comes back unchanged.
    return URL::string(text).value_or(*this);
  }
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
  const std::string& path = p().path;
  const auto slash = path.rfind('/');
  // "/a/b" gives "/a" and "/a" gives "/"; the root and a path without a slash keep their path.
  if (slash == std::string::npos || path == "/") return URL(path, true);
  return URL(slash == 0 ? "/" : path.substr(0, slash), true);
}

std::string URL::lastPathComponent() const {
  return std::string(platform::lastPathComponent(p().path));
}

std::string URL::pathExtension() const {
  const std::string last = lastPathComponent();
  const auto dot = last.rfind('.');
  // A dot at the front marks a hidden file, not an extension: ".profile" has none, "a.tar.gz" has
  // "gz".
  return dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot + 1);
}

std::string URL::absoluteString() const {
  const Parts& self = p();
  if (!self.text.empty()) return self.text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (const char ch : self.path) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAllowedInPath(c)) {
      text.push_back(ch);
    } else {
      text.push_back('%');
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 0x0F]);
    }
  }
  if (self.isDirectory && self.path != "/") text.push_back('/');
  return text;
}

}  // namespace platform
