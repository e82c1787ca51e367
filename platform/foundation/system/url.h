#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A URL: a file URL (an absolute path and whether it names a folder), or a URL read from text
// (`string`), such as an http(s) URL, with its scheme, host, port, path, query and fragment.
class URL {
 public:
  enum class DirectoryHint { inferFromPath, isDirectory, notDirectory };

  // The empty file URL (empty path).
  URL() = default;

  // A relative path is taken from the app's current folder, "/". Without a hint, a path with a
  // trailing "/" or naming an existing folder gives a folder URL.
  static URL fileURLWithPath(const std::string& path);
  static URL fileURLWithPath(const std::string& path, bool isDirectory);

  // URL(string:): none unless the text is an absolute URL ("scheme:..."; an authority after "//"
  // with an optional port of at most 65535) made of URL characters only (letters, digits, the
  // marks "-._~:/?#[]@!$&'()*+,;=" and "%" followed by two hex digits). A "file:" text gives a
  // file URL of its (decoded) path.
  static std::optional<URL> string(std::string_view text);

  // The parts of a URL read from text (empty / none for file URLs made from a path).
  const std::string& scheme() const { return p().scheme; }  // lower case; "file" for file URLs
  const std::string& host() const { return p().host; }  // without the brackets of an IPv6 host
  std::optional<int> port() const { return p().port; }
  const std::string& percentEncodedPath() const { return p().encodedPath; }
  std::optional<std::string> query() const { return p().query; }
  std::optional<std::string> fragment() const { return p().fragment; }
  // The text after the scheme's "//": user, host and port as written.
  const std::string& authority() const { return p().authority; }

  URL appendingPathComponent(const std::string& component) const;  // hint inferred from the text
  URL appendingPathComponent(const std::string& component, bool isDirectory) const;
  URL appending(const std::string& path, DirectoryHint hint) const;
  URL deletingLastPathComponent() const;

  // The path without a trailing "/" (except "/" itself).
  const std::string& path() const { return p().path; }
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  bool hasDirectoryPath() const { return p().isDirectory; }
  bool isFileURL() const { return p().text.empty() || p().scheme == "file"; }
  // "file://" followed by the percent-encoded path, with a trailing "/" for a folder; the text as
  // read for other URLs.
  std::string absoluteString() const;

  bool operator==(const URL& other) const {
    return parts_ == other.parts_ || p() == other.p();
  }

 private:
  struct Parts {
    std::string path;
    bool isDirectory = false;
    std::string text;  // the text a URL was read from, empty for file URLs made from a path
    std::string scheme = "file";
    std::string authority;
    std::string host;
    std::optional<int> port;
    std::string encodedPath;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool operator==(const Parts&) const = default;
  };

  URL(std::string path, bool isDirectory);
  explicit URL(Parts parts);

  static const Parts& emptyParts();
  const Parts& p() const { return parts_ ? *parts_ : emptyParts(); }

  // A URL never changes once made, so its copies share one set of parts (none: the empty URL).
  std::shared_ptr<const Parts> parts_;
};

// "%" followed by two hex digits becomes that byte; everything else stays ("+" too).
std::string percentDecodedURLText(std::string_view text);

}  // namespace platform
