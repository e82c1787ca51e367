#pragma once

#include <optional>
#include <string>

#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/url.h"

namespace qvx::replay {

// The name of the replay framework's own folder under the app's Application Support folder. The
// screenshot files and the object store live in it.
inline constexpr const char* kSessionReplayBaseDirectoryName = "QuorvaneSessionReplay2";

// The replay base folder: Application Support of the user domain (created when missing) with
// kSessionReplayBaseDirectoryName appended. None when Application Support cannot be found; the
// caller learns no more than that.
std::optional<platform::URL> getSessionReplayBaseDirectoryURL();

// Creates the replay base folder (mode 0700) with its intermediate folders when it does not exist
// (a symbolic link in its place is removed first, see removeSymbolicLinkAt) and keeps it out of
// backups (excludeFromBackup: a failure there is only logged). False, with the
// file system's error in `error` when one is given, when the folder cannot be made (a file in its
// place, no Application Support).
bool createSessionReplayBaseDirectoryIfNeeded(platform::FileError* error = nullptr);

// Whether a symbolic link stands at `path` (looked at without following it). A link there is none
// of the replay's own items, whatever it points to: the link itself is removed (never its target)
// and one WARNING (Persistence) says so, naming the item as `what` and its path.
bool removeSymbolicLinkAt(const std::string& path, const std::string& what);

// Marks an existing item as kept out of backups and logs the outcome (Persistence): "<path>
// excluded from iCloud backup." (ALL), or a WARNING when the item is missing or the mark fails.
// Never fails.
void excludeFromBackup(const platform::URL& url);

}  // namespace qvx::replay
