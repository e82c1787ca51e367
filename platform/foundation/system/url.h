#pragma once

#include <string>

namespace platform {

// A file URL: an absolute path and whether it names a folder.
class URL {
 public:
  enum class DirectoryHint { inferFromPath, isDirectory, notDirectory };

  // The empty file URL (empty path).
  URL() = default;

  // A relative path is taken from the app's current folder, "/". Without a hint, a path with a
  // trailing "/" or naming an existing folder gives a folder URL.
  static URL fileURLWithPath(const std::string& path);
  static URL fileURLWithPath(const std::string& path, bool isDirectory);

  URL appendingPathComponent(const std::string& component) const;  // hint inferred from the text
  URL appendingPathComponent(const std::string& component, bool isDirectory) const;
  URL appending(const std::string& path, DirectoryHint hint) const;
  URL deletingLastPathComponent() const;

  // The path without a trailing "/" (except "/" itself).
  const std::string& path() const { return path_; }
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  bool hasDirectoryPath() const { return isDirectory_; }
  bool isFileURL() const { return true; }
  // "file://" followed by the percent-encoded path, with a trailing "/" for a folder.
  std::string absoluteString() const;

  bool operator==(const URL&) const = default;

 private:
  URL(std::string path, bool isDirectory);

  std::string path_;
  bool isDirectory_ = false;
};

}  // namespace platform
