#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/values/date.h"

namespace platform {

// Names of a folder's top-level entries (hidden ones too, never "." and ".."), sorted by bytes;
// nothing when the folder cannot be read.
std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& path);

// Full paths of everything below `root`, in a pre-order walk with each folder's entries sorted by
// bytes. Hidden entries (names starting with ".") are skipped, and hidden folders not entered.
// Links to folders are listed but not entered. Nothing when `root` is not a readable folder.
std::optional<std::vector<std::string>> sortedSubpaths(const std::string& root);

struct HostFileAttributes {
  Date modificationDate;
  std::uint64_t size = 0;
  bool isDirectory = false;
};
// Attributes of the item at `path` (links followed); nothing when there is none.
std::optional<HostFileAttributes> fileAttributes(const std::string& path);

// Removes a file, a link or a whole folder. False when something remained.
bool removeItemAtPath(const std::string& path);

// Writes `bytes` to a temporary file beside `path`, then renames it over `path`. On failure the
// old file is untouched and `error` tells why.
bool writeFileAtomically(const std::string& path, std::string_view bytes,
                         std::string* error = nullptr);

// The home folder at the start of a path becomes "~".
std::string abbreviatingWithTildeInPath(std::string_view path);
// "~" expanded, "//" and "/./" folded, ".." resolved against the text (no link resolution) and a
// trailing "/" dropped.
std::string standardizingPath(std::string_view path);
// The extension of the last path component without its dot ("" when it has none; a leading dot
// alone is no extension).
std::string pathExtension(std::string_view path);
// The path without the extension of its last component.
std::string deletingPathExtension(std::string_view path);
// The path without its last component ("" for a bare name, "/" for a top-level item).
std::string deletingLastPathComponent(std::string_view path);

}  // namespace platform
