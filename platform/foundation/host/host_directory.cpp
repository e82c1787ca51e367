/*
 * Lists, inspects, removes and writes items on the host's file system, and edits path strings. The
 * file functions call POSIX directly and tell failure through their return values. The path
 * functions work on the text alone, apart from finding the home folder for "~".
 */
#include "platform/foundation/host/host_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ftw.h>

#include "platform/foundation/host/host_paths.h"
#include "platform/foundation/values/text.h"

namespace platform {
namespace {

// A folder that cannot be opened adds nothing below it, and the walk goes on with its siblings.
void walk(const std::string& folder, std::vector<std::string>& out) {
  const auto names = contentsOfDirectory(folder);
  if (!names) return;
  for (const auto& name : *names) {
    if (name.starts_with(".")) continue;
    const std::string full = appendingPathComponent(folder, name);
    out.push_back(full);
    struct stat st {};
    // lstat() describes a link itself, so a link to a folder is not entered and a link to a parent
    // cannot make the walk endless.
    if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(full, out);
  }
}

// A nonzero answer stops nftw(). An item that has vanished in the meantime counts as removed.
int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Trailing slashes do not count: "/a/b.txt//" gives "b.txt", while "/" gives an empty view. The
// result points into the caller's text.
std::string_view lastComponentView(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<std::string>> sortedSubpaths(const std::string& root) {
  struct stat st {};
  // stat() follows links, so the root itself may be a link to a folder, unlike the folders below
  // it.
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  std::vector<std::string> out;
  walk(root, out);
  return out;
}

std::optional<HostFileAttributes> fileAttributes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  HostFileAttributes attributes;
  attributes.modificationDate = Date(static_cast<double>(st.st_mtim.tv_sec) +
                                     static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
  attributes.size = static_cast<std::uint64_t>(st.st_size);
  attributes.isDirectory = S_ISDIR(st.st_mode);
  return attributes;
}

bool removeItemAtPath(const std::string& path) {
  struct stat st {};
  // lstat() lets a link be removed without touching its target. An item that is already gone
  // counts as success.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  // FTW_DEPTH visits a folder after its contents, since remove() takes only empty folders.
  // FTW_PHYS keeps the walk from following links out of the folder.
  return ::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  // In the same folder as the target, so that the rename stays within one file system. mkstemp()
  // replaces the X's in place, and `temp` then holds the real name.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  // Reads errno when called, so the paths below put the original error back after their cleanup
  // calls.
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + " '" + path + "': " + std::strerror(errno);
    return false;
  };
  if (fd < 0) return fail("Could not create a temporary file for");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = saved;
      return fail("Could not write");
    }
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0644);
  // Some file systems report a write error only on close, so a failed close also prevents the
  // rename.
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return fail("Could not replace");
  }
  return true;
}

std::string abbreviatingWithTildeInPath(std::string_view path) {
  std::string home = expandTildeInPath("~");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.empty() || home == "/" || home == "~") return std::string(path);
  if (path == home) return "~";
  // The slash test keeps a home of "/home/u" from matching "/home/user2/x".
  if (path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/') {
    return "~" + std::string(path.substr(home.size()));
  }
  return std::string(path);
}

// Splits at slashes and keeps a stack of parts: "/a/./b/../c/" holds a, then a and b, then a, then
// a and c, and gives "/a/c".
std::string standardizingPath(std::string_view input) {
  const std::string path = expandTildeInPath(input);
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part == ".") {
    } else if (part == ".." && absolute) {
      // Above the root there is nothing to drop, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else {
      // In a relative path a ".." with nothing to cancel is kept: "../../a" stays as it is.
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "/";
    out += parts[i];
  }
  // A path that cancels out, such as "a/..", gives "."; only an empty path gives "".
  return out.empty() ? std::string(path.empty() ? "" : ".") : out;
}

std::string pathExtension(std::string_view path) {
  const std::string_view name = lastComponentView(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

std::string deletingPathExtension(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::string extension = pathExtension(path);
  // A name ending in a bare dot has an empty extension too, so "a." comes back whole.
  if (extension.empty()) return std::string(path);
  // The 1 is for the dot: "x/a.tar.gz" loses "gz" and its dot and gives "x/a.tar".
  return std::string(path.substr(0, path.size() - extension.size() - 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace platform
