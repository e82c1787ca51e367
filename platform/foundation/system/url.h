#pragma once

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
  const std::string& scheme() const { return scheme_; }  // lower case; "file" for file URLs
  const std::string& host() const { return host_; }      // without the brackets of an IPv6 host
  std::optional<int> port() const { return port_; }
  const std::string& percentEncodedPath() const { return encodedPath_; }
  std::optional<std::string> query() const { return query_; }
  std::optional<std::string> fragment() const { return fragment_; }
  // The text after the scheme's "//": user, host and port as written.
  const std::string& authority() const { return authority_; }

  URL appendingPathComponent(const std::string& component) const;  // hint inferred from the text
  URL appendingPathComponent(const std::string& component, bool isDirectory) const;
  URL appending(const std::string& path, DirectoryHint hint) const;
  URL deletingLastPathComponent() const;

  // The path without a trailing "/" (except "/" itself).
  const std::string& path() const { return path_; }
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  bool hasDirectoryPath() const { return isDirectory_; }
  bool isFileURL() const { return text_.empty() || scheme_ == "file"; }
  // "file://" followed by the percent-encoded path, with a trailing "/" for a folder; the text as
  // read for other URLs.
  std::string absoluteString() const;

  bool operator==(const URL&) const = default;

 private:
  URL(std::string path, bool isDirectory);

  std::string path_;
  bool isDirectory_ = false;
  std::string text_;  // the text a URL was read from, empty for file URLs made from a path
  std::string scheme_ = "file";
  std::string authority_;
  std::string host_;
  std::optional<int> port_;
  std::string encodedPath_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// "%" followed by two hex digits becomes that byte; everything else stays ("+" too).
std::string percentDecodedURLText(std::string_view text);

}  // namespace platform
